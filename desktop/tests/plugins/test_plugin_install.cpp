// plugins_install through the dispatcher against the stand-in: the whole
// pipeline with its usage events, the refusals before any download, and
// the verification of damaged packages.
#include "plugins/install.hpp"

#include "backend/web_page_answer.hpp"

#include "support/plugin_harness.hpp"

using namespace tarn;
using namespace tarn::testing;

// Drives installations as the signed-in designer. install goes through the dispatcher like the
// screen does, and fake_link changes one part of an otherwise real link answer, so a refusal can
// be traced to that part.
class PluginInstall : public PluginBackend {
 protected:
  void SetUp() override {
    PluginBackend::SetUp();
    if (HasFatalFailure()) return;
    sign_in_as(designer());
  }

  // The years are passed as raw JSON, so tests can send empty, repeated, unsorted or oversized
  // lists and see how the command treats them.
  CmdReply install(const std::string& version_id, const OJson& years) {
    return call("plugins_install", OJson{{"versionId", version_id}, {"maxVersions", years}});
  }
  // The key under which the test backend counts downloads of one package, used to prove how often
  // it was fetched.
  std::string signed_path(const std::string& version) { return "GET /storage/v1/object/sign/plugins/acme-tool/" + version + ".zip"; }

  // Makes get-plugin-url answer the link of 1.0.0 changed by `change`.
  void fake_link(const std::function<void(OJson&)>& change) {
    // The real function is asked first, with the session's own token, so every field that the
    // change leaves alone is valid.
    auto link = lb("POST", "/functions/v1/get-plugin-url", OJson{{"version_id", v1_}}, state().session.get()->access_token);
    ASSERT_TRUE(link && link->status == 200);
    OJson body = *parse_json_strict(link->body);
    change(body);
    // The changed body answers one request. Each installation that needs it must call fake_link
    // again just before.
    fault({{"path", "/functions/v1/get-plugin-url"}, {"status", 200}, {"count", 1}, {"body", body.dump()}});
  }
};

TEST_F(PluginInstall, InstallsThenUpdatesWithUsageEvents) {
  auto r = install(v1_, {2025, 2024, 2025});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(keys_of(r.value), (std::vector<std::string>{"slug", "plugin_id", "version_id", "version", "name", "max_versions",
                                                        "max_min", "max_max", "installed_at", "entry", "macros", "dir"}));
  // The years came in as 2025, 2024, 2025 and are kept sorted and without the repeat. The event
  // below must carry the same cleaned list.
  EXPECT_EQ(r.value["max_versions"], OJson::array({2024, 2025}));
  EXPECT_EQ(r.value["version"], "1.0.0");
  EXPECT_EQ(r.value["plugin_id"], plugin_id_);
  EXPECT_TRUE(fs::is_regular_file(fs::path(r.value["dir"].get<std::string>()) / "acme.ms"));
  // The package is removed after a successful installation, but the folder remains: is_empty would
  // throw if it were missing.
  EXPECT_TRUE(fs::is_empty(plugin_root_dir() / "downloads"));
  // The event is sent in the background after the reply, so reading the table at once could find
  // nothing.
  auto events = wait_for_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "install");
  EXPECT_EQ(events[0]["version_id"], v1_);
  EXPECT_EQ(events[0]["max_versions"], OJson::array({2024, 2025}));
  EXPECT_EQ(events[0]["app_version"], "0.1.9");
  EXPECT_EQ(events[0]["profile_id"], designer().id);

  // A second version of the same plug-in finds a record already there, which turns the event from
  // install into update.
  auto update = install(v2_, {2026});
  ASSERT_TRUE(update.ok) << update.text;
  EXPECT_EQ(update.value["version"], "1.1.0");
  events = wait_for_events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["event"], "update");
  EXPECT_EQ(events[1]["max_versions"], OJson::array({2026}));

  auto listed = call("plugins_installed");
  ASSERT_TRUE(listed.ok);
  // The update replaces the record instead of adding one. The revision rises with each save: 1 for
  // the installation, 2 for the update.
  ASSERT_EQ(listed.value["plugins"].size(), 1u);
  EXPECT_EQ(listed.value["plugins"][0]["version"], "1.1.0");
  EXPECT_EQ(listed.value["revision"], 2);
}

TEST_F(PluginInstall, RefusedBeforeAnyDownload) {
  struct Case {
    std::string version_id;
    OJson years;
    std::function<void(OJson&)> link;  // none: the real link
    std::string error;
  };
  // Where the link is null the real link function is used. In the third case the list 2031, 2019
  // is refused for 2019, the lowest year, though it comes second. In the fourth, 2027 is within
  // the general range but outside this package's own 2022–2026.
  const std::vector<Case> cases = {
      {"not-a-uuid", {2024}, nullptr, "sürüm kimliği geçersiz"},
      {v1_, OJson::array(), nullptr, "En az bir 3ds Max sürümü seçin"},
      {v1_, {2031, 2019}, nullptr, "3ds Max 2019 desteklenmiyor (2020–2027 arası)"},
      {v1_, {2024, 2027}, nullptr, "Bu sürüm 3ds Max 2022–2026 aralığını destekliyor; 2027 seçilemez"},
      {draft_version_, {2024}, nullptr, "Eklenti sürümü bulunamadı ya da yayından kaldırılmış"},
      {v1_, {2024}, [](OJson& l) {
         std::string digest = l["sha256"];
         // The digest stays the same number but in capitals, and that is refused: the link must
         // carry it in lower case. The cast to unsigned char is needed because toupper is
         // undefined for negative values.
         for (auto& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         l["sha256"] = digest;
       },
       "sunucudan gelen eklenti bilgisi geçersiz"},
      {v1_, {2024}, [](OJson& l) { l["plugin"]["slug"] = "Acme"; }, "sunucudan gelen eklenti bilgisi geçersiz"},
      {v1_, {2024}, [](OJson& l) { l["size"] = 209'715'201; }, "eklenti paketi izin verilen boyutu aşıyor"},
      {v1_, {2024}, [](OJson& l) { l["manifest"] = OJson{{"entry", "acme.ms"}}; },
       "eklenti manifesti okunamadı: invalid type: string \"acme.ms\", expected a sequence"},
      {v1_, {2024}, [](OJson& l) { l.erase("max_max"); }, std::string(kGarbledAnswerWords)},
  };
  for (const auto& c : cases) {
    if (c.link) fake_link(c.link);
    auto r = install(c.version_id, c.years);
    EXPECT_FALSE(r.ok) << c.error;
    EXPECT_EQ(r.text, c.error);
    // Counters and any fault still waiting are cleared, so that no case can influence the next
    // one.
    server().reset_request_counts();
    (void)lb("DELETE", "/__test/faults");
  }
  // The downloads folder is created on the way to a download. Its absence after all cases shows
  // that none of them got that far.
  EXPECT_FALSE(fs::exists(plugin_root_dir() / "downloads"));
  EXPECT_FALSE(fs::exists(installed_state_path()));

  // 70000 fails while the arguments are decoded, so the answer names the argument instead of
  // calling the year unsupported, as it does for 2019.
  auto wide = install(v1_, {70000});
  EXPECT_FALSE(wide.ok);
  EXPECT_TRUE(wide.text.starts_with("invalid args `maxVersions` for command `plugins_install`: ")) << wide.text;

  // Unlike the catalogue, this path does not renew the session and try again: the fault covers one
  // request, so a retry would have succeeded. The 401 comes back with its [401] mark at the end.
  fault({{"path", "/functions/v1/get-plugin-url"}, {"status", 401}, {"count", 1}});
  EXPECT_EQ(install(v1_, {2024}).text, "indirme linki alınamadı (401 Unauthorized) [401]");
  // 204 is a success status but brings no link, so it has to count as a failure.
  fault({{"path", "/functions/v1/get-plugin-url"}, {"status", 204}, {"count", 1}});
  EXPECT_EQ(install(v1_, {2024}).text, "indirme linki alınamadı (204 No Content)");
}

// Checks the link directly, without a server, because a real package of 200 MiB would be needed
// otherwise. The limit itself passes and one byte more fails.
TEST_F(PluginInstall, ExactSizeLimitIsAccepted) {
  PackageLink link;
  link.sha256 = std::string(64, 'a');
  link.version = "1.0.0";
  // The inner braces make entry a list with one name. A plain string there is the manifest error
  // in the table of refusals above.
  link.manifest = OJson{{"entry", {"a.ms"}}};
  link.max_min = 2020;
  link.max_max = 2027;
  link.plugin = PluginRef{"id", "acme-tool", "Acme"};
  link.size = 209'715'200;
  EXPECT_TRUE(check_package_link(link, {2024}).has_value());
  link.size += 1;
  EXPECT_EQ(check_package_link(link, {2024}).error(), "eklenti paketi izin verilen boyutu aşıyor");
}

TEST_F(PluginInstall, DamagedPackageIsFetchedOnceMore) {
  // A ZIP, but not the package: the download takes it, its digest does not.
  const std::string damaged = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  // The first download arrives damaged, the second is good.
  fault({{"path", "/storage/v1/object/sign/plugins/acme-tool/1.0.0.zip"}, {"status", 200}, {"count", 1}, {"body", damaged}});
  // The first copy fails the digest check and is fetched again; the good second copy completes the
  // installation. Hence two requests and one log line about the failed check.
  auto r = install(v1_, {2024});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(requests(signed_path("1.0.0")), 2);
  EXPECT_EQ(count_lines("[ERROR] eklenti paketi doğrulanamadı: acme-tool 1.0.0 (sha "), 1u);

  // Both copies damaged: the integrity text, no package left.
  server().reset_request_counts();
  fault({{"path", "/storage/v1/object/sign/plugins/acme-tool/1.1.0.zip"}, {"status", 200}, {"count", 2}, {"body", damaged}});
  auto bad = install(v2_, {2024});
  EXPECT_EQ(bad.text, "İndirilen paket doğrulanamadı (bütünlük kontrolü başarısız). Tekrar deneyin.");
  // Two downloads are the limit. A third would have received the real package, since the fault
  // covers two, and the installation would have succeeded.
  EXPECT_EQ(requests(signed_path("1.1.0")), 2);
  EXPECT_FALSE(fs::exists(plugin_download_path("acme-tool", "1.1.0")));
  // The failed update leaves the earlier installation and its record as they were.
  EXPECT_EQ(call("plugins_installed").value["plugins"][0]["version"], "1.0.0");

  // A right digest with a wrong size fails the same way.
  fake_link([](OJson& l) { l["size"] = l["size"].get<std::uint64_t>() + 1; });
  // The package is intact here and its digest matches, but the link claims one byte more than it
  // has. Both values must agree.
  EXPECT_EQ(install(v1_, {2024}).text, "İndirilen paket doğrulanamadı (bütünlük kontrolü başarısız). Tekrar deneyin.");
}

TEST_F(PluginInstall, VerifiedLeftoverIsUsedWithoutDownload) {
  // The leftover must lie at the exact path the installer uses for this slug and version, with the
  // real package's bytes, or it would not be found or would fail the check.
  const fs::path leftover = plugin_download_path("acme-tool", "1.0.0");
  fs::create_directories(leftover.parent_path());
  write_text(leftover, packages_.at("1.0.0"));
  server().reset_request_counts();
  ASSERT_TRUE(install(v1_, {2024}).ok);
  EXPECT_EQ(requests(signed_path("1.0.0")), 0);
  // A reused package is deleted after the installation just like a freshly downloaded one.
  EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(PluginInstall, NoEventWithoutSession) {
  state().session.set(std::nullopt);
  spawn_plugin_event(state(), *runtime_, v1_, "install", {2024});
  // Something that must not happen cannot be waited for, so a fixed pause gives the background
  // task time to send an event by mistake.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(requests("POST /rest/v1/rpc/record_plugin_event"), 0);
  EXPECT_TRUE(select("plugin_events").empty());
}

// A session taken up by a start without a connection has no access token:
// the event renews it first instead of being refused.
TEST_F(PluginInstall, AnEventRenewsASessionWithoutAccessTokenFirst) {
  // The session stays in place, and just its access token and expiry are emptied. Clearing the
  // whole session would be the case of the test before, where no event is sent.
  state().session.with([](std::optional<Session>& s) {
    s->access_token.clear();
    s->expires_at = 0;
  });
  spawn_plugin_event(state(), *runtime_, v1_, "install", {2024});
  // The loop ends as soon as the event arrives, and the minute is merely the limit for a failing
  // run. The steady clock keeps a change of the system time from stretching or cutting it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (select("plugin_events").empty() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(select("plugin_events").size(), 1u);
  // The renewed token is stored in the shared state, so later requests can use it too.
  EXPECT_FALSE(state().session.get()->access_token.empty());
}

TEST_F(PluginInstall, ArchiveBombsAreRefusedAndLeaveNothingOnTheDisk) {
  const auto bombs = archive_bombs();
  for (std::size_t i = 0; i < bombs.size(); ++i) {
    SCOPED_TRACE(bombs[i].what);
    const fs::path zip = home() / "bomb.zip";
    bombs[i].write(zip);
    // Each bomb becomes a version of its own, 3.0.0, then 3.0.1 and so on. Download paths contain
    // the version, so no bomb can be mistaken for the package of another.
    const std::string version_id = add_version("3.0." + std::to_string(i), false, read_text(zip));
    auto r = install(version_id, {2024});
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.text.find(bombs[i].refusal), std::string::npos) << r.text;
    // Neither a staging folder, nor an installed folder, nor the package.
    EXPECT_TRUE(fs::is_empty(plugin_root_dir() / "staging"));
    // The installed folder must not exist at all, since nothing was ever installed in this test,
    // while staging and downloads were created and have to be empty again.
    EXPECT_FALSE(fs::exists(plugin_root_dir() / "installed"));
    EXPECT_TRUE(fs::is_empty(plugin_root_dir() / "downloads"));
    EXPECT_FALSE(fs::exists(installed_state_path()));
  }
}

// A hotel's Wi-Fi answers the package with its login page: nothing is kept
// in the downloads, nothing installed, and the user reads why; the same
// installation goes through once the network is real.
TEST_F(PluginInstall, ALoginPageInPlaceOfThePackageIsRefused) {
  // The wildcard and the count of ten make sure that a repeated download would also meet the login
  // page, not the real package.
  fault({{"path", "/storage/v1/object/sign/plugins/*"},
         {"status", 200},
         {"count", 10},
         {"body", "<!DOCTYPE html><html><body><form action=\"/login\"></form></body></html>"},
         {"headers", {{"Content-Type", "text/html"}}}});
  auto r = install(v1_, {2024});
  EXPECT_FALSE(r.ok);
  // The expected text is the one for a web page, not the integrity text of a damaged package: the
  // page is recognised as such before it is treated as a bad copy.
  EXPECT_EQ(r.text, web_page_answer_text());
  EXPECT_TRUE(fs::is_empty(plugin_root_dir() / "downloads"));
  EXPECT_EQ(call("plugins_installed").value["plugins"], OJson::array());

  // Without this, what is left of the ten planned answers would hit the second installation as
  // well.
  server().clear_faults();
  auto again = install(v1_, {2024});
  EXPECT_TRUE(again.ok) << again.text;
}
