#include "support.hpp"

#include <fstream>

using lbtest::json;

namespace {

std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7) % 26);
  return s;
}

localbackend::Options small_limit() {
  localbackend::Options o;
  o.upload_limit = 1000;
  return o;
}

struct StorageTest : ::testing::Test {
  lbtest::Backend b{small_limit()};
  lbtest::Catalogue c = lbtest::make_catalogue(b);
  void put_object(const std::string& bucket, const std::string& key, const std::string& bytes) {
    ASSERT_EQ(b.call("POST", "/__test/object?bucket=" + bucket + "&key=" + lbtest::urlencode(key), "", bytes).status, 201);
  }
  std::string thumb_url() {
    auto r = b.post("/functions/v1/get-file-url", json{{"sku", "AL-1"}, {"kind", "thumb"}, {"index", 0}, {"variant_id", nullptr}},
                    c.designer);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body.value("url", "");
  }
};

TEST_F(StorageTest, UploadsFollowBucketRulesAndLimits) {
  const std::string path = "/storage/v1/object/models/alpha/AL-1/a.max";
  httplib::Headers upsert{{"x-upsert", "true"}};
  EXPECT_EQ(b.call("POST", path, c.designer, "model").status, 403);
  EXPECT_EQ(b.call("POST", path, "", "model").status, 403);  // anonymous: the bucket rules refuse it
  auto first = b.call("POST", path, c.admin, "model-1");
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.body["Key"], "models/alpha/AL-1/a.max");
  EXPECT_EQ(b.call("POST", path, c.admin, "model-2").status, 409);
  EXPECT_EQ(b.call("POST", path, c.admin, "model-2", upsert).status, 200);
  EXPECT_EQ(b.get(path, c.admin).raw, "model-2");
  EXPECT_EQ(b.get("/storage/v1/object/authenticated/models/alpha/AL-1/a.max", c.admin).raw, "model-2");
  EXPECT_EQ(b.get(path, c.designer).status, 404);  // private catalogue files go out only by signed address

  auto big = b.call("POST", "/storage/v1/object/models/big.max", c.admin, pattern(1001), upsert);
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body["statusCode"], "413");
  EXPECT_EQ(b.call("POST", "/storage/v1/object/models/edge.max", c.admin, pattern(1000), upsert).status, 200);
  EXPECT_EQ(b.get("/storage/v1/object/models/big.max", c.admin).status, 404);

  struct Bad {
    const char* name;
    std::string path;
    int status;
  } bad[] = {
      {"parent segment", "/storage/v1/object/models/a/../../keys.json", 400},
      {"encoded parent segment", "/storage/v1/object/models/a/%2e%2e/%2e%2e/keys.json", 400},
      {"empty segment", "/storage/v1/object/models/a//b.max", 400},
      {"unknown bucket", "/storage/v1/object/secrets/a.max", 404},
  };
  for (const auto& x : bad) EXPECT_EQ(b.call("POST", x.path, c.admin, "x", upsert).status, x.status) << x.name;
  EXPECT_TRUE(std::filesystem::exists(b.dir() / "keys.json"));

  // Per-user folders: one's own, not another's.
  const std::string me = b.get("/rest/v1/profiles?select=id", c.designer).body[0]["id"];
  EXPECT_EQ(b.call("POST", "/storage/v1/object/office-logos/" + me + "/logo.png", c.designer, "png", upsert).status, 200);
  EXPECT_EQ(b.get("/storage/v1/object/authenticated/office-logos/" + me + "/logo.png", c.designer).raw, "png");
  EXPECT_EQ(b.call("POST", "/storage/v1/object/office-logos/someone-else/logo.png", c.designer, "png", upsert).status, 403);
}

TEST_F(StorageTest, PublicBucketsNeedNoHeaders) {
  put_object("collection-heroes", "alpha/hero.webp", "hero");
  put_object("models", "m/AL-1.max", "secret model");
  EXPECT_EQ(b.fetch(b.url() + "/storage/v1/object/public/collection-heroes/alpha/hero.webp").raw, "hero");
  EXPECT_EQ(b.fetch(b.url() + "/storage/v1/object/public/models/m/AL-1.max").status, 400);
  EXPECT_EQ(b.fetch(b.url() + "/storage/v1/object/public/collection-heroes/alpha/none.webp").status, 404);
}

TEST_F(StorageTest, SignedAddressesServeRangesAndRefuseTampering) {
  const std::string body = pattern(1000);
  put_object("thumbs", "t/AL-1.webp", body);
  const std::string url = thumb_url();
  auto full = b.fetch(url);
  ASSERT_EQ(full.status, 200);
  EXPECT_EQ(full.raw, body);

  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string bytes;
  } cases[] = {
      {"bytes=990-", 206, "bytes 990-999/1000", body.substr(990)},
      {"bytes=0-9", 206, "bytes 0-9/1000", body.substr(0, 10)},
      {"bytes=995-5000", 206, "bytes 995-999/1000", body.substr(995)},
      {"bytes=-5", 206, "bytes 995-999/1000", body.substr(995)},
      {"bytes=1000-", 416, "bytes */1000", ""},
      {"bytes=5000-", 416, "bytes */1000", ""},
  };
  for (const auto& cs : cases) {
    auto r = b.fetch(url, {{"Range", cs.range}});
    EXPECT_EQ(r.status, cs.status) << cs.range;
    EXPECT_EQ(r.header("Content-Range"), cs.content_range) << cs.range;
    if (cs.status == 206) {
      EXPECT_EQ(r.raw, cs.bytes) << cs.range;
    }
  }
  std::string tampered = url;
  tampered.replace(tampered.find("thumbs/t/AL-1"), 13, "thumbs/t/AL-2");
  EXPECT_EQ(b.fetch(tampered).status, 400);
  EXPECT_EQ(b.fetch(url.substr(0, url.size() - 2)).status, 400);
}

TEST(StorageExpiry, SignedAddressesExpire) {
  localbackend::Options o;
  o.signed_url_ttl = -1;
  lbtest::Backend b(o);
  auto c = lbtest::make_catalogue(b);
  b.call("POST", "/__test/object?bucket=thumbs&key=t/AL-1.webp", "", "x");
  auto r = b.post("/functions/v1/get-file-url", json{{"sku", "AL-1"}, {"kind", "thumb"}, {"index", 0}}, c.designer);
  ASSERT_EQ(r.status, 200);
  auto expired = b.fetch(r.body["url"]);
  EXPECT_EQ(expired.status, 400);
  EXPECT_EQ(expired.body["error"], "InvalidJWT");
}

TEST_F(StorageTest, CutTransferCanBeResumed) {
  const std::string body = pattern(5000);
  put_object("thumbs", "t/AL-1.webp", body);
  const std::string url = thumb_url();
  const std::string path = lbtest::path_of(url);
  ASSERT_EQ(b.post("/__test/faults", json{{"path", path.substr(0, path.find('?'))}, {"cut_after", 1200}}).status, 201);

  httplib::Client cli(b.url());
  std::string got;
  auto first = cli.Get(path, [&](const char* data, size_t n) {
    got.append(data, n);
    return true;
  });
  EXPECT_FALSE(first);  // the connection dropped mid-body
  EXPECT_EQ(got, body.substr(0, got.size()));
  EXPECT_LE(got.size(), 1200u);
  ASSERT_LT(got.size(), body.size());

  auto rest = b.fetch(url, {{"Range", "bytes=" + std::to_string(got.size()) + "-"}});
  ASSERT_EQ(rest.status, 206);
  EXPECT_EQ(got + rest.raw, body);
  json counts = b.get("/__test/requests").body;
  EXPECT_EQ(counts.value("GET " + path.substr(0, path.find('?')), 0), 2) << counts.dump();
}

}  // namespace
