// Sending to the hosts, on the local product view, and the
// transfers end to end with the simulated host.
#include "hosts/bridge.hpp"
#include "accounts/membership.hpp"
#include "support/bridge_support.hpp"
#include "support/cache_files.hpp"
#include "cache/cache.hpp"
#include "cache/model_downloads.hpp"
#include "catalog/catalog.hpp"
#include "hosts/queue.hpp"
#include "hosts/sketchup.hpp"

using namespace tarn;
using namespace tarn::testing;
using namespace std::chrono_literals;

namespace {

// The active variant with models of its own, at version 5 for 3ds Max and 4 for SketchUp. A send
// for it has to use those files and not the product's.
const std::string kVariant = "3f2a9c1e-1111-4222-8333-444455556666";
const std::string kPlain = "7b7b7b7b-1111-4222-8333-444455556666";    // no model of its own
const std::string kInactive = "9c9c9c9c-1111-4222-8333-444455556666";  // not active
// A batch id in the form the commands accept. ChecksInTheirOrder sends "b" instead and is refused
// for its form.
const std::string kBatch = "11111111-2222-4333-8444-555555555555";

// Builds a variant with no model, texture or host model. chair() fills those in for kVariant
// alone, so the other two stand for variants that own nothing.
ProductVariant variant(const std::string& id, const std::string& name, bool active) {
  ProductVariant v;
  v.id = id;
  v.product_id = "p-ab100";
  v.name = name;
  v.health_status = "ok";
  v.is_active = active;
  return v;
}

// The product most tests send. Its version numbers differ on purpose of telling sources apart: 3
// for the product, 2 for its SketchUp model, 5 for kVariant and 4 for kVariant's SketchUp model. A
// job that states the wrong one shows which record it was read from.
Product chair() {
  Product p;
  p.id = "p-ab100";
  p.sku = "AB-100";
  p.name = "Koltuk";
  p.w_cm = 82.5;
  p.model_path = "acme/AB-100/m.max";
  p.models["corona"] = ModelFile{"acme/AB-100/c.max", std::nullopt};
  p.models["vray"] = ModelFile{"acme/AB-100/v.max", std::nullopt};
  p.host_models["sketchup"] = HostModel{"acme/AB-100/m.skp", std::nullopt, "2"};
  p.thumbnail_path = "t.webp";
  p.version = "3";
  p.updated_at = "2026-01-01T00:00:00Z";
  p.is_active = true;
  ProductVariant own = variant(kVariant, "Meşe", true);
  own.model_path = "acme/v/m.max";
  own.model_version = "5";
  own.models["corona"] = ModelFile{"acme/v/c.max", std::nullopt};
  own.texture_path = "acme/v/tex";
  own.host_models["sketchup"] = HostModel{"acme/v/m.skp", std::nullopt, "4"};
  p.product_variants = {own, variant(kPlain, "Ceviz", true), variant(kInactive, "Eski", false)};
  return p;
}

// The plain counterpart of chair(): a model path but no renderer models, no SketchUp model and no
// variants. It drives the fallback to the brand's renderer and the refusal for a product without a
// SketchUp model.
Product table() {
  Product p;
  p.id = "p-tb1";
  p.sku = "TB-1";
  p.name = "Masa";
  p.w_cm = 140;
  p.model_path = "acme/TB-1/m.max";
  p.thumbnail_path = "t.webp";
  p.version = "1";
  p.updated_at = "2026-01-01T00:00:00Z";
  p.is_active = true;
  return p;
}

// Gives each test a local catalog of the two products and one brand, but no living host and no
// cached model. A test adds those with max_alive, sketchup_alive and model, sends, and reads the
// job back with take_job. Leaving one out is how the refusals are reached.
class SendTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    handle->resources = std::nullopt;
    Brand acme;
    acme.id = "b-acme";
    acme.slug = "acme";
    acme.renderer = "vray";
    acme.units = "mm";
    state.brands.set({acme});
    // A failed assertion here keeps the test body from running, so no test goes on without its
    // catalog.
    ASSERT_TRUE(write_local_catalog(LocalCatalog{"acme", {chair(), table()}}));
  }
  // A cached model of the kind its name says.
  fs::path model(const std::string& name) {
    // The content follows the ending: .skp gets a SketchUp file, other names a 3ds Max scene. The
    // name has to follow the cache's own pattern, as in "AB-100_corona_v3.max", because the
    // renderer and version of the job are read from it.
    fs::path p = brand_models_dir("acme") / name;
    write_text(p, name.ends_with(".skp") ? sketchup_model(100) : max_scene(100));
    return p;
  }
  // Stands in for a running 3ds Max by writing its status file with the present time. The pid is
  // in the file name as well as in the content, so several instances can be alive side by side.
  void max_alive(std::int64_t pid, const std::string& version = "2024") {
    write_text(status_dir() / fmt::format("max-{}.json", pid),
               fmt::format(R"({{"alive_at":"{}","pid":{},"max_version":"{}","scene":"S{}"}})",
                           rfc3339_offset(utc_now()), pid, version, pid));
  }
  // The SketchUp counterpart of max_alive; it states the host's version under host_version instead
  // of max_version.
  void sketchup_alive(std::int64_t pid) {
    write_text(status_dir() / fmt::format("sketchup-{}.json", pid),
               fmt::format(R"({{"alive_at":"{}","pid":{},"host_version":"24.0.553"}})", rfc3339_offset(utc_now()), pid));
  }
  // The one job file of a host's inbox, parsed, then removed.
  OJson take_job(const fs::path& inbox) {
    // The count is checked with EXPECT because ASSERT can't be used in a function that returns a
    // value. An empty inbox therefore needs its own way out, a null job, or files[0] would read
    // past the end.
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(inbox)) files.push_back(e.path());
    EXPECT_EQ(files.size(), 1u);
    if (files.empty()) return nullptr;
    OJson job = *parse_json_strict(read_text(files[0]));
    // Removing the file lets the next send in the same test be checked with the same "exactly one
    // file" rule.
    fs::remove(files[0]);
    return job;
  }
  // Returns the job id, or an empty string when the answer is no string, so that a test can check
  // the id's length instead of failing on a conversion.
  std::string send_max(const std::string& args) {
    OJson id = ok("send_to_max", args);
    return id.is_string() ? id.get<std::string>() : std::string();
  }
};

}  // namespace

// Checks the choice among cached files on a hand-made list, without touching the disk.
TEST(PickCachedModel, CurrentBeforeNewerElseTheLast) {
  std::vector<CachedModel> models{{"corona", "2", "/old-current", true},
                                  {"corona", "3", "/newer", false},
                                  {"vray", "1", "/v", false},
                                  {std::nullopt, "1", "/plain", true}};
  // Version 2 wins over version 3 because it is marked current. Once that mark is taken away
  // below, neither corona entry is current and the later one in the list is picked.
  EXPECT_EQ(pick_cached_model(models, std::string("corona"))->path, "/old-current");
  models[0].current = false;
  EXPECT_EQ(pick_cached_model(models, std::string("corona"))->path, "/newer");
  // Asking for no renderer gives the entry that has none. An unknown renderer gives a null
  // pointer, so a caller has to check before it reads the path.
  EXPECT_EQ(pick_cached_model(models, std::nullopt)->path, "/plain");
  EXPECT_EQ(pick_cached_model(models, std::string("x")), nullptr);
}

// Pins the names that the cache and the sending side have to agree on. A change in one of them
// would leave files already on disk unfound.
TEST(CachePaths, VariantModelsAndTextureFolders) {
  EXPECT_EQ(variant_model_path("b", "vid", std::string("vray"), "2").filename(), "variant_vid_vray_v2.max");
  // Without a renderer its part of the name falls away, while an empty version still leaves the
  // bare "_v".
  EXPECT_EQ(variant_model_path("b", "vid", std::nullopt, "").filename(), "variant_vid_v.max");
  // The texture folder puts the SKU in lower case, "AB-12x" becoming "ab-12x", whereas the
  // SketchUp file name below keeps "AB-1" as it is.
  EXPECT_TRUE(product_textures_dir("b", "AB-12x").string().ends_with("/textures/b/ab-12x"));
  EXPECT_TRUE(variant_textures_dir("b", "vid").string().ends_with("/textures/b/variants/vid"));
  EXPECT_EQ(sketchup_model_path("b", "AB-1", std::nullopt, "3").filename(), "AB-1_sketchup_v3.skp");
  EXPECT_EQ(sketchup_model_path("b", "AB-1", std::string("vid"), "3").filename(), "variant_vid_sketchup_v3.skp");
}

// Checks the whole job as the 3ds Max side reads it, then the two ways a placement can differ from
// the default "origin".
TEST_F(SendTest, MaxJobInThePartsFormat) {
  max_alive(4242);
  fs::path file = model("AB-100_corona_v3.max");
  std::string id = send_max(R"({"brand":"acme","sku":"AB-100"})");
  ASSERT_EQ(id.size(), 6u);
  OJson job = take_job(queue_inbox_dir());
  // The id handed back to the caller, the one in the job file and the key in state.jobs are the
  // same; job_status later depends on that.
  EXPECT_EQ(job["job_id"], id);
  EXPECT_EQ(job["action"], "merge");
  EXPECT_EQ(job["file"], file.string());
  EXPECT_EQ(job["target_pid"], 4242);
  EXPECT_TRUE(job["textures"].is_null());  // no texture folder on disk
  EXPECT_TRUE(job["batch_id"].is_null());
  // Comparing the whole text also catches a key that was added, lost or moved, which checks of
  // single fields would let through.
  EXPECT_EQ(to_text(job["options"]),
            R"({"auto_scale":false,"layer":"TarnLibrary_acme","place_at":"origin","resolve_material_conflicts":true,"select_after_merge":true})");
  // The renderer is corona, that of the cached file, although the brand's is vray. The variant's
  // keys are present as null and not left out.
  EXPECT_EQ(to_text(job["product"]),
            R"({"brand":"acme","name":"Koltuk","renderer":"corona","sku":"AB-100","units":"mm","variant_id":null,"variant_name":null,"version":"3","width_cm":82.5})");
  EXPECT_EQ(state.jobs.get().at(id).sku, "AB-100");

  send_max(R"({"brand":"acme","sku":"AB-100","placement":"row","renderer":"corona"})");
  EXPECT_EQ(take_job(queue_inbox_dir())["options"]["place_at"], "row");
  // "cursor" is a placement for SketchUp only; for 3ds Max it is refused.
  EXPECT_EQ(failure("send_to_max", R"({"brand":"acme","sku":"AB-100","placement":"cursor"})"), "Yerleşim seçimi geçersiz");
}

// Mended fault 1: with only an older file in the cache, the job states the
// version of that file, not the product's current version.
TEST_F(SendTest, AnOlderCachedFileStatesItsOwnVersion) {
  max_alive(4242);
  fs::path older = model("AB-100_corona_v2.max");
  send_max(R"({"brand":"acme","sku":"AB-100"})");
  OJson job = take_job(queue_inbox_dir());
  // The view says version 3 and the file name says v2. Stating 3 here would label the merged
  // object with a version it doesn't have.
  EXPECT_EQ(job["file"], older.string());
  EXPECT_EQ(job["product"]["version"], "2");
}

// Covers a renderer that is asked for, one that is misspelt, and one asked of a product that has
// no models by renderer.
TEST_F(SendTest, RenderersAndTheirErrors) {
  max_alive(4242);
  model("AB-100_vray_v3.max");
  send_max(R"({"brand":"acme","sku":"AB-100","renderer":"vray"})");
  EXPECT_EQ(take_job(queue_inbox_dir())["product"]["renderer"], "vray");
  // Renderer names are matched by exact case, so "Corona" is refused although "corona" is known.
  EXPECT_EQ(failure("send_to_max", R"({"brand":"acme","sku":"AB-100","renderer":"Corona"})"), "Renderer geçersiz");
  // Only the first six bytes are compared, up to the space after "model". This is the refusal for
  // a model that isn't cached, as the next send succeeds once the file is there.
  EXPECT_EQ(failure("send_to_max", R"({"brand":"acme","sku":"TB-1","renderer":"corona"})").substr(0, 6), "model ");
  // A product without renderer models: the brand's renderer.
  model("TB-1_v1.max");
  send_max(R"({"brand":"acme","sku":"TB-1","renderer":"corona"})");
  OJson job = take_job(queue_inbox_dir());
  EXPECT_EQ(job["product"]["renderer"], "vray");
  EXPECT_EQ(job["product"]["version"], "1");
}

// Two active variants go through the same send with different results: kPlain borrows the
// product's file, kVariant insists on its own. The inactive one and a malformed id are then
// refused, each with its own text.
TEST_F(SendTest, VariantsWithAndWithoutModels) {
  max_alive(4242);
  model("AB-100_corona_v3.max");
  // A variant without a model of its own: the product's file, the variant's
  // id and name, the layer with its first eight characters.
  send_max(fmt::format(R"({{"brand":"acme","sku":"AB-100","variantId":"{}"}})", kPlain));
  OJson job = take_job(queue_inbox_dir());
  EXPECT_EQ(job["product"]["variant_id"], kPlain);
  EXPECT_EQ(job["product"]["variant_name"], "Ceviz");
  EXPECT_EQ(job["product"]["version"], "3");
  EXPECT_EQ(job["options"]["layer"], "TarnLibrary_acme_7b7b7b7b");
  EXPECT_EQ(job["file"], (brand_models_dir("acme") / "AB-100_corona_v3.max").string());

  // A variant with its own model: its file, its version, its texture folder.
  EXPECT_EQ(failure("send_to_max", fmt::format(R"({{"brand":"acme","sku":"AB-100","variantId":"{}"}})", kVariant)),
            "Model önbellekte değil — önce indirilmesi gerekir");
  // The product's corona file is in the cache, yet the send above was refused: a variant with its
  // own models doesn't fall back to the product's. The version in the name is the variant's 5.
  fs::path own = variant_model_path("acme", kVariant, std::string("corona"), "5");
  write_text(own, max_scene(100));
  // The maps lie in a "v1" folder below the variant's texture folder, but the job names the
  // variant's folder itself.
  fs::create_directories(variant_textures_dir("acme", kVariant) / "v1");
  send_max(fmt::format(R"({{"brand":"acme","sku":"AB-100","variantId":"{}"}})", kVariant));
  job = take_job(queue_inbox_dir());
  EXPECT_EQ(job["file"], own.string());
  EXPECT_EQ(job["product"]["version"], "5");
  EXPECT_EQ(job["options"]["layer"], "TarnLibrary_acme_3f2a9c1e");
  EXPECT_EQ(job["textures"], variant_textures_dir("acme", kVariant).string());

  // This id is well formed and in the catalog, but not active. "nope" below fails on its form and
  // gets a different text.
  EXPECT_EQ(failure("send_to_max", fmt::format(R"({{"brand":"acme","sku":"AB-100","variantId":"{}"}})", kInactive)),
            "Varyant güncel katalogda kullanılamıyor");
  EXPECT_EQ(failure("send_to_max", R"({"brand":"acme","sku":"AB-100","variantId":"nope"})"), "Varyant kimliği geçersiz");
}

TEST_F(SendTest, TexturesAreNamedOnlyWhenTheirFolderExists) {
  max_alive(4242);
  model("AB-100_corona_v3.max");
  // An empty folder is enough for the job to name it. The expected path is spelled out in lower
  // case, so it doesn't merely repeat what product_textures_dir returns.
  fs::create_directories(product_textures_dir("acme", "AB-100"));
  send_max(R"({"brand":"acme","sku":"AB-100"})");
  EXPECT_EQ(take_job(queue_inbox_dir())["textures"], (textures_dir() / "acme" / "ab-100").string());
}

// Several things are wrong at once in these sends, and the text that comes back shows which check
// runs first. Moving a check would change what the user is told.
TEST_F(SendTest, ChecksInTheirOrder) {
  // No host is alive and no model is cached either; the missing host is what gets reported.
  EXPECT_EQ(failure("send_to_max", R"({"brand":"acme","sku":"AB-100"})"),
            "3ds Max bulunamadı — Max'i açın ve köprünün çalıştığından emin olun");
  // A malformed batch id is reported even with no 3ds Max alive, so the arguments are checked
  // before the host.
  EXPECT_EQ(failure("send_to_max", R"({"brand":"acme","sku":"AB-100","batchId":"b"})"), "Toplu aktarım kimliği geçersiz");
  max_alive(4242);
  EXPECT_EQ(failure("send_to_max", R"({"brand":"acme","sku":"NOPE"})"), "ürün katalogda bulunamadı");
  // A brand with no local catalog gives the same text as an unknown SKU.
  EXPECT_EQ(failure("send_to_max", R"({"brand":"other","sku":"AB-100"})"), "ürün katalogda bulunamadı");
  // The text with a small "model" means that the view lists no file. The one with a capital
  // "Model" further down means that a file was listed but can't be used.
  EXPECT_EQ(failure("send_to_max", R"({"brand":"acme","sku":"AB-100"})"), "model önbellekte değil — önce indirilmesi gerekir");
  fs::path file = model("AB-100_corona_v3.max");
  // A brand missing from the brand list is noticed only after the model.
  state.brands.set({});
  EXPECT_EQ(failure("send_to_max", R"({"brand":"acme","sku":"AB-100"})"), std::string(kBrandGoneText));
  // None of the refused sends may leave a trace, neither a job file nor an entry in state.jobs.
  // The inbox may not exist yet, which is_empty would report as an error, so existence is asked
  // first.
  EXPECT_FALSE(fs::exists(queue_inbox_dir()) && !fs::is_empty(queue_inbox_dir()));
  EXPECT_TRUE(state.jobs.get().empty());
  // Something the view lists that is no regular file (as a file deleted
  // after the view listed it).
  state.brands.set({Brand{"b-acme", "acme", "Acme", std::nullopt, nullptr, "vray", "mm", "", "architect", {}}});
  // A folder under the model's own name takes the file's place: the view still lists the name, but
  // there is no file to send.
  fs::remove(file);
  fs::create_directories(file);
  EXPECT_EQ(failure("send_to_max", R"({"brand":"acme","sku":"AB-100"})"), "Model önbellekte değil — önce indirilmesi gerekir");
  // With the folder gone the view lists nothing, and the earlier text comes back.
  fs::remove(file);
  EXPECT_EQ(failure("send_to_max", R"({"brand":"acme","sku":"AB-100"})"), "model önbellekte değil — önce indirilmesi gerekir");
}

// Mended fault 4 (sending side): slugs and SKUs that are not one plain name
// never reach the file system.
TEST_F(SendTest, UnsafeSlugsAndSkusFindNothing) {
  // Both hosts are alive, so the refusals below can't come from a missing host and have to come
  // from the lookup of the product.
  max_alive(4242);
  sketchup_alive(77);
  // A readable catalog one level above the catalog folder, which a slug leading upwards might
  // otherwise reach.
  write_text(catalog_dir() / ".." / "evil.json", R"({"brand":"x","products":[]})");
  // Each pair is tried on both commands and has to get the plain "not found" text of an unknown
  // product. The arguments are printed on failure, since the loop would not tell them apart.
  for (const char* args : {R"({"brand":"../catalog/acme","sku":"AB-100"})", R"({"brand":"acme","sku":"../AB-100"})",
                           R"({"brand":"..","sku":"AB-100"})", R"({"brand":"acme","sku":"a/b"})"}) {
    EXPECT_EQ(failure("send_to_max", args), "ürün katalogda bulunamadı") << args;
    EXPECT_EQ(failure("send_to_sketchup", args), "ürün yerel katalogda bulunamadı") << args;
  }
}

// A single send may move to another open instance, but the products of a batch belong in one
// scene, so a batch is refused instead of being split.
TEST_F(SendTest, AClosedInstanceWithoutABatchGoesToTheOtherWithABatchIsRefused) {
  max_alive(5001, "2023");
  model("AB-100_corona_v3.max");
  // No status file exists for 5999, so the only living instance, 5001, gets the job.
  send_max(R"({"brand":"acme","sku":"AB-100","targetPid":5999})");
  EXPECT_EQ(take_job(queue_inbox_dir())["target_pid"], 5001);
  EXPECT_EQ(failure("send_to_max", fmt::format(R"({{"brand":"acme","sku":"AB-100","targetPid":5999,"batchId":"{}"}})", kBatch)),
            "Seçilen 3ds Max örneği artık bağlı değil; toplu aktarım başka sahneye yönlendirilmedi");
  // The same batch with a living target goes through, and the job carries the batch id.
  send_max(fmt::format(R"({{"brand":"acme","sku":"AB-100","targetPid":5001,"batchId":"{}","placement":"row"}})", kBatch));
  OJson job = take_job(queue_inbox_dir());
  EXPECT_EQ(job["batch_id"], kBatch);
  EXPECT_EQ(job["target_pid"], 5001);
}

// The SketchUp side of the checks above, with its own inbox, texts and default placement.
TEST_F(SendTest, SketchUpJobs) {
  EXPECT_EQ(failure("send_to_sketchup", R"({"brand":"acme","sku":"AB-100"})"),
            "SketchUp bulunamadı — SketchUp'ı açın ve Tarn Library eklentisinin etkin olduğundan emin olun");
  sketchup_alive(77);
  EXPECT_EQ(failure("send_to_sketchup", R"({"brand":"acme","sku":"AB-100"})"),
            "Model önbellekte değil — önce indirilmesi gerekir");
  // The file follows the SketchUp model's version 2, which counts separately from the product's 3.
  fs::path file = model("AB-100_sketchup_v2.skp");
  OJson id = ok("send_to_sketchup", R"({"brand":"acme","sku":"AB-100"})");
  OJson job = take_job(sketchup_queue_dir("inbox"));
  EXPECT_EQ(job["job_id"], id);
  EXPECT_EQ(job["host"], "sketchup");
  EXPECT_EQ(job["action"], "import");
  EXPECT_EQ(job["file"], file.string());
  EXPECT_EQ(job["target_pid"], 77);
  // Without a placement SketchUp places at the cursor, where 3ds Max takes the origin.
  EXPECT_EQ(job["options"]["place_at"], "cursor");
  // Unlike the 3ds Max job, the product part has no renderer and no units.
  EXPECT_EQ(to_text(job["product"]),
            R"({"brand":"acme","name":"Koltuk","sku":"AB-100","variant_id":null,"variant_name":null,"version":"2","width_cm":82.5})");

  ok("send_to_sketchup", R"({"brand":"acme","sku":"AB-100","placement":"row"})");
  // Callers say "row" for both hosts; the SketchUp job translates it to "side_by_side". That word
  // is for the job only, and a caller who uses it is refused.
  EXPECT_EQ(take_job(sketchup_queue_dir("inbox"))["options"]["place_at"], "side_by_side");
  EXPECT_EQ(failure("send_to_sketchup", R"({"brand":"acme","sku":"AB-100","placement":"side_by_side"})"),
            "Yerleşim seçimi geçersiz");
  // No placement is given, so the default "cursor" applies and is refused, because a batch can't
  // wait for a click for each product.
  EXPECT_EQ(failure("send_to_sketchup", fmt::format(R"({{"brand":"acme","sku":"AB-100","batchId":"{}"}})", kBatch)),
            "Toplu aktarımda imleçle yerleştirme kullanılamaz");
  // The placement is "origin" so that the cursor rule doesn't answer first. Process 78 isn't
  // alive, and the living 77 must not get the batch.
  EXPECT_EQ(failure("send_to_sketchup", fmt::format(R"({{"brand":"acme","sku":"AB-100","targetPid":78,"batchId":"{}","placement":"origin"}})", kBatch)),
            "Seçilen SketchUp penceresi artık bağlı değil; toplu aktarım başka modele yönlendirilmedi");
  EXPECT_EQ(failure("send_to_sketchup", R"({"brand":"acme","sku":"TB-1"})"), "Bu ürünün SketchUp modeli yok");
  EXPECT_EQ(failure("send_to_sketchup", R"({"brand":"acme","sku":"NOPE"})"), "ürün yerel katalogda bulunamadı");

  // A variant with its own SketchUp model is named after the variant; one
  // without uses the product's file and still carries the variant.
  fs::path own = model(fmt::format("variant_{}_sketchup_v4.skp", kVariant));
  ok("send_to_sketchup", fmt::format(R"({{"brand":"acme","sku":"AB-100","variantId":"{}"}})", kVariant));
  job = take_job(sketchup_queue_dir("inbox"));
  EXPECT_EQ(job["file"], own.string());
  EXPECT_EQ(job["product"]["version"], "4");
  // The layer has no variant part here, while a 3ds Max job for the same variant adds "_3f2a9c1e".
  EXPECT_EQ(job["options"]["layer"], "TarnLibrary_acme");
  ok("send_to_sketchup", fmt::format(R"({{"brand":"acme","sku":"AB-100","variantId":"{}"}})", kPlain));
  job = take_job(sketchup_queue_dir("inbox"));
  EXPECT_EQ(job["file"], file.string());
  EXPECT_EQ(job["product"]["variant_name"], "Ceviz");
  EXPECT_EQ(failure("send_to_sketchup", fmt::format(R"({{"brand":"acme","sku":"AB-100","variantId":"{}"}})", kInactive)),
            "Varyant güncel katalogda kullanılamıyor");
}

// ---- end to end with the simulated host ----

#ifdef TARN_FAKEHOST
TEST_F(SendTest, MaxTransferWithTheSimulatedHost) {
  // One process plays both hosts, each under its own pid. The job goes through the real folders:
  // written by the send, taken and answered by the process, read by job_status.
  FakeHostProcess host({"--max-pid", "6101", "--sketchup-pid", "6201", "--scene", "Salon"});
  ASSERT_TRUE(host.running());
  OJson status = ok("max_status");
  EXPECT_EQ(status["pid"], 6101);
  model("AB-100_corona_v3.max");
  std::string id = send_max(R"({"brand":"acme","sku":"AB-100","targetPid":6101})");
  OJson r = wait_for_result([&] { return ok("job_status", fmt::format(R"({{"jobId":"{}"}})", id)); });
  EXPECT_EQ(r["status"], "ok");
  EXPECT_EQ(r["sku"], "AB-100");
  EXPECT_EQ(r["layer"], "TarnLibrary_acme");
  // The answer is asked for a second time, and the count below is still one: an outcome is
  // recorded as an event once, however often it is polled.
  ok("job_status", fmt::format(R"({{"jobId":"{}"}})", id));
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["action"], "merge_ok");
  EXPECT_EQ(ev[0]["sku"], "AB-100");

  model("AB-100_sketchup_v2.skp");
  OJson sid = ok("send_to_sketchup", R"({"brand":"acme","sku":"AB-100","targetPid":6201,"placement":"origin"})");
  OJson s = wait_for_result([&] { return ok("job_status", fmt::format(R"({{"jobId":"{}"}})", sid.get<std::string>())); });
  EXPECT_EQ(s["status"], "ok");
  // Placed at the origin, the model waits for no click, so the job is finished when the answer
  // comes.
  EXPECT_EQ(s["awaiting_click"], false);
  ok("job_status", fmt::format(R"({{"jobId":"{}"}})", sid.get<std::string>()));
  ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1]["action"], "merge_ok");
  // Events have one field for the host's version. For SketchUp it holds the product name as well,
  // as max_version would otherwise read like a 3ds Max release.
  EXPECT_EQ(ev[1]["max_version"], "SketchUp 24.0.553");
}

// A host that answers with an error gives a failed result and an event. A host that never takes
// the job gives neither, only a pending status.
TEST_F(SendTest, FailingAndSilentHosts) {
  model("AB-100_corona_v3.max");
  {
    // The block ends this host's object before the silent one is started, so the second job isn't
    // offered to the failing host.
    FakeHostProcess host({"--max-pid", "6102", "--no-sketchup", "--fail"});
    ASSERT_TRUE(host.running());
    std::string id = send_max(R"({"brand":"acme","sku":"AB-100"})");
    OJson r = wait_for_result([&] { return ok("job_status", fmt::format(R"({{"jobId":"{}"}})", id)); });
    // The cache sends only a model that begins as one: the host's failure
    // is its own, not an unreadable file.
    EXPECT_EQ(r["error_code"], "merge_failed");
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0]["action"], "merge_fail");
    EXPECT_EQ(events()[0]["error_code"], "merge_failed");
  }
  FakeHostProcess silent({"--max-pid", "6103", "--no-sketchup", "--silent"});
  ASSERT_TRUE(silent.running());
  std::string id = send_max(R"({"brand":"acme","sku":"AB-100"})");
  // Gives the host time in which it could have taken the job; without the wait "taken" would be
  // false in any case.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(to_text(ok("job_status", fmt::format(R"({{"jobId":"{}"}})", id))), R"({"status":"pending","taken":false})");
  // Still the one event of the failing host: polling a pending job adds none.
  EXPECT_EQ(events().size(), 1u);
}

// A host that holds the job it took: the status says it is taken.
TEST_F(SendTest, AJobTheHostTookIsSaidToBeTaken) {
  model("AB-100_corona_v3.max");
  // The delay of five seconds leaves a long stretch in which the job is taken but not answered,
  // which is the state to be seen.
  FakeHostProcess slow({"--max-pid", "6104", "--no-sketchup", "--delay-ms", "5000"});
  ASSERT_TRUE(slow.running());
  std::string id = send_max(R"({"brand":"acme","sku":"AB-100"})");
  const std::string args = fmt::format(R"({{"jobId":"{}"}})", id);
  OJson r = ok("job_status", args);
  // Up to 200 polls of 50 ms, about ten seconds, ending at the first that says taken. The default
  // false covers an answer without that key.
  for (int i = 0; i < 200 && r.value("taken", false) != true; ++i) {
    std::this_thread::sleep_for(50ms);
    r = ok("job_status", args);
  }
  EXPECT_EQ(to_text(r), R"({"status":"pending","taken":true})");
}
#endif

// The cache at its limit, the oldest model sent to a 3ds Max that has not
// taken the job yet, then more downloads: the eviction used to delete that
// model. Now it passes over it (and the files of a SketchUp job being
// merged) and takes the next older ones; so do clearing, the purge of a
// synchronisation and a clean-up after a change of the cache folder. Once
// the host has answered, the files are the cache's again.
TEST_F(SendTest, FilesOfWaitingJobsStayThroughEveryCleanUp) {
  max_alive(6301);
  sketchup_alive(6302);
  // The setting is in gigabytes of 1073741824 bytes, so this makes the limit 350 bytes, small
  // enough for a few test files to pass it.
  ASSERT_TRUE(modify_settings([](Settings& s) { s.cache_limit_gb = 350.0 / 1073741824.0; }));
  int age = 1000;
  // Writes a file, notes it in the cache and sets its age, each one 100 seconds younger than the
  // last: 900 for the first, 800 for the second and so on. The time is set after the write, which
  // would otherwise leave it at the present.
  auto cached = [&](const fs::path& p, const std::string& bytes) {
    write_text(p, bytes);
    EXPECT_TRUE(note_cache_file(p));
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age -= 100));
    return p;
  };
  const fs::path sent = cached(brand_models_dir("acme") / "AB-100_corona_v3.max", max_scene(100));
  const fs::path table = cached(brand_models_dir("acme") / "TB-1_v1.max", max_scene(100));
  const fs::path texture = cached(product_textures_dir("acme", "AB-100") / "maps" / "a.jpg", "jpg");
  const fs::path skp = cached(brand_models_dir("acme") / "AB-100_sketchup_v2.skp", sketchup_model(100));
  const std::string max_id = send_max(R"({"brand":"acme","sku":"AB-100","renderer":"corona"})");
  ASSERT_FALSE(max_id.empty());
  OJson skp_id = ok("send_to_sketchup", R"({"brand":"acme","sku":"AB-100","placement":"origin"})");
  ASSERT_TRUE(skp_id.is_string());
  // SketchUp has taken its job and is merging it.
  for (const auto& e : fs::directory_iterator(sketchup_queue_dir("inbox")))
    fs::rename(e.path(), sketchup_queue_dir("processing") / e.path().filename());

  std::vector<fs::path> later;
  for (int i = 0; i < 3; ++i)
    later.push_back(cached(brand_models_dir("acme") / fmt::format("X-{}_v1.max", i), max_scene(100)));
  // By age the order is sent, table, skp, then the three later ones. The sent file is held; table
  // goes, leaving 500; skp is held; later[0] and later[1] go, leaving 400 and then 300, which is
  // under 350, so later[2] stays.
  evict_models_lru();
  // 600 bytes against 350: the held files are passed over, the next go.
  for (const auto& held : {sent, skp}) EXPECT_TRUE(fs::exists(held)) << held;
  EXPECT_FALSE(fs::exists(table));
  EXPECT_FALSE(fs::exists(later[0]));
  EXPECT_FALSE(fs::exists(later[1]));
  EXPECT_TRUE(fs::exists(later[2]));
  EXPECT_NE(today_log().find("önbellek LRU: " + sent.string() + " bekleyen bir iş tarafından kullanılıyor, silinmedi"),
            std::string::npos);

  // The clean-ups run one after another on the same files, so the held ones have to outlast all
  // four. The last moves the cache folder away and back, cleaning up in both places while the jobs
  // still name paths in the old one.
  const std::function<void()> cleanups[] = {
      [] { ASSERT_TRUE(clear_cache()); },
      [] { purge_product_cache("acme", {"AB-100"}, {}); },
      [] { purge_cache_outside("acme", {}); },
      [&] {
        ASSERT_TRUE(set_cache_dir((home() / "Yeni").string(), nullptr));
        evict_models_lru();
        ASSERT_TRUE(clear_cache());
        ASSERT_TRUE(set_cache_dir(std::nullopt, nullptr));
        evict_models_lru();
      },
  };
  // An ASSERT inside a clean-up leaves only that function, not the test. The index printed below
  // tells which clean-up lost a file.
  for (std::size_t i = 0; i < std::size(cleanups); ++i) {
    cleanups[i]();
    for (const auto& held : {sent, texture, skp}) EXPECT_TRUE(fs::exists(held)) << i << ": " << held;
  }
  EXPECT_FALSE(fs::exists(later[2]));
  // The three files are the scene, the texture in the folder the job names, and the SketchUp
  // model.
  EXPECT_NE(today_log().find("önbellek temizlendi; 3ds Max / SketchUp'ın henüz bitirmediği işlerin 3 dosyası bırakıldı"),
            std::string::npos);

  // Answered: the 3ds Max job's files go with the next clearing.
  write_text(queue_done_dir() / (max_id + ".json"), R"({"status":"ok","sku":"AB-100"})");
  // The answer in the done folder, named after the job id, releases the scene and its texture. The
  // SketchUp job still lies in processing without an answer, so its file stays.
  ASSERT_TRUE(clear_cache());
  EXPECT_FALSE(fs::exists(sent));
  EXPECT_FALSE(fs::exists(texture));
  EXPECT_TRUE(fs::exists(skp));
}

// A model deleted outside the program while its job waits: the job can no
// longer succeed, and used to stay "pending" for good. It is taken out of
// the inbox and answered as failed, in words that say why, and the log
// says so; a job its host has taken is left to the host's answer.
TEST_F(SendTest, AJobWhoseModelIsGoneIsAnsweredAsFailed) {
  max_alive(6401);
  sketchup_alive(6402);
  const fs::path max_file = model("AB-100_corona_v3.max");
  const fs::path skp_file = model("AB-100_sketchup_v2.skp");
  const std::string id = send_max(R"({"brand":"acme","sku":"AB-100","renderer":"corona"})");
  const std::string args = fmt::format(R"({{"jobId":"{}"}})", id);
  // While the file exists the job simply waits. This shows that the change below comes from the
  // deletion alone.
  EXPECT_EQ(to_text(ok("job_status", args)), R"({"status":"pending","taken":false})");

  fs::remove(max_file);
  // The poll itself finds the file missing, takes the job out of the inbox and gives the answer;
  // no host takes part.
  OJson r = ok("job_status", args);
  EXPECT_EQ(r["status"], "dropped");
  EXPECT_EQ(r["error_code"], "file_missing");
  // The SKU is still given, so the user can be told which product to send again.
  EXPECT_EQ(r["sku"], "AB-100");
  EXPECT_EQ(r["error"], "3ds Max işi almadan önce gönderilen model dosyası silinmiş (" + max_file.string() +
                            "); iş kuyruktan kaldırıldı. Ürünü yeniden aktarın, model yeniden indirilir.");
  EXPECT_TRUE(fs::is_empty(queue_inbox_dir()));
  EXPECT_NE(today_log().find("[ERROR] 3ds Max işi " + id + ": gönderilen model dosyası artık yok (" + max_file.string() +
                             "); iş yapılamaz, kuyruktan kaldırıldı"),
            std::string::npos);
  // The job file is gone by now, so the answer can't be worked out from the inbox again and has to
  // be kept.
  EXPECT_EQ(ok("job_status", args), r);  // the same answer at every later poll
  EXPECT_TRUE(events().empty());         // no merge was tried

  // SketchUp: taken by its host, the job is the host's to answer.
  const std::string taken = ok("send_to_sketchup", R"({"brand":"acme","sku":"AB-100","placement":"origin"})").get<std::string>();
  // Moving the file from inbox to processing is what a host does when it takes a job, and is what
  // "taken" is read from.
  for (const auto& e : fs::directory_iterator(sketchup_queue_dir("inbox")))
    fs::rename(e.path(), sketchup_queue_dir("processing") / e.path().filename());
  fs::remove(skp_file);
  EXPECT_EQ(to_text(ok("job_status", fmt::format(R"({{"jobId":"{}"}})", taken))), R"({"status":"pending","taken":true})");
  // Not yet taken: answered as failed.
  model("AB-100_sketchup_v2.skp");
  // A second job for the same product; the first is still in processing and must not affect how
  // this one is answered.
  const std::string waiting = ok("send_to_sketchup", R"({"brand":"acme","sku":"AB-100","placement":"origin"})").get<std::string>();
  fs::remove(skp_file);
  OJson s = ok("job_status", fmt::format(R"({{"jobId":"{}"}})", waiting));
  EXPECT_EQ(s["status"], "dropped");
  EXPECT_TRUE(s["error"].get<std::string>().starts_with("SketchUp işi almadan önce gönderilen model dosyası silinmiş"))
      << s["error"];
}
