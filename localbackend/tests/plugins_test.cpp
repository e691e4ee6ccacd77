// The plug-in catalogue of the stand-in: the catalogue reads with their row
// rules, get-plugin-url, record_plugin_event, the thumbnail route and the
// demo plug-ins.
#include <sodium.h>

#include "support.hpp"

using lbtest::json;

namespace {

// The filter on plugin_versions.status trims the embedded list and does not drop the plug-in
// itself, so one without versions still appears. nullslast is needed because PostgreSQL puts nulls
// first in descending order.
constexpr const char* kPluginsQuery =
    "/rest/v1/plugins?select=id,slug,status,plugin_versions(id,version,status,is_mandatory)"
    "&status=eq.published&plugin_versions.status=eq.published&order=published_at.desc.nullslast";

// Turns each digest byte into two lowercase digits, high half first: 0xAF gives index 10, then 15,
// and so "af". The 32 bytes become 64 characters, the form in which the tests seed sha256 and
// compare it.
std::string sha256_hex(const std::string& bytes) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// The tokens are made by b in member initialisers, so b must stay the first member. SetUp fills
// the ids, which the server assigns.
struct PluginTest : ::testing::Test {
  lbtest::Backend b;
  std::string designer = b.token_for("deniz@example.test");
  std::string admin = b.token_for("admin@example.test", "admin");
  std::string published, draft_plugin, v1, v2, draft_version;

  void SetUp() override {
    auto plugins = b.seed("plugins", json::array({json{{"slug", "old-tool"}, {"name", "Old"}, {"status", "published"},
                                                       {"published_at", "2026-01-01T00:00:00.000+00:00"}},
                                                  json{{"slug", "new-tool"}, {"name", "New"}, {"status", "published"}},
                                                  json{{"slug", "secret-tool"}, {"name", "Secret"}, {"status", "draft"}}}));
    // Seeded rows come back in the order sent, so ids are picked by position: 0 is old-tool and 2
    // the draft secret-tool.
    published = plugins[0]["id"];
    draft_plugin = plugins[2]["id"];
    // A published plug-in without a publication time (inserting it published
    // stamped one).
    b.post("/__test/update", json{{"table", "plugins"}, {"match", {{"slug", "new-tool"}}}, {"set", {{"published_at", nullptr}}}});
    const std::string package = "PK package bytes";
    // One package is stored, under the path of version 1.0.0. Version 1.1.0 names a file that does
    // not exist, for the case of a published version without a package.
    ASSERT_EQ(b.call("POST", "/__test/object?bucket=plugins&key=old-tool/1.0.0.zip", "", package).status, 201);
    // The four versions cover the visibility cases: two published, one draft under a published
    // plug-in, and one published under a draft plug-in, which has to be hidden because of its
    // parent.
    auto versions = b.seed(
        "plugin_versions",
        json::array({json{{"plugin_id", published}, {"version", "1.0.0"}, {"status", "published"}, {"sha256", sha256_hex(package)},
                          {"package_size", package.size()}, {"package_path", "old-tool/1.0.0.zip"},
                          {"manifest", {{"entry", {"a.ms"}}}}, {"max_min", 2022}, {"max_max", 2026}},
                     json{{"plugin_id", published}, {"version", "1.1.0"}, {"status", "published"}, {"is_mandatory", true},
                          {"sha256", sha256_hex(package)}, {"package_size", 1}, {"package_path", "old-tool/missing.zip"}},
                     json{{"plugin_id", published}, {"version", "2.0.0"}, {"status", "draft"}, {"sha256", "x"},
                          {"package_path", "old-tool/1.0.0.zip"}},
                     json{{"plugin_id", draft_plugin}, {"version", "1.0.0"}, {"status", "published"}, {"sha256", "x"},
                          {"package_path", "old-tool/1.0.0.zip"}}}));
    v1 = versions[0]["id"];
    v2 = versions[1]["id"];
    draft_version = versions[2]["id"];
    // Two shelves, one of them inactive, so that the filter on is_active has something to leave
    // out.
    auto collections = b.seed("plugin_collections", json::array({json{{"title", "Vitrin"}, {"sort_order", 2}},
                                                                 json{{"title", "Eski"}, {"is_active", false}}}));
    b.seed("plugin_collection_items", json{{"collection_id", collections[0]["id"]}, {"plugin_id", published}, {"sort_order", 1}});
  }
};

TEST_F(PluginTest, DesignersReadPublishedRowsOnlyAdministratorsAll) {
  auto rows = b.get(kPluginsQuery, designer);
  ASSERT_EQ(rows.status, 200) << rows.raw;
  ASSERT_EQ(rows.body.size(), 2u);
  // Newest published first; a plug-in never published sorts last.
  EXPECT_EQ(rows.body[0]["slug"], "old-tool");
  EXPECT_EQ(rows.body[1]["slug"], "new-tool");
  // Versions 1.0.0 and 1.1.0 remain and the draft 2.0.0 is trimmed.
  EXPECT_EQ(rows.body[0]["plugin_versions"].size(), 2u);
  EXPECT_EQ(rows.body[1]["plugin_versions"], json::array());
  // Without the filters a designer still sees no draft, not even directly.
  EXPECT_EQ(b.get("/rest/v1/plugins?select=slug&slug=eq.secret-tool", designer).body, json::array());
  EXPECT_EQ(b.get("/rest/v1/plugin_versions?select=id&id=eq." + draft_version, designer).body, json::array());
  // This version is itself published; the draft state of its plug-in is what hides it.
  EXPECT_EQ(b.get("/rest/v1/plugin_versions?select=version&plugin_id=eq." + draft_plugin, designer).body, json::array());
  EXPECT_EQ(b.get("/rest/v1/plugins?select=slug", "").body, json::array());
  EXPECT_EQ(b.get("/rest/v1/plugins?select=slug", admin).body.size(), 3u);
  EXPECT_EQ(b.get("/rest/v1/plugin_versions?select=id", admin).body.size(), 4u);
  // Designers cannot write.
  EXPECT_EQ(b.patch("/rest/v1/plugins?id=eq." + published, json{{"name", "x"}}, designer).status, 204);
  EXPECT_EQ(b.get("/rest/v1/plugins?select=name&id=eq." + published, admin).body[0]["name"], "Old");

  auto shelves = b.get(
      "/rest/v1/plugin_collections?select=id,title,subtitle,sort_order,plugin_collection_items(plugin_id,sort_order)"
      "&is_active=eq.true&order=sort_order.asc",
      designer);
  ASSERT_EQ(shelves.status, 200) << shelves.raw;
  // One shelf remains of two, since the other was seeded with is_active false.
  ASSERT_EQ(shelves.body.size(), 1u);
  EXPECT_EQ(shelves.body[0]["title"], "Vitrin");
  EXPECT_EQ(shelves.body[0]["plugin_collection_items"], json::array({json{{"plugin_id", published}, {"sort_order", 1}}}));
}

TEST_F(PluginTest, BecomingPublishedStampsThePublicationTime) {
  // Reads as the administrator because drafts are among the rows asked for, and a designer would
  // get an empty list with no body[0].
  auto stamp = [&](const std::string& table, const std::string& id) {
    return b.get("/rest/v1/" + table + "?select=published_at&id=eq." + id, admin).body[0]["published_at"];
  };
  // Inserted published without a time: stamped; with one: kept; a draft: none.
  auto rows = b.seed("plugins", json::array({json{{"slug", "fresh-tool"}, {"name", "F"}, {"status", "published"}}}));
  EXPECT_TRUE(stamp("plugins", rows[0]["id"]).is_string());
  EXPECT_EQ(stamp("plugins", published), "2026-01-01T00:00:00.000+00:00");
  EXPECT_TRUE(stamp("plugin_versions", draft_version).is_null());

  // A change to published stamps, also after a withdrawal; other changes do not.
  auto patched = b.patch("/rest/v1/plugin_versions?id=eq." + draft_version, json{{"status", "published"}}, admin,
                         {{"Prefer", "return=representation"}});
  ASSERT_EQ(patched.status, 200) << patched.raw;
  const json first = patched.body[0]["published_at"];
  ASSERT_TRUE(first.is_string()) << patched.raw;
  b.patch("/rest/v1/plugin_versions?id=eq." + draft_version, json{{"is_mandatory", true}}, admin);
  // Setting is_mandatory on a version that is already published must leave the time alone: the
  // change to published stamps, not any write to a published row.
  EXPECT_EQ(stamp("plugin_versions", draft_version), first);
  b.patch("/rest/v1/plugin_versions?id=eq." + draft_version, json{{"status", "yanked"}}, admin);
  b.patch("/rest/v1/plugin_versions?id=eq." + draft_version, json{{"status", "published"}}, admin);
  // Withdrawn and published again, the version gets a new time. Strictly greater, compared as
  // text, rules out that the first stamp was kept.
  EXPECT_GT(stamp("plugin_versions", draft_version).get<std::string>(), first.get<std::string>());
}

TEST_F(PluginTest, PackageLinkForPublishedVersions) {
  auto link = b.post("/functions/v1/get-plugin-url", json{{"version_id", v1}}, designer);
  ASSERT_EQ(link.status, 200) << link.raw;
  EXPECT_EQ(link.body["sha256"], sha256_hex("PK package bytes"));
  // The text "PK package bytes" is 16 bytes long, and SetUp stored that length as package_size.
  EXPECT_EQ(link.body["size"], 16);
  EXPECT_EQ(link.body["version"], "1.0.0");
  EXPECT_EQ(link.body["manifest"], json({{"entry", {"a.ms"}}}));
  EXPECT_EQ(link.body["max_min"], 2022);
  EXPECT_EQ(link.body["plugin"], json({{"id", published}, {"name", "Old"}, {"slug", "old-tool"}}));
  // Fetched by its address alone, without a token, and compared with the bytes that SetUp stored.
  EXPECT_EQ(b.fetch(link.body["url"]).raw, "PK package bytes");
  // The bucket itself is private.
  EXPECT_NE(b.fetch(b.url() + "/storage/v1/object/public/plugins/old-tool/1.0.0.zip").status, 200);

  // A draft gets the same 404 as an id that does not exist, so the answer does not tell a designer
  // that the draft is there.
  EXPECT_EQ(b.post("/functions/v1/get-plugin-url", json{{"version_id", draft_version}}, designer).status, 404);
  EXPECT_EQ(b.post("/functions/v1/get-plugin-url", json{{"version_id", v2}}, designer).status, 404);  // no package stored
  EXPECT_EQ(b.post("/functions/v1/get-plugin-url", json{{"version_id", "7b0c5f7e-0000-4000-8000-000000000000"}}, designer).status,
            404);
  EXPECT_EQ(b.post("/functions/v1/get-plugin-url", json{{"version_id", v1}}, "").status, 401);
  // The draft's package_path points at the stored 1.0.0 file, so the administrator's request can
  // succeed; the 404 above was due to the caller, not to a missing package.
  EXPECT_EQ(b.post("/functions/v1/get-plugin-url", json{{"version_id", draft_version}}, admin).status, 200);
}

TEST_F(PluginTest, UsageEventsAreStored) {
  // The later calls reuse this body with p_event changed, so a different answer cannot come from
  // the other arguments.
  json body{{"p_app_version", "0.1.9"}, {"p_event", "install"}, {"p_max_versions", {2024, 2025}}, {"p_version_id", v1}};
  auto r = b.post("/rest/v1/rpc/record_plugin_event", body, designer);
  ASSERT_TRUE(r.status >= 200 && r.status < 300) << r.raw;
  auto rows = b.post("/__test/select", json{{"table", "plugin_events"}}).body;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["event"], "install");
  EXPECT_EQ(rows[0]["version_id"], v1);
  EXPECT_EQ(rows[0]["max_versions"], json::array({2024, 2025}));
  EXPECT_EQ(rows[0]["app_version"], "0.1.9");

  // An event name outside the accepted set is a bad request, although everything else in the body
  // was accepted before.
  body["p_event"] = "delete";
  EXPECT_EQ(b.post("/rest/v1/rpc/record_plugin_event", body, designer).status, 400);
  body["p_event"] = "uninstall";
  EXPECT_EQ(b.post("/rest/v1/rpc/record_plugin_event", body, "").status, 401);
  // Designers never read the events.
  EXPECT_EQ(b.get("/rest/v1/plugin_events?select=id", designer).body, json::array());
}

TEST_F(PluginTest, VideoThumbnailsAndTheirMissingLargeVariant) {
  auto hq = b.fetch(b.url() + "/vi/Tarn0Demo01/hqdefault.jpg");
  ASSERT_EQ(hq.status, 200);
  // A PNG file starts with one non-letter byte followed by the letters PNG, hence the offset of 1.
  // The image is a PNG even though the address ends in .jpg.
  EXPECT_EQ(hq.raw.substr(1, 3), "PNG");
  EXPECT_EQ(b.fetch(b.url() + "/vi/short/hqdefault.jpg").status, 404);
  // The fault is set for one request: the first fetch of the large picture meets it and gets 404,
  // the second gets the image. A client's fall-back to the smaller picture can be tried this way.
  b.post("/__test/faults", json{{"path", "/vi/Tarn0Demo01/maxresdefault.jpg"}, {"status", 404}, {"count", 1}});
  EXPECT_EQ(b.fetch(b.url() + "/vi/Tarn0Demo01/maxresdefault.jpg").status, 404);
  EXPECT_EQ(b.fetch(b.url() + "/vi/Tarn0Demo01/maxresdefault.jpg").status, 200);
}

TEST(PluginDemo, DemoPluginsAreInstallable) {
  // Uses a backend of its own with the demo data switched on, so that PluginTest's seeded rows do
  // not enter the counts.
  localbackend::Options o;
  o.seed_demo = true;
  lbtest::Backend b(o);
  const std::string deniz = b.token_for("deniz@tarn.local");
  auto rows = b.get("/rest/v1/plugins?select=slug,icon_path,screenshots,video_url,publisher_kind,"
                    "plugin_versions(id,version,status,is_mandatory)&status=eq.published&plugin_versions.status=eq.published",
                    deniz);
  ASSERT_EQ(rows.status, 200) << rows.raw;
  ASSERT_EQ(rows.body.size(), 3u);
  // Counted across the whole loop: with_video per plug-in, mandatory per version. A bool adds 0 or
  // 1.
  int mandatory = 0, with_video = 0;
  for (const auto& p : rows.body) {
    // This kind of publisher must have a null icon_path. The others are expected to have a string,
    // which get needs, and the file must be readable in the public bucket without a token.
    if (p["publisher_kind"] == "brivanelle") EXPECT_TRUE(p["icon_path"].is_null());
    else EXPECT_EQ(b.fetch(b.url() + "/storage/v1/object/public/plugin-media/" + p["icon_path"].get<std::string>()).status, 200);
    with_video += p["video_url"].is_string();
    for (const auto& v : p["plugin_versions"]) {
      mandatory += v["is_mandatory"].get<bool>();
      // Every demo version has to be installable: the link must be granted, the file must start
      // like a zip archive, and hash and size are worked out from the downloaded bytes instead of
      // being taken from the row.
      auto link = b.post("/functions/v1/get-plugin-url", json{{"version_id", v["id"]}}, deniz);
      ASSERT_EQ(link.status, 200) << link.raw;
      auto package = b.fetch(link.body["url"]);
      EXPECT_EQ(package.raw.substr(0, 2), "PK");
      EXPECT_EQ(sha256_hex(package.raw), link.body["sha256"]);
      EXPECT_EQ(package.raw.size(), link.body["size"].get<std::size_t>());
    }
  }
  // Exactly one mandatory version and one video, so the demo data shows both the special case and
  // the ordinary one.
  EXPECT_EQ(mandatory, 1);
  EXPECT_EQ(with_video, 1);
  EXPECT_EQ(b.get("/rest/v1/plugin_collections?select=title,plugin_collection_items(plugin_id)", deniz).body.size(), 1u);
}

}  // namespace
