// The demo data set: three brands, their collections and products with
// variants, pictures, textures and model files, and one account per role.
// Everything is generated here; nothing is downloaded.
#include <fmt/format.h>

#include <fstream>
#include <future>

#include "backend.hpp"
#include "images.hpp"
#include "rest.hpp"

namespace localbackend {

namespace fs = std::filesystem;

namespace {

struct BrandSpec {
  std::string slug, name, renderer, discovery, join_code;
  json theme;
  int products;
  std::string sku_prefix;
  std::vector<std::string> collections;
};

const std::vector<BrandSpec>& brand_specs() {
  static const std::vector<BrandSpec> specs{
      {"nordvik", "Nordvik Atelier", "corona", "listed", "NORD-2026",
       json{{"ink", "#1f2a30"}, {"paper", "#f4efe6"}, {"brass", "#b08d57"}, {"btn_bg", "#b08d57"}, {"btn_fg", "#1f2a30"}},
       320, "NV", {"Fjord", "Linnea", "Tundra", "Skog", "Havn", "Vinter"}},
      {"lume", "Lume Mobilya", "vray", "code", "LUME-4821",
       json{{"ink", "#2b2118"}, {"paper", "#fbf7f2"}, {"brass", "#c0713f"}, {"btn_bg", "#c0713f"}, {"btn_fg", "#ffffff"}},
       24, "LM", {"Ada", "Mira"}},
      {"kestrel", "Kestrel Home", "corona", "invite_only", "",
       json{{"ink", "#18302b"}, {"paper", "#eef3f1"}, {"brass", "#5f8f7f"}, {"btn_bg", "#5f8f7f"}, {"btn_fg", "#ffffff"}},
       18, "KH", {"Moor", "Heath"}},
  };
  return specs;
}

struct Category {
  const char* name;
  const char* sub;
  double w, d, h;
};
const Category kCategories[] = {{"Koltuk", "Berjer", 82, 86, 78},   {"Kanepe", "Üçlü", 220, 95, 80},
                                {"Sandalye", "Yemek", 48, 54, 82},  {"Masa", "Yemek masası", 180, 90, 75},
                                {"Sehpa", "Orta sehpa", 110, 60, 38}, {"Aydınlatma", "Lambader", 40, 40, 160},
                                {"Dolap", "Konsol", 160, 45, 80},   {"Yatak", "Çift kişilik", 170, 215, 105}};
const char* kMaterials[] = {"ahşap", "meşe", "ceviz", "kumaş", "deri", "metal", "mermer", "cam"};
const char* kColours[] = {"beyaz", "siyah", "gri", "bej", "kahverengi", "yeşil", "mavi", "antrasit"};
const char* kFabrics[] = {"Keten Bej", "Bukle Krem", "Kadife Yeşil", "Deri Konyak"};

// Inserts one row as the system, inside the caller's transaction.
void put(Backend& b, const std::string& table, const json& row) {
  const TableDef* t = b.schema.table(table);
  std::string names, marks;
  std::vector<DbValue> params;
  for (auto it = row.begin(); it != row.end(); ++it) {
    const Column* c = t->column(it.key());
    if (!c) throw std::logic_error("demo row names unknown column " + table + "." + it.key());
    names += (names.empty() ? "" : ", ") + quote_ident(c->name);
    marks += marks.empty() ? "?" : ", ?";
    params.push_back(to_db_value(*t, *c, it.value()));
  }
  b.db->execute(fmt::format("INSERT INTO {} ({}) VALUES ({})", quote_ident(t->name), names, marks), params);
}

std::string lower_sku(const std::string& sku) { return lower_ascii(sku); }

// A recognisable picture of a piece of furniture in the brand's colours.
Canvas product_picture(int w, int h, const BrandSpec& brand, int category, int variant) {
  Rgb paper = parse_hex_colour(brand.theme["paper"]);
  Rgb ink = parse_hex_colour(brand.theme["ink"]);
  Rgb accent = parse_hex_colour(brand.theme["brass"]);
  Rgb body = mix(accent, ink, 0.15 * (variant % 4));
  Canvas c(w, h, paper);
  c.gradient(paper, mix(paper, ink, 0.12));
  const int floor_y = h * 4 / 5;
  c.rect(0, floor_y, w, h - floor_y, mix(paper, ink, 0.2));
  const int cx = w / 2, unit = w / 12;
  switch (category % 8) {
    case 0:  // armchair
    case 1:  // sofa
      c.rect(cx - unit * (category == 1 ? 5 : 3), floor_y - unit * 3, unit * (category == 1 ? 10 : 6), unit * 2, body);
      c.rect(cx - unit * (category == 1 ? 5 : 3), floor_y - unit * 5, unit * (category == 1 ? 10 : 6), unit * 2,
             mix(body, ink, 0.25));
      c.rect(cx - unit * (category == 1 ? 5 : 3), floor_y - unit, unit / 2, unit, ink);
      c.rect(cx + unit * (category == 1 ? 5 : 3) - unit / 2, floor_y - unit, unit / 2, unit, ink);
      break;
    case 2:  // chair
      c.rect(cx - unit * 2, floor_y - unit * 3, unit * 4, unit / 2, body);
      c.rect(cx + unit * 2 - unit / 2, floor_y - unit * 7, unit / 2, unit * 4, body);
      c.rect(cx - unit * 2, floor_y - unit * 3, unit / 3, unit * 3, ink);
      c.rect(cx + unit * 2 - unit / 3, floor_y - unit * 3, unit / 3, unit * 3, ink);
      break;
    case 3:  // table
    case 4:  // low table
      c.rect(cx - unit * 5, floor_y - unit * (category == 3 ? 5 : 3), unit * 10, unit / 2, body);
      c.rect(cx - unit * 4, floor_y - unit * (category == 3 ? 5 : 3), unit / 2, unit * (category == 3 ? 5 : 3), ink);
      c.rect(cx + unit * 4 - unit / 2, floor_y - unit * (category == 3 ? 5 : 3), unit / 2, unit * (category == 3 ? 5 : 3), ink);
      break;
    case 5:  // floor lamp
      c.rect(cx - unit / 6, floor_y - unit * 7, unit / 3, unit * 7, ink);
      c.disc(cx, floor_y - unit * 7, unit * 2, accent);
      break;
    case 6:  // cabinet
      c.rect(cx - unit * 4, floor_y - unit * 5, unit * 8, unit * 5, body);
      c.rect(cx - unit / 12, floor_y - unit * 5, unit / 6, unit * 5, ink);
      break;
    default:  // bed
      c.rect(cx - unit * 5, floor_y - unit * 2, unit * 10, unit * 2, body);
      c.rect(cx - unit * 5, floor_y - unit * 5, unit, unit * 5, mix(body, ink, 0.3));
      break;
  }
  return c;
}

std::string model_file(const std::string& sku, const std::string& kind, const std::string& version) {
  // Stand-in model files: a short header and some padding, enough for the
  // download and transfer paths to move real bytes.
  std::string s = fmt::format("TARN-DEMO-MODEL\nsku={}\nkind={}\nversion={}\n", sku, kind, version);
  for (int i = 0; s.size() < 3000; ++i) s += fmt::format("v {} {} {}\n", i % 17, (i * 7) % 23, (i * 13) % 29);
  return s;
}

struct Pictures {
  std::vector<std::string> images;
  std::string thumb;
};

}  // namespace

void seed_demo(Backend& b) {
  const fs::path marker = b.opts.data_dir / "demo-seeded";
  if (fs::exists(marker)) return;

  std::lock_guard lock(b.db->mutex());
  Transaction tx(*b.db);

  // Accounts, one per role.
  struct Person {
    std::string email, name, company, profession, role;
  };
  const std::vector<Person> people{
      {"admin@tarn.local", "Yönetici Demo", "Tarn", "architect", "admin"},
      {"manager@tarn.local", "Selin Aydın", "Nordvik Atelier", "brand_manager", "user"},
      {"deniz@tarn.local", "Deniz Kara", "Kara Mimarlık", "architect", "user"},
      {"ece@tarn.local", "Ece Yalın", "Yalın İç Mimarlık", "designer", "user"},
  };
  std::map<std::string, std::string> ids;
  for (const auto& p : people) {
    const std::string id = new_uuid();
    ids[p.email] = id;
    b.db->execute("INSERT INTO auth_users (id, email, created_at) VALUES (?, ?, ?)", {id, p.email, now_timestamp()});
    put(b, "profiles", json{{"id", id}, {"email", p.email}, {"full_name", p.name}, {"company_name", p.company},
                            {"profession", p.profession}, {"onboarded_at", now_timestamp()}, {"role", p.role}});
    put(b, "legal_acceptances", json{{"profile_id", id}, {"kvkk_version", "2026-09-21"}, {"privacy_version", "2026-09-21"}});
  }
  put(b, "app_features", json{{"name", "brand_applications"}, {"enabled", true}});
  put(b, "app_features", json{{"name", "price_quotes"}, {"enabled", true}});

  std::map<std::string, std::string> brand_ids;
  for (const auto& spec : brand_specs()) {
    const std::string brand_id = new_uuid();
    brand_ids[spec.slug] = brand_id;
    // Logo: initials-like blocks on the brand's ink colour.
    Canvas logo(128, 128, parse_hex_colour(spec.theme["ink"]));
    logo.disc(64, 64, 44, parse_hex_colour(spec.theme["brass"]));
    logo.rect(44, 40, 40, 48, parse_hex_colour(spec.theme["paper"]));
    const std::string logo_key = spec.slug + "/logo.png";
    write_object(b, "brand-logos", logo_key, encode_png(logo));
    put(b, "brands", json{{"id", brand_id},
                          {"slug", spec.slug},
                          {"name", spec.name},
                          {"logo_url", logo_key},
                          {"theme", spec.theme},
                          {"renderer", spec.renderer},
                          {"units", "cm"},
                          {"catalog_version", "2026.1"},
                          {"discovery", spec.discovery},
                          {"accepting_requests", spec.discovery != "invite_only"},
                          {"join_code", spec.join_code.empty() ? json(nullptr) : json(spec.join_code)}});

    std::vector<std::string> collection_ids;
    for (size_t i = 0; i < spec.collections.size(); ++i) {
      const std::string cid = new_uuid();
      collection_ids.push_back(cid);
      Canvas hero(640, 260, parse_hex_colour(spec.theme["paper"]));
      hero.gradient(parse_hex_colour(spec.theme["paper"]),
                    mix(parse_hex_colour(spec.theme["brass"]), parse_hex_colour(spec.theme["ink"]), 0.2 * double(i % 4)));
      hero.rect(60 + static_cast<int>(i) * 40, 120, 220, 90, parse_hex_colour(spec.theme["ink"]));
      const std::string hero_key = spec.slug + "/" + cid + ".webp";
      write_object(b, "collection-heroes", hero_key, encode_webp(hero));
      put(b, "collections", json{{"id", cid}, {"brand_id", brand_id}, {"name", spec.collections[i]},
                                 {"hero_image_path", hero_key}, {"sort_order", static_cast<int>(i) + 1}});
    }

    // Pictures are the slow part; make them on a few threads.
    std::vector<Pictures> pictures(static_cast<size_t>(spec.products));
    {
      const int workers = 4;
      std::vector<std::future<void>> jobs;
      for (int w = 0; w < workers; ++w)
        jobs.push_back(std::async(std::launch::async, [&, w] {
          for (int n = w; n < spec.products; n += workers) {
            Pictures& p = pictures[static_cast<size_t>(n)];
            for (int k = 0; k < 3; ++k) p.images.push_back(encode_webp(product_picture(240, 180, spec, n, n + k)));
            p.thumb = encode_webp(product_picture(120, 90, spec, n, n));
          }
        }));
      for (auto& j : jobs) j.get();
    }

    for (int n = 0; n < spec.products; ++n) {
      const Category& cat = kCategories[n % 8];
      const std::string sku = fmt::format("{}-{}", spec.sku_prefix, 1001 + n);
      const std::string low = lower_sku(sku);
      const std::string pid = new_uuid();
      const std::string collection = spec.collections[static_cast<size_t>(n) % spec.collections.size()];
      const std::string version = n % 5 == 0 ? "2" : "1";
      const double scale = 1.0 + 0.05 * (n % 5);

      json images = json::array();
      for (size_t k = 0; k < 3; ++k) {
        const std::string key = fmt::format("{}/{}/{}.webp", spec.slug, low, k + 1);
        write_object(b, "images", key, pictures[static_cast<size_t>(n)].images[k]);
        images.push_back(key);
      }
      const std::string thumb = fmt::format("{}/{}.webp", spec.slug, low);
      write_object(b, "thumbs", thumb, pictures[static_cast<size_t>(n)].thumb);

      json models = json::object();
      for (const char* renderer : {"corona", "vray"}) {
        const std::string key = fmt::format("{}/{}/{}_{}_v{}.max", spec.slug, low, low, renderer, version);
        std::string bytes = model_file(sku, renderer, version);
        write_object(b, "models", key, bytes);
        models[renderer] = json{{"path", key}, {"size_mb", std::round(bytes.size() / 1048576.0 * 1000) / 1000}};
      }
      const std::string skp = fmt::format("{}/{}/{}_v{}.skp", spec.slug, low, low, version);
      write_object(b, "models", skp, model_file(sku, "sketchup", version));
      json host_models{{"sketchup", json{{"path", skp}, {"size_mb", 0.003}, {"version", version}}}};

      const std::string texture_dir = fmt::format("{}/{}", spec.slug, low);
      for (int k = 0; k < 2; ++k) {
        Canvas tex(32, 32, parse_hex_colour(spec.theme["brass"]));
        for (int s = 0; s < 32; s += 4) tex.rect(0, s, 32, 2, mix(parse_hex_colour(spec.theme["brass"]), parse_hex_colour(spec.theme["ink"]), 0.3 + 0.2 * k));
        write_object(b, "textures", texture_dir + (k == 0 ? "/wood.png" : "/maps/fabric.png"), encode_png(tex));
      }

      put(b, "products",
          json{{"id", pid},
               {"brand_id", brand_id},
               {"sku", sku},
               {"name", fmt::format("{} {} {}", collection, cat.name, 1 + n / 8)},
               {"collection", collection},
               {"category", cat.name},
               {"subcategory", n % 3 == 0 ? json(nullptr) : json(cat.sub)},
               {"w_cm", std::round(cat.w * scale)},
               {"d_cm", std::round(cat.d * scale)},
               {"h_cm", cat.h},
               {"materials", json::array({kMaterials[n % 8], kMaterials[(n + 3) % 8]})},
               {"colors", json::array({kColours[n % 8], kColours[(n + 5) % 8]})},
               {"tags", json::array({cat.name, collection})},
               {"poly_count", 12000 + n * 37},
               {"model_path", models["corona"]["path"]},
               {"model_size_mb", 0.003},
               {"models", models},
               {"host_models", host_models},
               {"texture_path", texture_dir + "/"},
               {"thumbnail_path", thumb},
               {"images", images},
               {"version", version},
               {"health_status", "ok"},
               {"is_active", n % 50 != 49}});

      // Option groups: fabric (required) and, for seating, legs (optional).
      const std::string fabric_group = new_uuid();
      put(b, "product_option_groups", json{{"id", fabric_group}, {"product_id", pid}, {"name", "Kumaş"}, {"required", true}, {"sort_order", 1}});
      std::vector<std::string> fabric_values;
      const int fabrics = 2 + n % 3;
      for (int k = 0; k < fabrics; ++k) {
        fabric_values.push_back(new_uuid());
        put(b, "product_option_values", json{{"id", fabric_values.back()}, {"group_id", fabric_group}, {"name", kFabrics[k]}, {"sort_order", k + 1}});
      }
      std::vector<std::string> leg_values;
      if (n % 8 < 3) {
        const std::string legs = new_uuid();
        put(b, "product_option_groups", json{{"id", legs}, {"product_id", pid}, {"name", "Ayak"}, {"required", false}, {"sort_order", 2}});
        for (int k = 0; k < 2; ++k) {
          leg_values.push_back(new_uuid());
          put(b, "product_option_values", json{{"id", leg_values.back()}, {"group_id", legs}, {"name", k == 0 ? "Meşe" : "Siyah metal"}, {"sort_order", k + 1}});
        }
      }
      for (int k = 0; k < fabrics; ++k) {
        const std::string vid = new_uuid();
        json variant{{"id", vid}, {"product_id", pid}, {"name", kFabrics[k]}, {"health_status", "ok"},
                     {"is_active", !(k == fabrics - 1 && n % 6 == 5)}};
        if (k == 0 && n % 5 == 0) {
          // A variant with a model and textures of its own.
          json vmodels = json::object();
          for (const char* renderer : {"corona", "vray"}) {
            const std::string key = fmt::format("{}/variants/{}/1_{}.max", spec.slug, vid, renderer);
            write_object(b, "models", key, model_file(sku + "/" + kFabrics[k], renderer, "1"));
            vmodels[renderer] = json{{"path", key}, {"size_mb", 0.003}};
          }
          variant["models"] = vmodels;
          variant["model_path"] = vmodels["corona"]["path"];
          variant["model_version"] = "1";
          const std::string vtex = fmt::format("{}/variants/{}/textures/v1", spec.slug, vid);
          Canvas tex(32, 32, parse_hex_colour(spec.theme["ink"]));
          write_object(b, "textures", vtex + "/fabric.png", encode_png(tex));
          variant["texture_path"] = vtex + "/";
        }
        if (k == 1 && n % 7 == 0) {
          const std::string vskp = fmt::format("{}/variants/{}/sketchup_v1.skp", spec.slug, vid);
          write_object(b, "models", vskp, model_file(sku + "/" + kFabrics[k], "sketchup", "1"));
          variant["host_models"] = json{{"sketchup", json{{"path", vskp}, {"size_mb", 0.003}, {"version", "1"}}}};
        }
        put(b, "product_variants", variant);
        put(b, "product_variant_values", json{{"variant_id", vid}, {"option_value_id", fabric_values[static_cast<size_t>(k)]}});
        if (!leg_values.empty())
          put(b, "product_variant_values", json{{"variant_id", vid}, {"option_value_id", leg_values[static_cast<size_t>(k) % 2]}});
      }
    }
  }

  auto member = [&](const std::string& email, const std::string& slug, const std::string& role, const std::string& status,
                    const std::string& source) {
    json row{{"profile_id", ids.at(email)}, {"brand_id", brand_ids.at(slug)}, {"role", role},
             {"status", status}, {"source", source}, {"requested_at", now_timestamp()}};
    if (status != "pending") row["decided_at"] = now_timestamp();
    put(b, "brand_memberships", row);
  };
  for (const auto& spec : brand_specs()) member("admin@tarn.local", spec.slug, "manager", "active", "admin");
  member("manager@tarn.local", "nordvik", "manager", "active", "admin");
  member("manager@tarn.local", "lume", "architect", "active", "admin");
  member("deniz@tarn.local", "nordvik", "architect", "active", "invite");
  member("deniz@tarn.local", "lume", "architect", "active", "code");
  member("ece@tarn.local", "kestrel", "architect", "active", "invite");
  member("ece@tarn.local", "nordvik", "architect", "pending", "request");
  put(b, "brand_invites", json{{"brand_id", brand_ids.at("lume")}, {"email", "ece@tarn.local"}, {"token", random_hex(16)},
                               {"role", "architect"}, {"created_by", ids.at("admin@tarn.local")}});
  put(b, "brand_email_grants", json{{"brand_id", brand_ids.at("kestrel")}, {"email", "yeni@tarn.local"}, {"role", "architect"},
                                    {"created_by", ids.at("admin@tarn.local")}});
  seed_workspace_demo(b, ids.at("deniz@tarn.local"));
  tx.commit();
  std::ofstream(marker) << "demo data loaded\n";
}

}  // namespace localbackend
