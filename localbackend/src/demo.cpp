// The demo data set: three brands, their collections and products with
// variants, pictures, textures and model files, and one account per role.
// Everything is generated here (the products' plan and pictures in
// demo_catalog.cpp); nothing is downloaded.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fstream>
#include <future>

#include "backend.hpp"
#include "demo_catalog.hpp"
#include "demo_sample.hpp"
#include "images.hpp"
#include "procedures.hpp"
#include "rest.hpp"

namespace localbackend {

namespace fs = std::filesystem;

namespace {

// One brand of the demo set, read by seed_demo. An empty join_code is stored as null, and the
// discovery value "invite_only" also switches accepting_requests off. The theme must hold "brass"
// and "ink", because logo, heroes, pictures and textures take their colours from those two keys.
struct BrandSpec {
  std::string slug, name, renderer, discovery, join_code;
  json theme;
  // How many products the brand gets. plan_catalog deals this number out over the collections, and
  // the same number bounds the picture threads and the insert loop, so plan and pictures line up
  // index by index.
  int products;
  std::string sku_prefix;
  std::vector<std::string> collections;
};

// Built on the first call and kept for the life of the program, so callers may hold references
// into it. The order of the entries is the order in which the brands are inserted.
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

// Inserts one row as the system, inside the caller's transaction.
void put(Backend& b, const std::string& table, const json& row) {
  // Names, marks and values are built in one pass over the row, so the third question mark belongs
  // to the third column whatever order the JSON object yields its keys in.
  const TableDef* t = b.schema.table(table);
  std::string names, marks;
  std::vector<DbValue> params;
  for (auto it = row.begin(); it != row.end(); ++it) {
    const Column* c = t->column(it.key());
    // A misspelt key stops the seeding with an exception instead of dropping a value silently.
    // Inside seed_demo this means the commit is not reached.
    if (!c) throw std::logic_error("demo row names unknown column " + table + "." + it.key());
    names += (names.empty() ? "" : ", ") + quote_ident(c->name);
    marks += marks.empty() ? "?" : ", ?";
    // The column definition decides how the JSON value is converted. The value is bound as a
    // parameter and is not pasted into the SQL text.
    params.push_back(to_db_value(*t, *c, it.value()));
  }
  b.db->execute(fmt::format("INSERT INTO {} ({}) VALUES ({})", quote_ident(t->name), names, marks), params);
}

// Storage keys use the SKU in lower case while the database keeps it as written: NV-KLT-1001 has
// its pictures under nordvik/nv-klt-1001/.
std::string lower_sku(const std::string& sku) { return lower_ascii(sku); }

// The same arguments give the same bytes. Any kind other than "sketchup", so both "corona" and
// "vray", gets the compound document start.
std::string model_file(const std::string& sku, const std::string& kind, const std::string& version) {
  // Stand-in model files: the leading bytes of the real kind (a 3ds Max
  // scene is a compound document; a SketchUp model opens with FF FE FF and
  // its name in UTF-16), so the program's checks take them as models, then a
  // short header and some padding, enough for the download and transfer
  // paths to move real bytes.
  std::string s;
  if (kind == "sketchup") {
    s = std::string("\xFF\xFE\xFF\x0E", 4);
    // Each ASCII letter is followed by a zero byte, which is its UTF-16 form with the low byte
    // first. The braces append exactly two characters, so the zero is kept and does not end the
    // string.
    for (char c : std::string_view("SketchUp Model")) s += {c, '\0'};
  } else {
    s = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  }
  s += fmt::format("\nTARN-DEMO-MODEL\nsku={}\nkind={}\nversion={}\n", sku, kind, version);
  // The loop is bounded by the size and not by i, so the result is at least 3000 bytes and runs
  // over by less than one line. Callers that write 0.003 MB as a fixed size rely on this length.
  for (int i = 0; s.size() < 3000; ++i) s += fmt::format("v {} {} {}\n", i % 17, (i * 7) % 23, (i * 13) % 29);
  return s;
}

// The encoded pictures of one product. A worker thread fills it, and the insert loop stores it
// later; images[k] is view k of product_picture and becomes file k+1.webp.
struct Pictures {
  std::vector<std::string> images;
  std::string thumb;
};

// The brand panel's demo for nordvik: more members (one whose access ends
// soon, one whose access ran out), an address waiting for its first
// sign-in, an invitation code, a history of the decisions, and 90 days of
// usage events of its members, so that the panel's lists and statistics
// show something real. The random choices are fixed, so every demo folder
// shows the same figures relative to the day it was made.
void seed_demo_brand_panel(Backend& b, const std::map<std::string, std::string>& people,
                           const std::map<std::string, std::string>& brands) {
  // The at() lookups throw if seed_demo has not filled both maps, so accounts and brands must
  // exist before this runs.
  const std::string nordvik = brands.at("nordvik");
  const std::string manager = people.at("manager@tarn.local");
  // Read once, so that all the offsets below count back from the same instant and the history
  // keeps its order.
  const long long now = now_seconds();
  const long long day = 86400;

  struct Member {
    std::string email, name, company, source;
    // Days since the membership was decided. The request is dated one day before that and an
    // invitation two days before, so 85 gives a request 86 days ago and an invitation 87 days ago.
    long long joined_days_ago;
    std::optional<long long> expires_in_days;  // negative: ran out
  };
  const std::vector<Member> members{
      {"mert@tarn.local", "Mert Oral", "Oral Tasarım", "invite", 85, std::nullopt},
      {"zeynep@tarn.local", "Zeynep Ak", "Ak Mimarlık", "request", 70, 60},
      {"baran@tarn.local", "Baran Demir", "Demir İç Mimarlık", "code", 80, -10},
  };
  // Collects the people who get usage events: one account made by seed_demo plus the members added
  // below. The map is sorted by e-mail, so the random numbers are handed out to the people in the
  // same order on every run.
  std::map<std::string, std::string> ids{{"deniz@tarn.local", people.at("deniz@tarn.local")}};
  // Profile, e-mail and actor are JSON values so that a caller can pass nullptr where a history
  // entry has none, such as an invitation to an address without a profile.
  auto history = [&](const std::string& action, const json& profile, const json& email, const json& actor, long long at) {
    put(b, "brand_history", json{{"brand_id", nordvik}, {"action", action}, {"profile_id", profile}, {"email", email},
                                 {"actor_id", actor}, {"at", timestamp_at(at)}});
  };
  for (const auto& m : members) {
    // One ID ties together the sign-in account, the profile, the legal acceptance and the
    // membership of this person.
    const std::string id = new_uuid();
    ids[m.email] = id;
    b.db->execute("INSERT INTO auth_users (id, email, created_at) VALUES (?, ?, ?)", {id, m.email, now_timestamp()});
    put(b, "profiles", json{{"id", id}, {"email", m.email}, {"full_name", m.name}, {"company_name", m.company},
                            {"profession", "architect"}, {"onboarded_at", now_timestamp()}, {"role", "user"}});
    put(b, "legal_acceptances", json{{"profile_id", id}, {"kvkk_version", "2026-09-21"}, {"privacy_version", "2026-09-21"}});
    const long long joined = now - m.joined_days_ago * day;
    json row{{"profile_id", id}, {"brand_id", nordvik}, {"role", "architect"}, {"status", "active"}, {"source", m.source},
             {"requested_at", timestamp_at(joined - day)}, {"decided_at", timestamp_at(joined)}, {"decided_by", manager}};
    // Without a limit the column is left out of the row. A negative number gives a date in the
    // past while the status stays "active", so readers must compare the date as well, as
    // demo_account_lines does.
    if (m.expires_in_days) row["expires_at"] = timestamp_at(now + *m.expires_in_days * day);
    put(b, "brand_memberships", row);
    // An invited member leaves a trace of the manager inviting an address and the member
    // accepting. The sources "request" and "code" both leave a request by the member and an
    // approval by the manager.
    if (m.source == "invite") {
      history("invited", nullptr, m.email, manager, joined - 2 * day);
      history("accepted", id, nullptr, id, joined);
    } else {
      history("requested", id, nullptr, id, joined - day);
      history("approved", id, nullptr, manager, joined);
    }
  }
  history("accepted", people.at("deniz@tarn.local"), nullptr, people.at("deniz@tarn.local"), now - 88 * day);
  history("code_rotated", nullptr, nullptr, manager, now - 40 * day);

  // Ece's application (seeded above) with a note; an address waiting for
  // its first sign-in; a code handed over in person.
  const std::string ece = people.at("ece@tarn.local");
  // This changes the pending row that seed_demo has already inserted. An UPDATE that matches no
  // row does nothing, so this function has to run after the memberships are in.
  b.db->execute("UPDATE brand_memberships SET note = ?, requested_at = ? WHERE profile_id = ? AND brand_id = ?",
                {std::string("Yeni bir otel projesinde Fjord koleksiyonunu kullanmak istiyoruz."),
                 timestamp_at(now - 2 * day), ece, nordvik});
  history("requested", ece, nullptr, ece, now - 2 * day);
  put(b, "brand_email_grants", json{{"brand_id", nordvik}, {"email", "ofis@tarn.local"}, {"role", "architect"},
                                    {"created_by", manager}, {"created_at", timestamp_at(now - 5 * day)}});
  history("invited", nullptr, "ofis@tarn.local", manager, now - 5 * day);
  // This code is bound to no address. It is three days into a life of fourteen: made 3 days ago,
  // ending 11 days from now.
  put(b, "brand_invites", json{{"brand_id", nordvik}, {"email", nullptr}, {"token", invite_token_digest(random_hex(16))},
                               {"role", "architect"}, {"created_by", manager}, {"created_at", timestamp_at(now - 3 * day)},
                               {"expires_at", timestamp_at(now + 11 * day)}});
  history("invited", nullptr, nullptr, manager, now - 3 * day);

  // Usage: on about half of the days each member opens a few products,
  // downloads some and sends most downloads into 3ds Max; a few transfers
  // fail. Popular products are chosen more often, so part of the catalogue
  // is never downloaded.
  auto skus = b.db->query("SELECT sku FROM products WHERE brand_id = ? AND is_active = 1 ORDER BY substr(sku, -4), sku",
                          {nordvik});
  // The product picker below indexes this list, so an empty one must end here. The list is sorted
  // by the last four characters of the SKU, which is the running number, so category codes do not
  // affect the order.
  if (skus.empty()) return;
  std::uint64_t seed = 0x5eed2026;
  // A linear congruential generator that wraps at 64 bits, which is well defined for unsigned
  // numbers. The low bits of such a generator repeat quickly, hence the shift down by 33. The
  // result lies in 0 to n-1, and n must not be zero. All draws share one state, so adding,
  // removing or moving a call changes every figure after it.
  auto next = [&seed](std::uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  auto product = [&] {
    // r runs from 0 to 0.9999 and its cube leans towards zero. With 314 active products r = 0.5
    // gives 0.125 * 314 = 39, so half of the draws land in the first 40 products; r = 0.9999 gives
    // 313, the last valid index.
    const double r = static_cast<double>(next(10000)) / 10000.0;
    return value_text(skus[static_cast<size_t>(r * r * r * static_cast<double>(skus.size()))][0]);
  };
  const char* fail_codes[] = {"MISSING_TEXTURE", "MERGE_TIMEOUT", "RENDERER_MISMATCH"};
  auto event = [&](const std::string& person, const std::string& action, const std::string& sku, long long at,
                   const json& error_code) {
    // Only the merge actions draw a version, so previews and downloads use up no random number
    // here and carry null instead.
    const json max_version = action.starts_with("merge") ? json(next(2) ? "2025" : "2024") : json(nullptr);
    // The payload repeats the values of the columns below. Both are built from the same variables,
    // so a change to one should be made in the other too.
    json record{{"action", action}, {"app_version", "0.1.9"}, {"created_at", timestamp_at(at)},
                {"error_code", error_code}, {"max_version", max_version}, {"sku", sku}};
    put(b, "usage_events", json{{"profile_id", person}, {"action", action}, {"sku", sku}, {"app_version", "0.1.9"},
                                {"error_code", error_code}, {"max_version", max_version},
                                {"created_at", timestamp_at(at)}, {"received_at", timestamp_at(at + 60)},
                                {"payload", record}});
  };
  for (const auto& [email, person] : ids) {
    // A limit of -10 days becomes last_day = 10, and the loop below then runs from day 89 down to
    // day 10. For everyone else it stays 0, which includes today.
    long long last_day = 0;  // members whose access ran out stop using the brand
    for (const auto& m : members)
      if (m.email == email && m.expires_in_days && *m.expires_in_days < 0) last_day = -*m.expires_in_days;
    for (long long d = 89; d >= last_day; --d) {
      if (next(100) < 50) continue;
      // Moves the start of the session to somewhere between 8 hours before and almost 2 hours
      // after the present time of day. On day 0 that can lie ahead of now, which the next line
      // corrects.
      long long at = now - d * day - 8 * 3600 + static_cast<long long>(next(36000));
      if (at > now) at = now - 60;
      // The count is drawn once, in the loop's first clause, and gives one to five previews ten
      // seconds apart. Drawing it in the condition would change the limit on every round.
      for (std::uint64_t k = 0, n = 1 + next(5); k < n; ++k) event(person, "preview", product(), at + 10 * static_cast<long long>(k), nullptr);
      // Zero to three downloads, so a day may consist of previews alone.
      for (std::uint64_t k = 0, n = next(4); k < n; ++k) {
        const std::string sku = product();
        // Downloads start two minutes into the session and follow five minutes apart. The cap at
        // 30 seconds ago leaves room for the merge event 20 seconds later, which then still lies
        // in the past.
        const long long when = std::min(now - 30, at + 120 + 300 * static_cast<long long>(k));
        event(person, "download", sku, when, nullptr);
        // Of a hundred outcomes, 0 to 69 are a successful merge and 70 to 79 a failed one with a
        // random code; the remaining twenty leave the download without a merge.
        const std::uint64_t outcome = next(100);
        if (outcome < 70) event(person, "merge_ok", sku, when + 20, nullptr);
        else if (outcome < 80) event(person, "merge_fail", sku, when + 20, fail_codes[next(3)]);
      }
    }
  }
}

}  // namespace

// Gives other source files access to put, which is private to this one. The same terms hold: the
// caller owns the transaction, and an unknown column throws.
void insert_demo_row(Backend& b, const std::string& table, const json& row) { put(b, table, row); }

// Fills an empty data folder once. The order matters: accounts first, then each brand with its
// collections and products, then the memberships that need both sets of IDs, and last the
// workspace, brand panel and plugin demos that build on those rows. Everything goes through one
// transaction.
void seed_demo(Backend& b) {
  // The marker is written only after the commit. If anything throws before that, the folder stays
  // unmarked and the next call seeds again.
  const fs::path marker = b.opts.data_dir / "demo-seeded";
  if (fs::exists(marker)) return;

  // Held for the whole seeding, picture making included. The picture threads do not touch the
  // database, so they cannot wait on it. The lock is declared before the transaction, so the
  // transaction is closed first, while the lock is still held.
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
  // E-mail to profile ID. The memberships, invitations and grants at the end look people up here
  // by address.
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
  // Brands go in one after the other in the order of the specs; demo_account_lines sorts by rowid
  // to list them the same way.
  for (const auto& spec : brand_specs()) {
    const std::string brand_id = new_uuid();
    brand_ids[spec.slug] = brand_id;
    // Logo: the brand's mark on a transparent ground.
    const Canvas logo = demo::brand_logo(spec.name, parse_hex_colour(spec.theme["brass"]), parse_hex_colour(spec.theme["ink"]));
    // The column logo_url receives this key within the brand-logos store, not a web address.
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

    // What each product is: its collection, series, piece, materials and
    // colours.
    const std::vector<demo::PlannedProduct> plan = demo::plan_catalog(spec.slug, spec.collections, spec.products);
    // All brands share one paper colour for their pictures, whatever their theme says; the ink is
    // the brand's own.
    const Rgb paper = parse_hex_colour("#f4efe6"), ink = parse_hex_colour(spec.theme["ink"]);

    std::vector<std::string> collection_ids;
    // The wall of each hero takes a little more brass than the one before: 0, 0.12, 0.24, 0.36.
    // The fifth collection starts again at 0.
    for (size_t i = 0; i < spec.collections.size(); ++i) {
      const std::string cid = new_uuid();
      collection_ids.push_back(cid);
      // The hero: a room set with the collection's first pieces.
      const Canvas hero = demo::collection_hero(plan, spec.collections[i], 960, 390,
                                                mix(paper, parse_hex_colour(spec.theme["brass"]), 0.12 * double(i % 4)), ink);
      const std::string hero_key = spec.slug + "/" + cid + ".webp";
      write_object(b, "collection-heroes", hero_key, encode_webp(hero));
      // Products name their collection by its text and not by this ID, so the name stored here
      // must be the very string that is passed to plan_catalog.
      put(b, "collections", json{{"id", cid}, {"brand_id", brand_id}, {"name", spec.collections[i]},
                                 {"hero_image_path", hero_key}, {"sort_order", static_cast<int>(i) + 1}});
    }

    // Pictures are the slow part; make them on a few threads.
    std::vector<Pictures> pictures(static_cast<size_t>(spec.products));
    {
      // Worker w takes products w, w+4, w+8 and so on, so no two threads write the same element.
      // The vector already has its full size and is not resized while they run, so no lock is
      // needed.
      const int workers = 4;
      // Futures from std::async wait in their destructor. If one get() throws, the others still
      // finish before the plan and the pictures they refer to are destroyed.
      std::vector<std::future<void>> jobs;
      for (int w = 0; w < workers; ++w)
        jobs.push_back(std::async(std::launch::async, [&, w] {
          for (int n = w; n < spec.products; n += workers) {
            Pictures& p = pictures[static_cast<size_t>(n)];
            const demo::PlannedProduct& planned = plan[static_cast<size_t>(n)];
            for (int k = 0; k < 3; ++k) p.images.push_back(encode_webp(demo::product_picture(planned, 320, 240, k, paper, ink)));
            // The thumbnail is view 0 again, drawn afresh at half the width and height.
            p.thumb = encode_webp(demo::product_picture(planned, 160, 120, 0, paper, ink));
          }
        }));
      // get() also rethrows an exception from the worker, so a failed picture stops the seeding
      // here and not later as an empty entry.
      for (auto& j : jobs) j.get();
    }

    // n ties everything together: it indexes the plan and the pictures, numbers the SKU from 1001,
    // and its remainders decide which products get the special cases below.
    for (int n = 0; n < spec.products; ++n) {
      const demo::PlannedProduct& planned = plan[static_cast<size_t>(n)];
      // MARKA-KATEGORİ-NUMARA, as the upload's SKU rule wants of every SKU.
      const std::string sku = fmt::format("{}-{}-{}", spec.sku_prefix, planned.category_code, 1001 + n);
      const std::string low = lower_sku(sku);
      const std::string pid = new_uuid();
      // Products 0, 5, 10 and so on are at version 2. The version is part of the model file names,
      // so row and keys must use the same value.
      const std::string version = n % 5 == 0 ? "2" : "1";

      json images = json::array();
      for (size_t k = 0; k < 3; ++k) {
        const std::string key = fmt::format("{}/{}/{}.webp", spec.slug, low, k + 1);
        write_object(b, "images", key, pictures[static_cast<size_t>(n)].images[k]);
        images.push_back(key);
      }
      // The thumbnail lies in its own store, directly under the brand: nordvik/nv-klt-1001.webp.
      const std::string thumb = fmt::format("{}/{}.webp", spec.slug, low);
      write_object(b, "thumbs", thumb, pictures[static_cast<size_t>(n)].thumb);

      json models = json::object();
      // Every product gets a model for both renderers, whichever one its brand uses. A key looks
      // like nordvik/nv-klt-1001/nv-klt-1001_corona_v2.max.
      for (const char* renderer : {"corona", "vray"}) {
        const std::string key = fmt::format("{}/{}/{}_{}_v{}.max", spec.slug, low, low, renderer, version);
        std::string bytes = model_file(sku, renderer, version);
        write_object(b, "models", key, bytes);
        // Rounded to three decimals: about 3000 bytes are 0.00286 MB and become 0.003, the figure
        // written out for the other model entries.
        models[renderer] = json{{"path", key}, {"size_mb", std::round(bytes.size() / 1048576.0 * 1000) / 1000}};
      }
      const std::string skp = fmt::format("{}/{}/{}_v{}.skp", spec.slug, low, low, version);
      write_object(b, "models", skp, model_file(sku, "sketchup", version));
      json host_models{{"sketchup", json{{"path", skp}, {"size_mb", 0.003}, {"version", version}}}};

      const std::string texture_dir = fmt::format("{}/{}", spec.slug, low);
      for (int k = 0; k < 2; ++k) {
        Canvas tex(32, 32, parse_hex_colour(spec.theme["brass"]));
        // Stripes two pixels high on every fourth row. The second texture passes a stronger blend,
        // 0.5 against 0.3, so the two files differ.
        for (int s = 0; s < 32; s += 4) tex.rect(0, s, 32, 2, mix(parse_hex_colour(spec.theme["brass"]), parse_hex_colour(spec.theme["ink"]), 0.3 + 0.2 * k));
        write_object(b, "textures", texture_dir + (k == 0 ? "/wood.png" : "/maps/fabric.png"), encode_png(tex));
      }

      // model_path repeats the Corona entry of models, and texture_path ends with a slash because
      // it names a folder. Every fiftieth product is inactive, first number 1050, which touches
      // Nordvik alone since the other brands have fewer than fifty.
      put(b, "products",
          json{{"id", pid},
               {"brand_id", brand_id},
               {"sku", sku},
               {"name", planned.name},
               {"collection", planned.collection},
               {"category", planned.category},
               {"subcategory", planned.subcategory.empty() ? json(nullptr) : json(planned.subcategory)},
               {"w_cm", planned.w},
               {"d_cm", planned.d},
               {"h_cm", planned.h},
               {"materials", planned.materials},
               {"colors", planned.colors},
               {"tags", json::array({planned.category, planned.collection})},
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

      // Option groups: the fabric, surface or coating (required) and, for
      // seating, the legs (optional).
      const std::string fabric_group = new_uuid();
      put(b, "product_option_groups", json{{"id", fabric_group}, {"product_id", pid}, {"name", planned.option_group}, {"required", true}, {"sort_order", 1}});
      std::vector<std::string> fabric_values;
      // Two, three or four options. plan_catalog gives each product four, so a larger number here
      // would read past the end of planned.options.
      const int fabrics = 2 + n % 3;
      for (int k = 0; k < fabrics; ++k) {
        fabric_values.push_back(new_uuid());
        put(b, "product_option_values", json{{"id", fabric_values.back()}, {"group_id", fabric_group}, {"name", planned.options[static_cast<size_t>(k)]}, {"sort_order", k + 1}});
      }
      std::vector<std::string> leg_values;
      // Only seating has legs in the plan. For the rest leg_values stays empty, which is what the
      // variant loop tests before it links a leg.
      if (!planned.legs.empty()) {
        const std::string legs = new_uuid();
        put(b, "product_option_groups", json{{"id", legs}, {"product_id", pid}, {"name", "Ayak"}, {"required", false}, {"sort_order", 2}});
        for (size_t k = 0; k < planned.legs.size(); ++k) {
          leg_values.push_back(new_uuid());
          put(b, "product_option_values", json{{"id", leg_values.back()}, {"group_id", legs}, {"name", planned.legs[k]}, {"sort_order", static_cast<int>(k) + 1}});
        }
      }
      // One variant for each fabric, not one for each pairing of fabric and legs. Variant k
      // belongs to fabric value k.
      for (int k = 0; k < fabrics; ++k) {
        const std::string vid = new_uuid();
        const std::string& option = planned.options[static_cast<size_t>(k)];
        // The last variant is inactive when n % 6 is 5. Such a product always has four options, as
        // n % 3 is then 2, so it is the fourth variant that is off.
        json variant{{"id", vid}, {"product_id", pid}, {"name", option}, {"health_status", "ok"},
                     {"is_active", !(k == fabrics - 1 && n % 6 == 5)}};
        // This concerns the first variant of products 0, 5, 10 and so on. Its keys are built from
        // the variant's ID, not the SKU. Other variants leave these columns out of the INSERT
        // altogether.
        if (k == 0 && n % 5 == 0) {
          // A variant with a model and textures of its own.
          json vmodels = json::object();
          for (const char* renderer : {"corona", "vray"}) {
            const std::string key = fmt::format("{}/variants/{}/1_{}.max", spec.slug, vid, renderer);
            write_object(b, "models", key, model_file(sku + "/" + option, renderer, "1"));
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
        // Every seventh product's second variant has its own SketchUp file. There is always a
        // second one, as a product has at least two options.
        if (k == 1 && n % 7 == 0) {
          const std::string vskp = fmt::format("{}/variants/{}/sketchup_v1.skp", spec.slug, vid);
          write_object(b, "models", vskp, model_file(sku + "/" + option, "sketchup", "1"));
          variant["host_models"] = json{{"sketchup", json{{"path", vskp}, {"size_mb", 0.003}, {"version", "1"}}}};
        }
        // The variant goes in before the rows that link it to its option values.
        put(b, "product_variants", variant);
        put(b, "product_variant_values", json{{"variant_id", vid}, {"option_value_id", fabric_values[static_cast<size_t>(k)]}});
        // The two leg values alternate over the variants: with three fabrics they wear leg 0, 1
        // and 0.
        if (!leg_values.empty())
          put(b, "product_variant_values", json{{"variant_id", vid}, {"option_value_id", leg_values[static_cast<size_t>(k) % 2]}});
      }
    }
  }

  // An unknown address or slug throws from at(). A pending membership gets no decision date.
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
  // Goes to someone who has an account but no membership at this brand, so the invitation is still
  // open.
  put(b, "brand_invites", json{{"brand_id", brand_ids.at("lume")}, {"email", "ece@tarn.local"}, {"token", random_hex(16)},
                               {"role", "architect"}, {"created_by", ids.at("admin@tarn.local")}});
  put(b, "brand_email_grants", json{{"brand_id", brand_ids.at("kestrel")}, {"email", "yeni@tarn.local"}, {"role", "architect"},
                                    {"created_by", ids.at("admin@tarn.local")}});
  seed_workspace_demo(b, ids.at("deniz@tarn.local"));
  // Needs the products for its usage events and the pending application for its note, so it comes
  // after both.
  seed_demo_brand_panel(b, ids, brand_ids);
  seed_demo_plugins(b, ids.at("admin@tarn.local"));
  tx.commit();
  std::ofstream(marker) << "demo data loaded\n";
}

// The sample product package for the upload window: one new Nordvik sofa
// with a Corona and a V-Ray model, a SketchUp model, pictures (PNG, so the
// import converts them to WebP, and a thumbnail) and a texture folder.
// Written beside the database whenever it is missing, by a temporary name
// and a rename, so an administrator of any demo folder finds it.
void write_demo_sample_package(const fs::path& data_dir) {
  const fs::path target = data_dir / kDemoSamplePackage;
  // Only the presence of the file counts, not its content. To have it built afresh, the old one
  // must be deleted.
  if (fs::exists(target)) return;
  const std::string sku = "QXL-KNP-0088";
  // One collection and forty places are enough to reach a sofa: the living room comes first in
  // Fjord, and its second piece is the three-seater.
  std::vector<demo::PlannedProduct> plan = demo::plan_catalog("nordvik", {"Fjord"}, 40);
  // The first product is the fallback if the category is not found. The pointer leads into plan,
  // so plan must not change while sofa is in use.
  const demo::PlannedProduct* sofa = &plan.front();
  for (const auto& p : plan) {
    if (p.category == "Kanepe") {
      sofa = &p;
      break;
    }
  }
  const Rgb paper = parse_hex_colour("#f4efe6");
  const Rgb ink = parse_hex_colour("#1f2a30");
  // Models of a believable size (about 1.5 and 0.8 MB), so the upload's
  // progress and its size line show something.
  auto sample_model = [&](const std::string& kind, std::size_t size) {
    std::string bytes = model_file(sku, kind, "1.0");
    // Appends lines until the wanted size is reached, so a file may exceed it by less than one
    // line.
    for (int i = 0; bytes.size() < size; ++i) bytes += fmt::format("f {} {} {}\n", i % 4099, (i * 31) % 4111, (i * 17) % 4127);
    return bytes;
  };
  std::vector<std::pair<std::string, std::string>> files{
      {"QXL-KNP-0088_corona.max", sample_model("corona", 1'500'000)},
      {"QXL-KNP-0088_vray.max", sample_model("vray", 1'500'000)},
      {"QXL-KNP-0088.skp", sample_model("sketchup", 800'000)},
      {"thumb.png", encode_png(demo::product_picture(*sofa, 160, 120, 0, paper, ink))},
  };
  // Named 01.png, 02.png and 03.png, for views 0, 1 and 2.
  for (int k = 0; k < 3; ++k) {
    files.emplace_back(fmt::format("{:02}.png", k + 1), encode_png(demo::product_picture(*sofa, 640, 480, k, paper, ink)));
  }
  for (int k = 0; k < 2; ++k) {
    Canvas tex(64, 64, sofa->main);
    for (int y = 0; y < 64; y += 4) tex.rect(0, y, 64, 2, mix(sofa->main, k == 0 ? sofa->second : sofa->legs_colour, 0.35));
    // The slash in the name is what puts the file in a textures folder inside the package.
    files.emplace_back(k == 0 ? "textures/knp_kumas.png" : "textures/knp_ayak.png", encode_png(tex));
  }
  const std::string bytes = stored_zip(files);
  // concat changes the path it is called on, so it works on a copy and target keeps its name. Both
  // names are in the same folder, so the rename stays within one file system.
  const fs::path tmp = fs::path(target).concat(".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed write leaves only the temporary file. The target is still missing, so the next call
    // tries again and truncates the leftover. The enclosing block closes the stream before the
    // rename.
    if (!out.flush()) return;
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  // Reached when the rename failed; both calls take an error code, so a missing sample does not
  // throw.
  if (ec) fs::remove(tmp, ec);
}

// Builds one line of text per demo address, such as "user · architect at: nordvik, lume". Each
// call of add appends one section to the addresses it finds, so the order of the calls is the
// order of the sections in a line.
std::vector<std::string> demo_account_lines(Backend& b) {
  std::lock_guard lock(b.db->mutex());
  // Every demo address is of this domain; accounts that a user makes with
  // another address are not listed.
  const DbValue domain = std::string("%@tarn.local");
  std::map<std::string, std::vector<std::string>> parts;  // e-mail -> what it has, in order
  for (const auto& row : b.db->query("SELECT email, role FROM profiles WHERE email LIKE ? ORDER BY email", {domain}))
    parts[std::get<std::string>(row[0])].push_back(std::get<std::string>(row[1]) == "admin" ? "platform admin" : "user");
  const DbValue now = now_timestamp();
  // Appends "label: slug, slug" for the rows (e-mail, slug) of `sql`.
  auto add = [&](const std::string& sql, const std::string& label, const std::vector<DbValue>& params) {
    std::map<std::string, std::vector<std::string>> slugs;
    std::vector<std::string> order;
    for (const auto& row : b.db->query(sql, params)) {
      const std::string email = std::get<std::string>(row[0]);
      if (!slugs.contains(email)) order.push_back(email);
      slugs[email].push_back(std::get<std::string>(row[1]));
    }
    // The index operator creates the entry if there is none. That is how an address with only an
    // invitation or a grant, and no profile, gets a line of its own.
    for (const auto& email : order) parts[email].push_back(fmt::format("{}: {}", label, fmt::join(slugs[email], ", ")));
  };
  // The text ends in AND, so each use must add a condition. The address pattern is the first
  // question mark and the time, where one is used, the second.
  const std::string member =
      "SELECT p.email, b.slug FROM brand_memberships m JOIN profiles p ON p.id = m.profile_id "
      "JOIN brands b ON b.id = m.brand_id WHERE p.email LIKE ? AND ";
  const std::string current = "m.status = 'active' AND (m.expires_at IS NULL OR m.expires_at > ?) AND ";
  add(member + current + "m.role = 'manager' ORDER BY b.rowid", "manager of", {domain, now});
  add(member + current + "m.role <> 'manager' ORDER BY b.rowid", "architect at", {domain, now});
  // Covers both ways in which access ends: a row already marked expired, and one still marked
  // active whose date has passed.
  add(member + "(m.status = 'expired' OR (m.status = 'active' AND m.expires_at <= ?)) ORDER BY b.rowid",
      "access ended at", {domain, now});
  add(member + "m.status = 'pending' ORDER BY b.rowid", "application pending at", {domain});
  add("SELECT i.email, b.slug FROM brand_invites i JOIN brands b ON b.id = i.brand_id "
      "WHERE i.email LIKE ? AND i.status = 'pending' ORDER BY b.rowid",
      "invited to", {domain});
  // A grant is listed until it is claimed.
  add("SELECT g.email, b.slug FROM brand_email_grants g JOIN brands b ON b.id = g.brand_id "
      "WHERE g.email LIKE ? AND g.status = 'active' AND g.claimed_at IS NULL ORDER BY b.rowid",
      "access on first sign-in at", {domain});
  std::vector<std::string> lines;
  for (const auto& [email, what] : parts) lines.push_back(fmt::format("{:<20} {}", email, fmt::join(what, " · ")));
  return lines;
}

}  // namespace localbackend
