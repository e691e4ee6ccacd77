// plugins_catalog through the dispatcher against the stand-in: the online
// answer and its offline copy, the forced refresh after a 401, the copy's
// edge cases, and what a designer may see.
#include "plugins/catalog.hpp"

#include "support/plugin_harness.hpp"

using namespace tarn;
using namespace tarn::testing;

// Each test here begins signed in as the designer, so the requests carry that role's token and the
// drafts checked below are hidden from an ordinary user, not from a missing login.
class PluginCatalog : public PluginBackend {
 protected:
  void SetUp() override {
    PluginBackend::SetUp();
    // A fatal assertion inside the base SetUp leaves that function but not this one. Without this
    // check the sign-in would go on against a backend that never came up.
    if (HasFatalFailure()) return;
    sign_in_as(designer());
  }
};

TEST_F(PluginCatalog, OnlineAnswerIsStoredAndDraftsStayHidden) {
  auto r = call("plugins_catalog");
  ASSERT_TRUE(r.ok) << r.text;
  // The full key list also shows that an online answer has no "error" key; the fallback adds that
  // key when it answers from the copy.
  EXPECT_EQ(keys_of(r.value), (std::vector<std::string>{"collections", "fetched_at", "offline", "plugins"}));
  EXPECT_EQ(r.value["offline"], false);
  ASSERT_EQ(r.value["plugins"].size(), 1u);  // the draft plug-in is not listed
  const auto& plugin = r.value["plugins"][0];
  EXPECT_EQ(plugin["slug"], "acme-tool");
  ASSERT_EQ(plugin["plugin_versions"].size(), 2u);  // nor its draft version
  // Both published versions stay in the list, but their digest must not reach the screen's answer.
  for (const auto& v : plugin["plugin_versions"]) {
    EXPECT_NE(v["id"], draft_version_);
    EXPECT_FALSE(v.contains("sha256"));
  }
  ASSERT_EQ(r.value["collections"].size(), 1u);
  EXPECT_EQ(r.value["collections"][0]["plugin_collection_items"][0]["plugin_id"], plugin_id_);
  EXPECT_TRUE(parse_rfc3339(r.value["fetched_at"].get<std::string>()).has_value());

  // The copy is the same object, compact.
  const std::string copy = read_text(plugin_catalog_path());
  // Comparing bytes means the stored copy holds "offline": false like the reply did. The fallback
  // therefore has to overwrite that flag, not just add it.
  EXPECT_EQ(copy, r.text);
  EXPECT_EQ(copy.find('\n'), std::string::npos);
  EXPECT_FALSE(fs::exists(plugin_catalog_path().string() + ".tmp"));
}

TEST_F(PluginCatalog, BackendDownAnswersTheCopy) {
  auto online = call("plugins_catalog");
  ASSERT_TRUE(online.ok) << online.text;
  // The online call has to come first, because it writes the copy that the second call reads.
  stop_backend();
  auto offline = call("plugins_catalog");
  ASSERT_TRUE(offline.ok) << offline.text;
  EXPECT_EQ(offline.value["offline"], true);
  // The time stays that of the online answer, so the age of the list is not hidden by a later
  // fallback.
  EXPECT_EQ(offline.value["fetched_at"], online.value["fetched_at"]);
  EXPECT_EQ(offline.value["plugins"], online.value["plugins"]);
  // Why the copy answers: the server could not be reached.
  EXPECT_TRUE(offline.value["error"].get<std::string>().starts_with("ağ hatası: ")) << offline.text;
  EXPECT_EQ(count_lines("[ERROR] eklenti kataloğu alınamadı: ağ hatası: "), 1u);

  struct Case {
    std::string copy;
    std::optional<std::string> answer;  // none: the network error
  };
  // An object keeps its fields and gains offline, and null becomes an object with just that flag.
  // An array, broken JSON and an empty file cannot carry the flag, so the network error itself
  // comes back as the failure.
  const std::vector<Case> cases = {
      {R"({"fetched_at":"x","plugins":[]})", R"({"fetched_at":"x","offline":true,"plugins":[]})"},
      {"null", R"({"offline":true})"},
      {"[1,2]", std::nullopt},
      {"{broken", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The backend is still stopped, so each case reaches the fallback with exactly this text on
    // disk.
    write_text(plugin_catalog_path(), c.copy);
    auto r = call("plugins_catalog");
    if (c.answer) {
      ASSERT_TRUE(r.ok) << c.copy << ": " << r.text;
      ASSERT_TRUE(r.value.contains("error")) << r.text;
      // The end of the network error depends on the system, so its presence is checked and the key
      // removed before the exact comparison.
      r.value.erase("error");
      EXPECT_EQ(r.value.dump(), *c.answer) << c.copy;
    } else {
      ASSERT_FALSE(r.ok) << c.copy;
      EXPECT_TRUE(r.text.starts_with("ağ hatası: ")) << r.text;
    }
  }
  // A missing copy ends the same way as an unreadable one.
  fs::remove(plugin_catalog_path());
  auto none = call("plugins_catalog");
  EXPECT_FALSE(none.ok);
  EXPECT_TRUE(none.text.starts_with("ağ hatası: ")) << none.text;
}

TEST_F(PluginCatalog, UnauthorizedForcesOneRefreshThenFallsBack) {
  ASSERT_TRUE(call("plugins_catalog").ok);
  server().reset_request_counts();
  // One 401 is planned: the first GET is refused, one token request renews the session, and the
  // second GET succeeds. That gives two GETs and one POST.
  fault({{"path", "/rest/v1/plugins"}, {"method", "GET"}, {"status", 401}, {"count", 1},
         {"body", R"({"code":"PGRST303","message":"JWT expired"})"}});
  auto r = call("plugins_catalog");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["offline"], false);
  EXPECT_EQ(requests("GET /rest/v1/plugins"), 2);
  EXPECT_EQ(requests("POST /auth/v1/token"), 1);
  EXPECT_EQ(count_lines("[ERROR] 401 alındı, oturum zorla yenileniyor: eklenti kataloğu alınamadı (401 Unauthorized): JWT expired [401]"),
            1u);

  server().reset_request_counts();
  // Now the repeated GET is refused too. The counts stay at two and one, so there is no second
  // refresh, and the copy from the earlier call answers.
  fault({{"path", "/rest/v1/plugins"}, {"method", "GET"}, {"status", 401}, {"count", 2}});
  auto again = call("plugins_catalog");
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(again.value["offline"], true);
  EXPECT_EQ(requests("GET /rest/v1/plugins"), 2);
  EXPECT_EQ(requests("POST /auth/v1/token"), 1);
  EXPECT_EQ(count_lines("[ERROR] eklenti kataloğu alınamadı: eklenti kataloğu alınamadı (401 Unauthorized)"), 1u);
}

TEST_F(PluginCatalog, ServerErrorAnswersTheCopyWithTheServersFailure) {
  ASSERT_TRUE(call("plugins_catalog").ok);
  // The fault covers a single request. If a 500 were retried, the second try would get a real
  // answer and offline would be false.
  fault({{"path", "/rest/v1/plugins"}, {"method", "GET"}, {"status", 500}, {"count", 1},
         {"body", R"({"message":"permission denied for table plugins"})"}});
  auto r = call("plugins_catalog");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["offline"], true);
  // The server answered: the screen must not call it offline.
  EXPECT_EQ(r.value["error"],
            "eklenti kataloğu alınamadı (500 Internal Server Error): permission denied for table plugins");
  // The stored copy is the last good answer, with no reason of its own.
  EXPECT_EQ(read_text(plugin_catalog_path()).find("\"error\""), std::string::npos);
}

TEST_F(PluginCatalog, FailedCollectionsRequestStoresNothing) {
  // The plug-in list itself is not faulted here. With no earlier copy to fall back on, the failure
  // of the collections request becomes the command's own answer.
  fault({{"path", "/rest/v1/plugin_collections"}, {"status", 500}, {"count", 1}, {"body", R"({"message":"boom"})"}});
  auto r = call("plugins_catalog");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "vitrin alınamadı (500 Internal Server Error): boom");
  // Half an answer must not be stored, or a later fallback would show a catalogue without its
  // collections.
  EXPECT_FALSE(fs::exists(plugin_catalog_path()));
}
