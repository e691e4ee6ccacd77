/*
 * Exercises the routes under /functions/v1 over HTTP: file addresses, upload plans, update checks
 * and usage events. Tests store objects or seed rows through the /__test routes, call a function
 * with a designer's or administrator's token, then follow the returned address or read the stored
 * rows to see the effect. The fixture shrinks the part size to four bytes, so uploads of a few
 * bytes already split into parts. A multipart upload has a fixed order: init yields addresses and
 * an uploadId, each part is put and its ETag kept, and complete or abort ends it.
 */
#include "support.hpp"

using lbtest::json;

namespace {

// Takes base by value, so the caller's object stays as it was. Keys in extra replace equal keys in
// base: with(abort, {action: complete, parts: []}) keeps bucket, key and uploadId and swaps the
// action.
json with(json base, const json& extra) {
  base.update(extra);
  return base;
}

struct FunctionTest : ::testing::Test {
  lbtest::Backend b{options()};
  lbtest::Catalogue c = lbtest::make_catalogue(b);
  // Static because it runs while b, the first member, is being initialised, before the rest of the
  // fixture exists.
  static localbackend::Options options() {
    localbackend::Options o;
    o.part_size = 4;
    return o;
  }
  void put_object(const std::string& bucket, const std::string& key, const std::string& bytes) {
    // A failed ASSERT leaves this helper but not the test that called it. The key is encoded
    // because it travels in the query string and contains slashes.
    ASSERT_EQ(b.call("POST", "/__test/object?bucket=" + bucket + "&key=" + lbtest::urlencode(key), "", bytes).status, 201);
  }
  lbtest::Reply file_url(const json& body, const std::string& token) {
    return b.post("/functions/v1/get-file-url", body, token);
  }
  lbtest::Reply upload(const json& body, const std::string& token) {
    return b.post("/functions/v1/create-upload", body, token);
  }
};

TEST_F(FunctionTest, FileAddressesOnlyForBrandsTheCallerMayUse) {
  // Each object has its own content, so the bytes fetched later tell which file an address leads
  // to.
  put_object("models", "m/AL-1_corona.max", "corona model");
  put_object("models", "m/AL-1.skp", "sketchup model");
  put_object("models", "m/AL-1.max", "plain model");
  put_object("images", "i/AL-1_1.webp", "image");
  put_object("textures", "tex/AL-1/wood.png", "wood");
  put_object("textures", "tex/AL-1/maps/fabric.png", "fabric");
  put_object("thumbs", "t/BE-1.webp", "beta thumb");

  auto corona = file_url(json{{"index", 0}, {"kind", "model"}, {"renderer", "corona"}, {"sku", "AL-1"}, {"variant_id", nullptr}}, c.designer);
  ASSERT_EQ(corona.status, 200) << corona.raw;
  EXPECT_EQ(corona.body["renderer"], "corona");
  EXPECT_EQ(b.fetch(corona.body["url"]).raw, "corona model");
  // A renderer without a model of its own gets 404; the plain m/AL-1.max is not handed out in its
  // place.
  EXPECT_EQ(file_url(json{{"kind", "model"}, {"renderer", "vray"}, {"sku", "AL-1"}}, c.designer).status, 404);
  // A null renderer asks for the plain model, so the corona file must not be picked.
  EXPECT_EQ(b.fetch(file_url(json{{"kind", "model"}, {"sku", "AL-1"}, {"renderer", nullptr}}, c.designer).body["url"]).raw,
            "plain model");

  auto skp = file_url(json{{"host", "sketchup"}, {"kind", "model"}, {"sku", "AL-1"}, {"variant_id", c.alpha_variant}}, c.designer);
  ASSERT_EQ(skp.status, 200) << skp.raw;
  EXPECT_EQ(skp.body["host"], "sketchup");
  EXPECT_EQ(skp.body["version"], "3");  // the variant has none: the product's

  EXPECT_EQ(b.fetch(file_url(json{{"index", 0}, {"kind", "image"}, {"sku", "AL-1"}}, c.designer).body["url"]).raw, "image");
  // One image is stored and index 0 finds it; index 3 lies past the end and is a 404, not a
  // malformed request.
  EXPECT_EQ(file_url(json{{"index", 3}, {"kind", "image"}, {"sku", "AL-1"}}, c.designer).status, 404);

  auto tex = file_url(json{{"kind", "textures"}, {"sku", "AL-1"}, {"variant_id", nullptr}}, c.designer);
  ASSERT_EQ(tex.status, 200);
  // Paths are relative to the product's texture folder and come sorted: tex/AL-1/maps/fabric.png
  // becomes maps/fabric.png and stands before wood.png.
  ASSERT_EQ(tex.body["files"].size(), 2u);
  EXPECT_EQ(tex.body["files"][0]["path"], "maps/fabric.png");
  EXPECT_EQ(b.fetch(tex.body["files"][1]["url"]).raw, "wood");
  EXPECT_FALSE(tex.body.contains("texture_version"));

  // A variant with textures of its own names its texture set.
  b.post("/__test/update", json{{"table", "product_variants"}, {"match", {{"id", c.alpha_variant}}},
                                {"set", {{"texture_path", "alpha/variants/v/textures/v7/"}}}});
  put_object("textures", "alpha/variants/v/textures/v7/f.png", "variant fabric");
  auto vtex = file_url(json{{"kind", "textures"}, {"sku", "AL-1"}, {"variant_id", c.alpha_variant}}, c.designer);
  // The version is the last folder of texture_path: alpha/variants/v/textures/v7/ gives v7, and
  // file paths start after that folder.
  EXPECT_EQ(vtex.body["texture_version"], "v7");
  EXPECT_EQ(vtex.body["files"][0]["path"], "f.png");

  // Another brand's product does not exist for her; the administrator gets it.
  EXPECT_EQ(file_url(json{{"kind", "thumb"}, {"sku", "BE-1"}, {"index", 0}}, c.designer).status, 404);
  EXPECT_EQ(file_url(json{{"kind", "thumb"}, {"sku", "BE-1"}, {"index", 0}}, c.admin).status, 200);
  EXPECT_EQ(file_url(json{{"kind", "thumb"}, {"sku", "AL-1"}, {"index", 0}}, "").status, 401);
  // Without a sku the request itself is malformed, hence 400 where an unreachable product gives
  // 404.
  EXPECT_EQ(file_url(json{{"kind", "thumb"}}, c.designer).status, 400);
}

TEST_F(FunctionTest, UploadPlansSingleAndMultipart) {
  EXPECT_EQ(upload(json{{"action", "probe"}}, c.designer).status, 403);
  EXPECT_EQ(upload(json{{"action", "probe"}}, c.admin).status, 200);

  // Three bytes fit into one part of four, so the plan is a single address instead of a list of
  // parts.
  auto single = upload(json{{"action", "init"}, {"bucket", "models"}, {"key", "s/one.max"}, {"size", 3}}, c.admin);
  ASSERT_EQ(single.status, 200) << single.raw;
  EXPECT_EQ(single.body["mode"], "single");
  httplib::Client cli(b.url());
  // The client is already bound to the server, so it needs the path and query alone. No token goes
  // along: the signed address is what admits the write.
  ASSERT_EQ(cli.Put(lbtest::path_of(single.body["url"]), "abc", "application/octet-stream")->status, 200);
  EXPECT_EQ(b.get("/storage/v1/object/models/s/one.max", c.admin).raw, "abc");

  const std::string bytes = "0123456789";
  auto plan = upload(json{{"action", "init"}, {"bucket", "models"}, {"key", "s/big.max"}, {"size", bytes.size()}}, c.admin);
  ASSERT_EQ(plan.status, 200) << plan.raw;
  // Ten bytes in parts of four make three parts of 4, 4 and 2 bytes, hence three addresses.
  EXPECT_EQ(plan.body["partSize"], 4);
  ASSERT_EQ(plan.body["urls"].size(), 3u);
  json parts = json::array();
  for (size_t i = 0; i < 3; ++i) {
    // substr stops at the end of the string, so the pieces are 0123, 4567 and 89.
    auto r = cli.Put(lbtest::path_of(plan.body["urls"][i]), bytes.substr(i * 4, 4), "application/octet-stream");
    ASSERT_EQ(r->status, 200);
    ASSERT_TRUE(r->has_header("ETag"));
    // Part numbers start at 1 while the address list starts at 0. The ETag is kept exactly as
    // sent, quotes included, because complete compares it.
    parts.push_back(json{{"partNumber", i + 1}, {"etag", r->get_header_value("ETag")}});
  }
  // A part address is good for its own part only.
  EXPECT_EQ(cli.Put(lbtest::path_of(plan.body["urls"][0]).replace(lbtest::path_of(plan.body["urls"][0]).find("/1?"), 3, "/2?"),
                    "xxxx", "application/octet-stream")->status, 403);
  // Just the second part's tag is falsified, so one mismatch has to be enough to refuse the whole
  // assembly.
  json bad = parts;
  bad[1]["etag"] = "\"0000\"";
  json base{{"action", "complete"}, {"bucket", "models"}, {"key", "s/big.max"}, {"uploadId", plan.body["uploadId"]}};
  EXPECT_EQ(upload(with(base, json{{"parts", bad}}), c.admin).status, 400);
  EXPECT_EQ(b.get("/storage/v1/object/models/s/big.max", c.admin).status, 404) << "a refused assembly stores nothing";
  // The same uploadId completes after the refusal above: a failed complete must leave the upload
  // and its parts in place for another try.
  auto done = upload(with(base, json{{"parts", parts}}), c.admin);
  ASSERT_EQ(done.status, 200) << done.raw;
  EXPECT_EQ(b.get("/storage/v1/object/models/s/big.max", c.admin).raw, bytes);

  // Nine bytes exceed one part, so this init opens a multipart upload and returns the uploadId
  // that abort needs.
  auto again = upload(json{{"action", "init"}, {"bucket", "models"}, {"key", "s/gone.max"}, {"size", 9}}, c.admin);
  json abort{{"action", "abort"}, {"bucket", "models"}, {"key", "s/gone.max"}, {"uploadId", again.body["uploadId"]}};
  EXPECT_EQ(upload(abort, c.admin).status, 200);
  // After the abort the uploadId is gone, so completing it is a 404 and not a complaint about the
  // empty parts list.
  EXPECT_EQ(upload(with(abort, json{{"action", "complete"}, {"parts", json::array()}}), c.admin).status, 404);
  // A key that climbs out of its bucket and a bucket that does not exist are both refused at init,
  // before an address is issued.
  EXPECT_EQ(upload(json{{"action", "init"}, {"bucket", "models"}, {"key", "../x"}, {"size", 1}}, c.admin).status, 400);
  EXPECT_EQ(upload(json{{"action", "init"}, {"bucket", "nope"}, {"key", "x"}, {"size", 1}}, c.admin).status, 400);
}

TEST(FunctionOptions, ProbeWithoutMultipartAnswers409) {
  // Builds its own backend because the fixture's options leave multipart as it is by default. The
  // probe is sent as an administrator, since other callers get 403 first.
  localbackend::Options o;
  o.multipart = false;
  lbtest::Backend b(o);
  std::string admin = b.token_for("a@example.test", "admin");
  EXPECT_EQ(b.post("/functions/v1/create-upload", json{{"action", "probe"}}, admin).status, 409);
}

TEST_F(FunctionTest, UpdateCheckAnswersOnlyAStagedNewerRelease) {
  const std::string path = "/functions/v1/check-update?platform=windows-x86_64&current=0.1.9";
  // Nothing is staged yet, so there is no update to offer and the answer is an empty 204.
  EXPECT_EQ(b.get(path).status, 204);
  EXPECT_EQ(b.get(path, "", {{"apikey", "wrong"}}).status, 401);
  // 0.1.10 is newer than 0.1.9 only if the parts are compared as numbers; as text it would sort
  // before it. The older 0.1.8 is staged beside it and must not be offered.
  b.seed("app_releases", json::array({json{{"version", "0.1.10"}, {"url", "http://127.0.0.1/setup.exe"}, {"signature", "sig"},
                                           {"notes", "Düzeltmeler"}, {"pub_date", "2026-10-01T10:00:00Z"}},
                                      json{{"version", "0.1.8"}, {"url", "http://127.0.0.1/old.exe"}, {"signature", "old"}}}));
  auto r = b.get(path);
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["version"], "0.1.10");
  // The seeded release does not set is_mandatory, so this checks the value used when it is left
  // out.
  EXPECT_EQ(r.body["is_mandatory"], false);
  EXPECT_EQ(r.body["notes"], "Düzeltmeler");
  // A client already on the newest release gets 204, and so does one on a platform that has no
  // release, even when its version is older.
  EXPECT_EQ(b.get("/functions/v1/check-update?platform=windows-x86_64&current=0.1.10").status, 204);
  EXPECT_EQ(b.get("/functions/v1/check-update?platform=linux-x86_64&current=0.1.9").status, 204);
}

TEST_F(FunctionTest, UsageEventsAreStored) {
  // The first event carries explicit nulls and the second nothing but its action; both forms must
  // be stored.
  json events = json::array({json{{"action", "preview"}, {"app_version", "0.1.9"}, {"created_at", "2026-10-01T10:00:00Z"},
                                  {"error_code", nullptr}, {"max_version", nullptr}, {"sku", "AL-1"}},
                             json{{"action", "sync"}}});
  EXPECT_EQ(b.post("/functions/v1/log-event", json{{"events", events}}, "").status, 401);
  auto r = b.post("/functions/v1/log-event", json{{"events", events}}, c.designer);
  ASSERT_EQ(r.status, 200) << r.raw;
  json rows = b.post("/__test/select", json{{"table", "usage_events"}}).body;
  // Two rows, not four: the post refused with 401 above stored nothing.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["action"], "preview");
  EXPECT_EQ(rows[0]["sku"], "AL-1");
  EXPECT_EQ(b.post("/functions/v1/log-event", json{{"events", "no"}}, c.designer).status, 400);
  EXPECT_EQ(b.post("/functions/v1/no-such-function", json::object(), c.designer).status, 404);
}

}  // namespace
