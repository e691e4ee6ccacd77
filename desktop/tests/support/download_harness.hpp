/*
 * Fills the backend with three products, three variants and their files, then synchronises the
 * catalogue into the application, so that a test begins with a known catalogue and can concentrate
 * on downloads. The paths in the rows and the keys of the stored objects are written separately
 * and must agree. The request counts are cleared as the last step of set-up, and the helpers below
 * read the cache, the pending events and those counts afterwards.
 */
#pragma once
// The stand-in with a small synchronised catalogue of brand "acme" whose
// files (models per renderer, a SketchUp model, textures, images) are stored
// in its buckets.
#include "cache/cache.hpp"
#include "support/cache_files.hpp"
#include "support/catalog_harness.hpp"
#include "catalog/catalog_sync.hpp"
#include "core/timefmt.hpp"

#include <gtest/gtest.h>

namespace tarn::testing {

// Fixed ids let tests name a variant without reading the seed reply. This one has model, SketchUp
// and texture paths of its own.
inline constexpr const char* kOwnVariant = "11111111-1111-4111-8111-111111111111";
// Its row has no paths or versions, only a name and its product.
inline constexpr const char* kPlainVariant = "22222222-2222-4222-8222-222222222222";
inline constexpr const char* kInactiveVariant = "33333333-3333-4333-8333-333333333333";

class DownloadBackend : public CatalogBackend {
 protected:
  void SetUp() override {
    CatalogBackend::SetUp();
    const std::string stamp = "2026-01-01T00:00:00.000+00:00";
    // The product with the most forms of file. Its texture_path is a folder, under which two
    // objects are stored, while thumb.webp and 2.webp are named here without an object being
    // stored for them.
    Json ab{{"brand_id", brand_id},
            {"sku", "AB-100"},
            {"name", "Koltuk"},
            {"models", {{"corona", {{"path", "acme/AB-100/c.max"}}}, {"vray", {{"path", "acme/AB-100/v.max"}}}}},
            {"host_models", {{"sketchup", {{"path", "acme/AB-100/m.skp"}, {"version", "3"}}}}},
            {"texture_path", "acme/AB-100/tex"},
            {"thumbnail_path", "acme/AB-100/thumb.webp"},
            {"images", {"acme/AB-100/1.webp", "acme/AB-100/2.webp"}},
            {"version", "3"},
            {"updated_at", stamp},
            {"is_active", true}};
    // Has a vray model only, so a request for corona meets a product without one.
    Json vr{{"brand_id", brand_id},  {"sku", "VR-1"},     {"name", "Masa"},
            {"models", {{"vray", {{"path", "acme/VR-1/v.max"}}}}},     {"thumbnail_path", ""},
            {"version", "1"},        {"updated_at", stamp}, {"is_active", true}};
    // Names its file by the single model_path instead of a models entry per renderer.
    Json plain{{"brand_id", brand_id}, {"sku", "PL-1"}, {"name", "Sehpa"}, {"model_path", "acme/PL-1/m.max"},
               {"thumbnail_path", ""}, {"version", "2"}, {"updated_at", stamp}, {"is_active", true}};
    auto rows = seed("products", {ab, vr, plain});
    // Row 0 is AB-100, the first in the array; all three variants are attached to it.
    product_id = rows[0]["id"].get<std::string>();
    // The first variant's versions, "2" for models and "5" for SketchUp, differ from the product's
    // "3" for both, so a mix-up of the two shows.
    seed("product_variants",
         {{{"id", kOwnVariant},
           {"product_id", product_id},
           {"name", "Kadife"},
           {"models", {{"corona", {{"path", "acme/AB-100/var/c.max"}}}}},
           {"model_version", "2"},
           {"host_models", {{"sketchup", {{"path", "acme/AB-100/var/m.skp"}, {"version", "5"}}}}},
           {"texture_path", "acme/AB-100/var/v7"},
           {"is_active", true}},
          {{"id", kPlainVariant}, {"product_id", product_id}, {"name", "Keten"}, {"is_active", true}},
          {{"id", kInactiveVariant}, {"product_id", product_id}, {"name", "Eski"}, {"is_active", false}}});
    // Kept in a member so that tests can compare a downloaded file with it. The other files are
    // made with other sizes and letters, so one taken for another would differ.
    corona = max_scene(200000, 'c');
    put_object("models", "acme/AB-100/c.max", corona);
    put_object("models", "acme/AB-100/v.max", max_scene(1000, 'v'));
    put_object("models", "acme/AB-100/var/c.max", max_scene(3000, 'w'));
    put_object("models", "acme/AB-100/m.skp", sketchup_model(4000, 's'));
    put_object("models", "acme/AB-100/var/m.skp", sketchup_model(500, 'u'));
    put_object("models", "acme/VR-1/v.max", max_scene(700, 'r'));
    put_object("models", "acme/PL-1/m.max", max_scene(800, 'p'));
    put_object("textures", "acme/AB-100/tex/a.jpg", png_picture(30, 'A'));
    // One folder deeper than a.jpg, so the path below texture_path has to be kept as well as the
    // file name.
    put_object("textures", "acme/AB-100/tex/maps/wood.jpg", png_picture(40, 'W'));
    put_object("textures", "acme/AB-100/var/v7/b.jpg", png_picture(30, 'B'));
    put_object("images", "acme/AB-100/1.webp", webp_picture(40, 'I'));
    // Synchronised without the thumbnail task, so that only the tests'
    // own requests reach the stand-in.
    SyncContext ctx{*state, nullptr};
    // Runs after the rows are seeded, since it can only bring over what the backend holds by then;
    // it needs the session set by the base fixture.
    auto synced = sync_brand_catalog(ctx, *state->backend, *state->session.get(), "acme", brand_id, true);
    ASSERT_TRUE(synced) << synced.error();
    // Comes last, so that the requests of the synchronisation are not among those a test counts.
    client->Delete("/__test/requests");
  }

  // Fills n bytes with the seed letter and puts a letter that depends on the position at every
  // 97th: 'a' at 0, 't' at 97 (97 % 26 = 19), 'm' at 194. Pieces put together in the wrong order
  // can thus be told apart; n = 0 gives an empty string.
  static std::string bytes(std::size_t n, char seed) {
    std::string s(n, seed);
    for (std::size_t i = 0; i < n; i += 97) s[i] = static_cast<char>('a' + i % 26);
    return s;
  }
  fs::path models() { return cache_root() / "models" / "acme"; }
  std::string pending_events() { return read_text(pending_events_path()); }
  // Counted since the end of SetUp, so 0 means that the test has asked for no file address.
  int file_url_requests() { return requests("POST /functions/v1/get-file-url"); }
  // The reply of a command that answered a JSON string.
  static std::string text_of(const std::string& reply) { return Json::parse(reply).get<std::string>(); }

  // The id of AB-100, the product that owns the variants.
  std::string product_id;
  std::string corona;
};

}  // namespace tarn::testing
