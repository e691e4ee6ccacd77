// Collections administration through the dispatcher against the stand-in:
// creating (order, trimming, duplicates), renaming, deleting, reordering with
// a failure part way, the local copy following each change, and the hero
// upload's cases (kinds, conversion, limits, refusals, cache, temporary
// files, and ids and slugs that would name files outside `tmp`).
#include "admin/collections.hpp"
#include "backend/backend.hpp"
#include "catalog/catalog.hpp"
#include "exports/bad_pictures.hpp"
#include "exports/image.hpp"
#include "support/admin_harness.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <future>
#include <map>
#include <random>

namespace tarn {
namespace {

using testing::read_text;
using testing::write_text;

// A picture with some grain, so that its sizes as PNG, JPEG and WebP differ
// the way photographs' do.
Image grainy_picture(int width, int height, int grain) {
  Image image{width, height, 3, {}};
  image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-grain, grain);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        image.pixels[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(60 + (x + y * c) % 140 + noise(random), 0, 255));
  return image;
}

std::string jpeg_of(const Image& image, int quality) {
  std::string out;
  stbi_write_jpg_to_func(
      [](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size); },
      &out, image.width, image.height, image.channels, image.pixels.data(), quality);
  return out;
}

class Collections : public testing::AdminBackend {
 protected:
  testing::CmdReply create(const std::string& name, const std::string& brand = "acme") {
    return call("admin_create_collection", OJson{{"brand", brand}, {"name", name}});
  }
  // A collection of the brand seeded directly; its id.
  std::string seed_collection(const std::string& name, std::int64_t order) {
    return seed("collections", OJson::array({OJson{{"brand_id", brand_id()}, {"name", name}, {"sort_order", order}}}))[0]["id"];
  }
  OJson row(const std::string& id) { return select("collections", OJson{{"id", id}})[0]; }
  std::vector<std::string> local_names() {
    auto rows = read_collection_rows(read_text(collections_cache_path("acme")));
    std::vector<std::string> names;
    if (rows)
      for (const auto& c : *rows) names.push_back(c.name);
    return names;
  }
  int storage_posts() {
    int n = 0;
    for (const auto& [key, count] : server().request_counts())
      if (key.starts_with("POST /storage/")) n += count;
    return n;
  }
};

TEST_F(Collections, CreateOrdersTrimsAndRefusesDuplicates) {
  auto first = create("Ada");
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_EQ(testing::keys_of(first.value), (std::vector<std::string>{"id", "brand_id", "name", "hero_image_path", "sort_order"}));
  EXPECT_EQ(first.value["sort_order"], 0);
  EXPECT_EQ(first.value["brand_id"], brand_id());
  EXPECT_TRUE(first.value["hero_image_path"].is_null());

  // Orders 0, 5 and 2: the next goes after the largest.
  seed_collection("Beş", 5);
  seed_collection("İki", 2);
  auto padded = create("  Kuzey Evi \t");
  ASSERT_TRUE(padded.ok) << padded.text;
  EXPECT_EQ(padded.value["sort_order"], 6);
  EXPECT_EQ(padded.value["name"], "Kuzey Evi");
  EXPECT_EQ(row(padded.value["id"])["name"], "Kuzey Evi");
  EXPECT_NE(log_text().find("koleksiyon oluşturuldu: acme —   Kuzey Evi \t"), std::string::npos);

  // A blank name sends nothing.
  const int posts = requests("POST /rest/v1/collections"), reads = requests("GET /rest/v1/collections");
  EXPECT_EQ(create(" \t ").text, "koleksiyon adı boş olamaz");
  EXPECT_EQ(requests("POST /rest/v1/collections"), posts);
  EXPECT_EQ(requests("GET /rest/v1/collections"), reads);

  EXPECT_EQ(create("Ada").text, "koleksiyon oluşturulamadı — bu markada aynı isimde bir koleksiyon zaten var");
  EXPECT_EQ(create("Ada", "baska").text, "marka bulunamadı");

  // A failed list read: the new collection is numbered 0.
  fault({{"path", "/rest/v1/collections"}, {"method", "GET"}, {"status", 500}, {"body", "{}"}});
  auto unread = create("Okunamadı");
  ASSERT_TRUE(unread.ok) << unread.text;
  EXPECT_EQ(unread.value["sort_order"], 0);

  fault({{"path", "/rest/v1/collections"}, {"method", "POST"}, {"status", 200}, {"body", "[]"}});
  EXPECT_EQ(create("Boş yanıt").text, "sunucu koleksiyon satırı döndürmedi");

  sign_in_as(designer());
  EXPECT_EQ(create("Tasarımcı").text, "bu işlem için yönetici yetkisi gerekir");
}

// "fjord" beside "Fjord" would be two headings of one name on the home
// page: names are compared trimmed and without regard to letter case (the
// Turkish way too), within the brand, on creating and on renaming.
TEST_F(Collections, NamesAreOneForAReaderAndHaveALengthLimit) {
  const std::string taken = "koleksiyon oluşturulamadı — bu markada aynı isimde bir koleksiyon zaten var";
  const std::string lume = add_brand("lume");
  seed("collections", OJson::array({OJson{{"brand_id", lume}, {"name", "Kuzey"}, {"sort_order", 0}}}));
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "ş";
  const std::vector<std::tuple<std::string, std::string>> creates = {
      {"Fjord", ""},        {"fjord", taken},  {" FJORD\u00a0", taken}, {"Işık", ""}, {"IŞIK", taken},
      {"kuzey", ""},        {eighty, ""},      {eighty + "ş", "koleksiyon adı en fazla 80 karakter olabilir"},
  };
  for (const auto& [name, text] : creates) {
    auto r = create(name);
    EXPECT_EQ(r.ok ? "" : r.text, text) << name;
  }
  auto ids = [&] {
    std::map<std::string, std::string> by_name;
    for (const auto& c : select("collections", OJson{{"brand_id", brand_id()}}))
      by_name[c["name"].get<std::string>()] = c["id"].get<std::string>();
    return by_name;
  };
  EXPECT_EQ(ids().size(), 4u);

  auto rename = [&](const std::string& id, const std::string& name) {
    return call("admin_rename_collection", OJson{{"collectionId", id}, {"name", name}});
  };
  const std::string fjord = ids()["Fjord"], light = ids()["Işık"];
  EXPECT_EQ(rename(light, " fjord ").text, "koleksiyon adı güncellenemedi — bu markada aynı isimde bir koleksiyon zaten var");
  EXPECT_EQ(rename(light, eighty + "ş").text, "koleksiyon adı en fazla 80 karakter olabilir");
  EXPECT_EQ(row(light)["name"], "Işık");
  // Its own name in other letters is no duplicate.
  ASSERT_TRUE(rename(fjord, "FJORD").ok);
  EXPECT_EQ(row(fjord)["name"], "FJORD");
}

TEST_F(Collections, RenameDeleteAndTheLocalCopyFollowing) {
  seed("products", OJson::array({OJson{{"brand_id", brand_id()}, {"sku", "AD-1"}, {"name", "Koltuk"},
                                       {"collection", "Ada"}, {"thumbnail_path", "acme/ad-1.webp"}}}));
  // A designer's catalogue before the rename.
  sign_in_as(designer());
  ASSERT_TRUE(call("catalog_refresh", OJson{{"brand", "acme"}}).ok);
  sign_in_as(admin());
  auto made = create("Ada");
  ASSERT_TRUE(made.ok) << made.text;
  const std::string id = made.value["id"];
  auto list = [&] {
    auto r = call("admin_list_collections", OJson{{"brand", "acme"}});
    EXPECT_TRUE(r.ok) << r.text;
    return r.value;
  };
  EXPECT_EQ(list().size(), 1u);
  EXPECT_EQ(local_names(), std::vector<std::string>{"Ada"});

  EXPECT_EQ(call("admin_rename_collection", OJson{{"collectionId", id}, {"name", "   "}}).text, "koleksiyon adı boş olamaz");
  auto renamed = call("admin_rename_collection", OJson{{"collectionId", id}, {"name", " Ada Yeni "}});
  ASSERT_TRUE(renamed.ok) << renamed.text;
  EXPECT_TRUE(renamed.value.is_null());
  EXPECT_EQ(row(id)["name"], "Ada Yeni");
  list();
  EXPECT_EQ(local_names(), std::vector<std::string>{"Ada Yeni"});
  // The product follows, and the designer's delta synchronisation brings it.
  EXPECT_EQ(select("products", OJson{{"sku", "AD-1"}})[0]["collection"], "Ada Yeni");
  sign_in_as(designer());
  auto synced = call("catalog_sync", OJson{{"brand", "acme"}});
  ASSERT_TRUE(synced.ok) << synced.text;
  EXPECT_EQ(synced.value, 1);
  auto local = call("catalog_read", OJson{{"brand", "acme"}});
  ASSERT_TRUE(local.ok && local.value.size() == 1) << local.text;
  EXPECT_EQ(local.value[0]["collection"], "Ada Yeni");
  sign_in_as(admin());

  // The product keeps its collection text after the delete.
  auto deleted = call("admin_delete_collection", OJson{{"collectionId", id}});
  ASSERT_TRUE(deleted.ok) << deleted.text;
  EXPECT_TRUE(select("collections", OJson{{"id", id}}).empty());
  EXPECT_EQ(select("products", OJson{{"sku", "AD-1"}})[0]["collection"], "Ada Yeni");
  list();
  EXPECT_TRUE(local_names().empty());

  // A collection that is gone is not reported as renamed.
  EXPECT_EQ(call("admin_rename_collection", OJson{{"collectionId", id}, {"name", "Hayalet"}}).text,
            "koleksiyon adı güncellenemedi: kayıt bulunamadı ya da değiştirme yetkiniz yok");
}

TEST_F(Collections, ReorderWritesInOrderAndStopsAtTheFirstFailure) {
  const std::string a = seed_collection("A", 0), b = seed_collection("B", 1), c = seed_collection("C", 2);
  auto reorder = [&](const std::vector<std::string>& ids) {
    return call("admin_reorder_collections", OJson{{"brand", "acme"}, {"orderedIds", ids}});
  };
  auto order = [&] {
    return std::vector<std::int64_t>{row(a)["sort_order"], row(b)["sort_order"], row(c)["sort_order"]};
  };

  // [c, a, b] with the write of a failing: c already holds 0, b keeps 1. The
  // first write is held back a moment, so that the failure queued meanwhile
  // meets the second.
  const int patches = requests("PATCH /rest/v1/collections");
  fault({{"path", "/rest/v1/collections"}, {"method", "PATCH"}, {"delay_ms", 1500}});
  auto running = std::async(std::launch::async, [&] { return reorder({c, a, b}); });
  fault({{"path", "/rest/v1/collections"}, {"method", "PATCH"}, {"status", 500}, {"body", R"({"message":"disk dolu"})"}});
  auto failed = running.get();
  EXPECT_EQ(failed.text, "sıralama kaydedilemedi (500 Internal Server Error): disk dolu");
  EXPECT_EQ(requests("PATCH /rest/v1/collections"), patches + 2);
  EXPECT_EQ(order(), (std::vector<std::int64_t>{0, 1, 0}));

  auto done = reorder({c, a, b});
  ASSERT_TRUE(done.ok) << done.text;
  EXPECT_EQ(order(), (std::vector<std::int64_t>{1, 2, 0}));
  EXPECT_EQ(local_names(), (std::vector<std::string>{"C", "A", "B"}));

  // An id that is not a UUID stops the run before its first write.
  EXPECT_EQ(reorder({a, "x&sort_order=9"}).text, "Koleksiyon kimliği geçersiz");
  EXPECT_EQ(requests("PATCH /rest/v1/collections"), patches + 5);
  EXPECT_EQ(call("admin_delete_collection", OJson{{"collectionId", "../" + a}}).text, "Koleksiyon kimliği geçersiz");
  EXPECT_EQ(call("admin_rename_collection", OJson{{"collectionId", a + "#"}, {"name", "X"}}).text,
            "Koleksiyon kimliği geçersiz");

  // Nothing to write: the local copy is still refreshed.
  fs::remove(collections_cache_path("acme"));
  ASSERT_TRUE(reorder({}).ok);
  EXPECT_EQ(local_names(), (std::vector<std::string>{"C", "A", "B"}));
}

// An id is sent as one encoded query value: pasted as it came, "&" would
// add a parameter of its own and "#" would cut the address, and both reads
// below would find Ada.
TEST_F(Collections, AnIdTravelsAsOneEncodedValue) {
  const std::string ada = seed_collection("Ada", 0);
  auto session = current_session(state());
  ASSERT_TRUE(session);
  auto rows_for = [&](const std::string& id) {
    auto r = postgrest_request("GET", config_, session->access_token, collection_row_path(id)).send();
    EXPECT_TRUE(r) << r.error();
    if (!r || !r->success()) return std::size_t{0};
    return parse_json_strict(r->body)->size();
  };
  EXPECT_EQ(rows_for(ada), 1u);
  EXPECT_EQ(rows_for(ada + "&select=name"), 0u);
  EXPECT_EQ(rows_for(ada + "#x"), 0u);
}

class CollectionHero : public Collections {
 protected:
  void SetUp() override {
    Collections::SetUp();
    if (HasFatalFailure()) return;
    id_ = seed_collection("Ada", 0);
  }
  fs::path file(const std::string& name, const std::string& bytes, std::uint64_t size = 0) {
    const fs::path p = home() / "pictures" / name;
    write_text(p, bytes);
    if (size) fs::resize_file(p, size);
    return p;
  }
  testing::CmdReply upload(const fs::path& path, const std::string& id = {}, const std::string& brand = "acme") {
    return call("admin_upload_collection_hero",
                OJson{{"brand", brand}, {"collectionId", id.empty() ? id_ : id}, {"imagePath", path.string()}});
  }
  Result<HttpResponse> stored(const std::string& key) { return lb("GET", "/storage/v1/object/public/collection-heroes/" + key); }
  std::vector<std::string> tmp_files() {
    std::vector<std::string> out;
    if (!fs::exists(data_root() / "tmp")) return out;
    for (const auto& e : fs::directory_iterator(data_root() / "tmp")) out.push_back(e.path().filename().string());
    return out;
  }
  std::string id_;
};

TEST_F(CollectionHero, KindsConversionLimitsAndRefusals) {
  const Image smooth = grainy_picture(900, 600, 2);
  const std::string big_png = *encode_png(smooth);
  const std::string rough_jpeg = jpeg_of(grainy_picture(300, 200, 90), 15);
  const std::string limit_text = "görsel çok büyük ({} MB) — koleksiyon hero sınırı 5 MB";
  const std::string migration_hint =
      " — admin yetkisi yok, oturum eskimiş ya da 0015_collection_hero_upsert.sql henüz uygulanmamış (Supabase → SQL "
      "Editor)";
  struct Case {
    std::string name;
    std::string bytes;
    std::uint64_t size;  // 0: as the bytes are
    int storage_status;  // 0: the stand-in answers
    std::string result;  // the object's kind, or the whole failure text
    std::string content_type;
  };
  const std::string webp = *encode_webp(grainy_picture(40, 30, 20));
  // A PNG wider than WebP can be: its conversion fails and it goes as it is.
  const std::string wide_png = *encode_png(grainy_picture(16384, 1, 20));
  std::vector<Case> cases = {
      // Its WebP is larger: kept, under the kind "jpg".
      {"PHOTO.JPEG", rough_jpeg, 0, 0, "jpg", "image/jpeg"},
      {"big.png", big_png, 0, 0, "webp", "image/webp"},
      // A WebP is sent as it is: its own size is the limit (padded after its end).
      {"huge.webp", webp, 6 * 1048576, 0, fmt::format(fmt::runtime(limit_text), "6.0"), ""},
      {"edge.webp", webp, kHeroMaxBytes, 0, "webp", "image/webp"},
      {"over.webp", webp, kHeroMaxBytes + 1, 0, fmt::format(fmt::runtime(limit_text), "5.0"), ""},
      {"wide.png", wide_png, 0, 0, "png", "image/png"},
      // A PNG named .jpg goes under its own kind.
      {"shot.jpg", wide_png, 0, 0, "png", "image/png"},
      {"big.png", big_png, 0, 413, "hero görsel yüklenemedi (413 Payload Too Large) — görsel 5 MB'lık koleksiyon hero sınırını aşıyor: büyük", ""},
      {"big.png", big_png, 0, 404, "hero görsel yüklenemedi (404 Not Found)" + migration_hint + ": büyük", ""},
      {"picture.gif", "GIF89a", 0, 0, "desteklenmeyen görsel biçimi — webp/jpg/png kullanın", ""},
  };
  // Not a picture, or not a whole one: refused by the content before
  // anything is converted or sent.
  for (const auto& bad : testing::bad_pictures())
    cases.push_back({bad.name, bad.bytes, 0, 0, check_picture(bad.bytes).error().text, ""});
  EXPECT_EQ(cases.back().result, "Görsel bozuk ya da eksik; JPEG dosyası sonuna kadar okunamadı");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.storage_status));
    if (c.storage_status)
      fault({{"path", "/storage/v1/object/collection-heroes/*"}, {"status", c.storage_status}, {"body", "büyük"}});
    const std::string before = row(id_)["hero_image_path"].is_null() ? "" : row(id_)["hero_image_path"].get<std::string>();
    auto r = upload(file(c.name, c.bytes, c.size));
    EXPECT_TRUE(tmp_files().empty());
    if (c.content_type.empty()) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.text, c.result);
      // A failed upload leaves the row's earlier picture.
      EXPECT_EQ(row(id_)["hero_image_path"].is_null() ? "" : row(id_)["hero_image_path"].get<std::string>(), before);
      continue;
    }
    ASSERT_TRUE(r.ok) << r.text;
    const std::string key = "acme/" + id_ + "." + c.result;
    EXPECT_EQ(r.value, key);
    EXPECT_EQ(row(id_)["hero_image_path"], key);
    auto got = stored(key);
    ASSERT_TRUE(got && got->status == 200);
    EXPECT_EQ(got->header("content-type").value_or(""), c.content_type);
    if (c.result == "webp" && c.name == "big.png") {
      EXPECT_LT(got->body.size(), big_png.size());
      EXPECT_EQ(image_format_of(got->body), ImageFormat::Webp);
    } else {
      EXPECT_EQ(got->body.size(), c.size ? c.size : c.bytes.size());
    }
  }
  const std::string log = log_text();
  EXPECT_NE(log.find("hero webp'ye çevrilemedi, özgün dosya yüklenecek: WebP yazılamadı: 16384×1 piksel"), std::string::npos);
  EXPECT_NE(log.find("hero webp çıktısı kaynaktan büyük, özgün dosya korunuyor"), std::string::npos);
  EXPECT_NE(log.find("koleksiyon hero görseli yüklendi: " + id_), std::string::npos);
}

TEST_F(CollectionHero, ASuccessRemovesTheCachedHeroAndTheRowMustExist) {
  const fs::path cached = collection_heroes_dir() / (id_ + ".webp");
  write_text(cached, "eski görsel");
  const fs::path other = collection_heroes_dir() / (id_ + ".png");
  write_text(other, "başka tür");
  const std::string webp = *encode_webp(grainy_picture(40, 30, 20));
  ASSERT_TRUE(upload(file("hero.webp", webp)).ok);
  EXPECT_FALSE(fs::exists(cached));
  EXPECT_TRUE(fs::exists(other));

  // The row write refused: the storage object stays, the temporary file goes.
  fault({{"path", "/rest/v1/collections"}, {"method", "PATCH"}, {"status", 500}, {"body", "yazılamadı"}});
  const std::string big_png = *encode_png(grainy_picture(600, 400, 2));
  EXPECT_EQ(upload(file("big.png", big_png)).text,
            "hero görsel yolu kaydedilemedi (500 Internal Server Error): yazılamadı");
  EXPECT_TRUE(tmp_files().empty());

  sign_in_as(designer());
  EXPECT_EQ(upload(file("hero.webp", webp)).text, "bu işlem için yönetici yetkisi gerekir");
}

// The picture chosen for a collection not created yet is checked alone.
TEST_F(CollectionHero, APendingPictureIsCheckedBeforeTheCollectionExists) {
  auto check = [&](const fs::path& path) { return call("admin_check_collection_hero", OJson{{"imagePath", path.string()}}); };
  const int posts = storage_posts();
  auto good = check(file("Deniz.JPG", jpeg_of(grainy_picture(300, 200, 9), 80)));
  ASSERT_TRUE(good.ok) << good.text;
  EXPECT_EQ(good.value, (OJson{{"kind", "jpg"}, {"width", 300}, {"height", 200}}));
  for (const auto& bad : testing::bad_pictures())
    EXPECT_EQ(check(file(bad.name, bad.bytes)).text, check_picture(bad.bytes).error().text) << bad.name;
  EXPECT_EQ(check(file("anim.gif", "GIF89a")).text, "desteklenmeyen görsel biçimi — webp/jpg/png kullanın");
  EXPECT_EQ(storage_posts(), posts);
  sign_in_as(designer());
  EXPECT_EQ(check(home() / "pictures" / "Deniz.JPG").text, "bu işlem için yönetici yetkisi gerekir");
}

// An id or slug holding a path would have named the temporary file and the
// object outside their places: refused before anything is written or sent.
TEST_F(CollectionHero, IdsAndSlugsThatClimbTouchNothing) {
  const std::string png = *encode_png(grainy_picture(600, 400, 2));
  const fs::path victim = data_root() / "victim.webp";
  write_text(victim, "başka bir dosya");
  const int posts = storage_posts();
  struct Case {
    std::string id;
    std::string brand;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"x/../../victim", "acme", "Koleksiyon kimliği geçersiz"},
      {"../" + id_.substr(3), "acme", "Koleksiyon kimliği geçersiz"},
      {id_, "../acme", "marka bulunamadı"},
      {id_, "..", "marka bulunamadı"},
      {id_, "", "marka bulunamadı"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.brand);
    EXPECT_EQ(upload(file("hero.png", png), c.id, c.brand).text, c.text);
  }
  EXPECT_EQ(read_text(victim), "başka bir dosya");
  EXPECT_TRUE(tmp_files().empty());
  EXPECT_FALSE(fs::exists(data_root() / "tmp" / "hero-x"));
  EXPECT_EQ(storage_posts(), posts);
  EXPECT_TRUE(row(id_)["hero_image_path"].is_null());
}

}  // namespace
}  // namespace tarn
