/*
 * Drives the update path from reading a version to handing a downloaded package to the installer.
 * Version order, date text and minisign signatures are tested directly; the remaining tests run
 * against a local backend started for the test. There a test seeds a release row or queues a
 * canned manifest and calls check_app_update, which leaves the release it found in the AppState's
 * pending_update. install_app_update then takes it from the same AppState, downloads and verifies
 * the package and calls the installer, so a check has to come first. Installer doubles replace
 * ending the application with a counter, which lets the test go on and look at the outcome.
 */
#include "backend/network_failure.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "app/minisign.hpp"
#include "platform/update_installer.hpp"
#include "support/recording_handle.hpp"
#include "support/test_support.hpp"
#include "app/update.hpp"
#include "support/update_test_key.hpp"

#include <httplib.h>

#include <localbackend/server.hpp>

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace tarn;
using namespace tarn::testing;

namespace {

// Keeps what it was asked to start instead of starting it.
struct RecordingInstaller : UpdateInstaller {
  Result<void> start(const std::filesystem::path& package) override {
    // Reads the bytes during the call, so a test can compare them later without relying on the
    // package file still being there.
    started.push_back(read_text(package));
    return {};
  }
  void end_application() override { ++ended; }
  std::vector<std::string> started;
  int ended = 0;
};

// Starts the package for real but leaves the test process running.
struct StayingInstaller : LinuxUpdateInstaller {
  // Only this half is replaced; start is inherited, so a verified package really runs.
  void end_application() override { ++ended; }
  int ended = 0;
};

// GoogleTest builds a new fixture for each test, so the server, the pending update and the staged
// counter are not carried from one test to the next.
class UpdateTest : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    localbackend::Options o;
    o.data_dir = home() / "backend";
    o.print_codes = false;
    server = std::make_unique<localbackend::Server>(o);
    server->start();
    // The state talks to the local server, which makes every check and download of these tests
    // countable there.
    state = std::make_unique<AppState>(BackendConfig{server->base_url(), server->anon_key()});
    settings.public_key = key.public_key_setting();
    // The baseline for the version comparisons: a manifest with 0.1.9 or 0.1.8 is no update, 0.2.1
    // is one. Together with arch it also fixes linux-x86_64 as the platform the manifests must
    // offer.
    settings.current_version = "0.1.9";
    settings.arch = "x86_64";
  }
  void TearDown() override {
    // Stopped before the base class cleans up, because the server's data directory lies under
    // home().
    server->stop();
    TempHome::TearDown();
  }

  httplib::Client control() const {
    httplib::Client client("127.0.0.1", server->port());
    client.set_read_timeout(120, 0);  // a busy machine may answer slowly
    return client;
  }

  void seed_release(OJson row) {
    OJson body{{"table", "app_releases"}, {"rows", OJson::array({row})}};
    auto res = control().Post("/__test/seed", to_text(body), "application/json");
    // ASSERT leaves only this helper, not the calling test, which runs on after a failed seed.
    ASSERT_TRUE(res);
    ASSERT_LT(res->status, 300) << res->body;
  }
  // Stores a package in a public bucket and gives its address.
  std::string put_package(const std::string& name, const std::string& bytes) {
    auto res = control().Post(("/__test/object?bucket=plugin-media&key=updates/" + name).c_str(), bytes,
                              "application/octet-stream");
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(res && res->status < 300);
    return server->base_url() + "/storage/v1/object/public/plugin-media/updates/" + name;
  }
  // The next check is answered with this manifest.
  void answer_check(int status, const std::string& body) {
    // The fault serves one request, so a test needs one call of this per check; a later check
    // reaches the real function again.
    server->add_fault({.method = "GET", .path = "/functions/v1/check-update", .count = 1, .status = status, .body = body});
  }
  // Checks for a release of `bytes` signed with `signature`.
  // Each staged release is newer than the one before.
  void stage_release(const std::string& bytes, const std::string& signature, const std::string& url = "") {
    // Raised before use: the first release is 0.2.1 with pkg-1.run, the second 0.2.2 with
    // pkg-2.run. Earlier rows stay seeded, so the rising version is what makes the new one win.
    ++staged;
    // With a url given, nothing is stored and `bytes` goes unused; the caller decides what that
    // address serves.
    seed_release({{"version", fmt::format("0.2.{}", staged)},
                  {"url", url.empty() ? put_package(fmt::format("pkg-{}.run", staged), bytes) : url},
                  {"signature", signature},
                  {"platform", "linux-x86_64"}});
    auto r = check_app_update(*state, settings);
    ASSERT_TRUE(r) << r.error();
    // Holds for a malformed or foreign signature too: the check still reports the update, and only
    // the installation refuses it.
    ASSERT_TRUE((*r)["update"].get<bool>());
  }

  int staged = 0;
  TestSigningKey key;
  UpdaterSettings settings;
  std::unique_ptr<localbackend::Server> server;
  std::unique_ptr<AppState> state;
};

}  // namespace

TEST(UpdateVersions, SemanticVersionPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    // The exact result expected, -1, 0 or 1. Numeric pre-release parts compare as numbers, so
    // beta.2 comes before beta.11 although as text "11" would come first. Build data after + does
    // not count, and a leading v is accepted.
    int order;
  } cases[] = {
      {"0.1.9", "0.1.9", 0},       {"0.1.10", "0.1.9", 1},       {"0.2.0", "0.1.99", 1},
      {"1.0.0", "0.9.9", 1},       {"1.0.0-rc.1", "1.0.0", -1},  {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},                 {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0+build.7", "1.0.0", 0}, {"v0.2.0", "0.2.0", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_semver(*a, *b), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, which also covers the opposite direction of each
    // row.
    EXPECT_EQ(compare_semver(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  // Refused are missing or extra parts, a leading zero, and an empty pre-release or build part.
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3-a..b", "1.2.3+", "1.2.3.4"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

// The hour loses its leading zero while minutes and seconds keep theirs. The fraction drops
// trailing zeros but keeps one digit, so .250 becomes .25 and no fraction becomes .0. The offset
// gains seconds, and the time is not converted to UTC: 19:05 at +03:00 stays 19:05.
TEST(UpdateVersions, ReleaseDateText) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026-03-01T09:05:07Z", "2026-03-01 9:05:07.0 +00:00:00"},
      {"2026-03-01T19:05:07.250+03:00", "2026-03-01 19:05:07.25 +03:00:00"},
      {"2026-12-31T00:00:00.000000001-05:30", "2026-12-31 0:00:00.000000001 -05:30:00"},
  };
  // An absent result turns into "?" and fails as a plain mismatch instead of being dereferenced.
  for (const auto& [in, out] : cases) EXPECT_EQ(format_release_date(in).value_or("?"), out) << in;
  EXPECT_FALSE(format_release_date("2026-03-01"));
  EXPECT_FALSE(format_release_date("yesterday"));
}

TEST(UpdateSignature, MinisignChecks) {
  // The two keys differ in id as well as in key material, so a signature by `other` can be told
  // apart by its id alone.
  TestSigningKey key, other('o', "OTHERKEY");
  auto pk = minisign::parse_public_key(key.public_key_setting());
  ASSERT_TRUE(pk) << pk.error();
  ASSERT_TRUE(minisign::parse_public_key(key.public_key_file()));
  const std::string data = "#!/bin/sh\necho package\n";
  // Signatures over the data itself and over its hash are both accepted.
  for (bool prehashed : {true, false}) {
    auto sig = minisign::parse_signature(key.sign(data, prehashed));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_TRUE(minisign::verify_bytes(data, *sig, *pk));
    EXPECT_EQ(minisign::verify_bytes(data + " ", *sig, *pk).error(), "imza paketle eşleşmiyor");
  }
  // The base64 form of the signature file is read too.
  EXPECT_TRUE(minisign::verify_bytes(data, *minisign::parse_signature(b64(key.sign(data))), *pk));
  EXPECT_EQ(minisign::verify_bytes(data, *minisign::parse_signature(other.sign(data)), *pk).error(),
            "imza başka bir anahtarla atılmış");
  // Another key that claims this key's id.
  TestSigningKey impostor('i', key.key_id);
  // The ids agree here, so the refusal has to come from the signature check itself; a matching id
  // proves nothing about the signer.
  EXPECT_EQ(minisign::verify_bytes(data, *minisign::parse_signature(impostor.sign(data)), *pk).error(),
            "imza paketle eşleşmiyor");
  // A trusted comment changed after signing.
  std::string changed = key.sign(data);
  // The package and its own signature stay untouched, so this reaches the second signature, the
  // one that covers the trusted comment. The search text must occur in what sign() writes, or
  // replace would throw.
  changed.replace(changed.find("file:pkg"), 8, "file:xyz");
  EXPECT_EQ(minisign::verify_bytes(data, *minisign::parse_signature(changed), *pk).error(),
            "güvenilir açıklamanın imzası eşleşmiyor");
  for (const char* bad : {"", "untrusted comment: x\nnot base64!\n", "untrusted comment: x\nRWQ=\n"})
    EXPECT_FALSE(minisign::parse_signature(bad)) << bad;
  EXPECT_FALSE(minisign::parse_public_key("untrusted comment: x\nAAAA\n"));
}

TEST_F(UpdateTest, CheckReportsASignedReleaseAndKeepsItPending) {
  auto none = check_app_update(*state, settings);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(to_text(*none), R"({"update":false})");  // 204 from the function
  // Without a release there is nothing for an installation to take.
  EXPECT_FALSE(state->pending_update.get());

  const std::string bytes = "#!/bin/sh\nexit 0\n";
  const std::string url = put_package("pkg.run", bytes);
  seed_release({{"version", "0.2.0"},
                {"notes", "Yenilikler"},
                {"pub_date", "2026-03-01T09:05:07.5+03:00"},
                {"url", url},
                {"signature", key.sign(bytes)},
                {"is_mandatory", true},
                {"platform", "linux-x86_64"}});
  auto found = check_app_update(*state, settings);
  ASSERT_TRUE(found) << found.error();
  // Compared as text, so field names, their order and the date format are all pinned. The +03:00
  // offset of the seeded date is kept.
  EXPECT_EQ(to_text(*found),
            R"({"date":"2026-03-01 9:05:07.5 +03:00:00","installable":true,"mandatory":true,"notes":"Yenilikler","update":true,"version":"0.2.0"})");
  // The reply holds no address; it is kept only in the pending update for the installation.
  auto pending = state->pending_update.get();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->url, url);
  EXPECT_EQ(pending->version, "0.2.0");
}

TEST_F(UpdateTest, ManifestCases) {
  // Signs "x" and not a package, yet the reply below says installable: the check decides that
  // without the package's bytes.
  const std::string sig = key.sign("x");
  // dump() quotes the signature and escapes its line breaks, so it can be pasted into the raw JSON
  // below.
  const OJson sig_json = sig;
  // An older version is answered before url or signature are required, and 0.1.9-rc.1 counts as
  // older than 0.1.9. `name` stands in for a missing version. is_mandatory counts only as a real
  // boolean: the text "true" and the number 1 both give false. The signature "s" is present but
  // unreadable, so the update is reported as not installable.
  struct Case {
    int status;
    std::string body;
    std::string result;  // the reply, or the error text
  } cases[] = {
      {200, R"({"version":"0.1.9","url":"u","signature":"s"})", R"({"update":false})"},
      {200, R"({"version":"0.1.8"})", R"({"update":false})"},
      {200, R"({"version":"0.1.9-rc.1"})", R"({"update":false})"},
      {200, R"({"version":"0.2.0","url":"https://x/p","signature":)" + sig_json.dump() + "}",
       R"({"date":"","installable":true,"mandatory":false,"notes":"","update":true,"version":"0.2.0"})"},
      {200, R"({"name":"0.3.0","url":"u","signature":"s","is_mandatory":"true"})",
       R"({"date":"","installable":false,"mandatory":false,"notes":"","update":true,"version":"0.3.0"})"},
      {200, R"({"version":"0.3.0","url":"u","signature":"s","is_mandatory":1})",
       R"({"date":"","installable":false,"mandatory":false,"notes":"","update":true,"version":"0.3.0"})"},
      {200,
       R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"w","signature":"s"},"linux-x86_64":{"url":"l","signature":"s"}}})",
       R"({"date":"","installable":false,"mandatory":false,"notes":"","update":true,"version":"1.0.0"})"},
      {200, R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"w","signature":"s"}}})",
       "ağ hatası: güncelleme bilgisinde linux-x86_64 için paket yok"},
      {200, R"({"version":"1.0.0","url":"u"})", "ağ hatası: güncelleme bilgisinde paket imzası yok"},
      {200, R"({"version":"1.0.0","url":"u","signature":"s","pub_date":"dün"})",
       "ağ hatası: güncelleme bilgisindeki yayın tarihi (dün) geçerli değil"},
      {200, R"({"version":"yeni"})", "ağ hatası: güncelleme bilgisindeki sürüm (yeni) geçerli değil"},
      // A page where the manifest was asked is the network's (a Wi-Fi login page).
      {200, "<html>", "ağ hatası: " + std::string(tarn::kWebPageWords)},
      {200, "{", "ağ hatası: güncelleme bilgisi geçerli bir JSON değil"},
      {500, "{}", "ağ hatası: güncelleme sunucusu 500 Internal Server Error yanıtı verdi"},
  };
  for (const auto& c : cases) {
    answer_check(c.status, c.body);
    auto r = check_app_update(*state, settings);
    std::string got = r ? to_text(*r) : r.error();
    // Only the beginning is compared, so a message may carry further detail after the expected
    // text.
    EXPECT_EQ(got.substr(0, c.result.size()), c.result) << c.body;
    // A failed check leaves the pending update as it was.
    if (r) {
      EXPECT_EQ(state->pending_update.get().has_value(), (*r)["update"].get<bool>()) << c.body;
    }
  }
  // A platform entry is what the installation downloads.
  answer_check(200, R"({"version":"1.0.0","platforms":{"linux-x86_64-run":{"url":"first","signature":"s"},"linux-x86_64":{"url":"second","signature":"s"}}})");
  ASSERT_TRUE(check_app_update(*state, settings));
  // With both entries present, the one ending in -run is taken.
  EXPECT_EQ(state->pending_update.get()->url, "first");
}

TEST_F(UpdateTest, CheckRefusesBadConfiguration) {
  AppState unconfigured(std::nullopt);
  EXPECT_EQ(check_app_update(unconfigured, settings).error(), "backend yapılandırılmamış (config.json) — çevrimdışı mod");
  AppState plain(BackendConfig{"http://updates.example.invalid", "k"});
  EXPECT_EQ(check_app_update(plain, settings).error(), "güncelleme adresi https kullanmalı");
  // A line break cannot be part of an HTTP header value, so this key is refused before it is sent.
  AppState bad_key(BackendConfig{server->base_url(), "a\nb"});
  EXPECT_EQ(check_app_update(bad_key, settings).error(), "backend anahtarı (apikey) geçersiz");
  AppState no_url(BackendConfig{"::", "k"});
  EXPECT_FALSE(check_app_update(no_url, settings).has_value());
  auto counts = server->request_counts();
  // Of the four states only bad_key points at this server, so the zero shows that its refusal came
  // before any request.
  EXPECT_EQ(counts.count("GET /functions/v1/check-update"), 0u);
}

TEST_F(UpdateTest, InstallHandsOverTheVerifiedPackageWithProgress) {
  std::string bytes(300000, 'p');
  stage_release(bytes, key.sign(bytes));
  RecordingHandle events;
  RecordingInstaller installer;
  auto done = install_app_update(*state, &events, settings, installer);
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(installer.started.size(), 1u);
  EXPECT_EQ(installer.started[0], bytes);
  EXPECT_EQ(installer.ended, 1);
  ASSERT_FALSE(events.all().empty());
  // Starting at 0 with a strict comparison means that no event may report zero bytes or repeat a
  // count.
  std::int64_t last = 0;
  for (const auto& [name, payload] : events.all()) {
    EXPECT_EQ(name, "update-progress");
    auto p = *parse_json_strict(payload);
    EXPECT_EQ(p["total"], 300000) << payload;
    EXPECT_GT(p["downloaded"].get<std::int64_t>(), last);
    last = p["downloaded"];
  }
  // The last event has to reach the full size, so a progress bar ends at 100 percent.
  EXPECT_EQ(last, 300000);
  // The update was taken: a second attempt needs a new check.
  EXPECT_EQ(install_app_update(*state, &events, settings, installer).error(),
            "kurulacak güncelleme yok — önce “Güncelleme denetle” ile yeni sürümü arayın");
}

TEST_F(UpdateTest, ProgressWithoutLengthHasNoTotal) {
  std::string bytes(50000, 'q');
  put_package("chunked.run", bytes);
  // The package is stored by hand above because this address streams the same object without
  // announcing its length.
  stage_release(bytes, key.sign(bytes),
                server->base_url() + "/__test/stream-object?bucket=plugin-media&key=updates/chunked.run");
  RecordingHandle events;
  RecordingInstaller installer;
  ASSERT_TRUE(install_app_update(*state, &events, settings, installer));
  const auto sent = events.all();
  ASSERT_FALSE(sent.empty());
  // An unknown size is sent as null, not as 0, so a receiver can tell the two apart.
  for (const auto& [name, payload] : sent) EXPECT_TRUE((*parse_json_strict(payload))["total"].is_null());
  EXPECT_EQ((*parse_json_strict(sent.back().second))["downloaded"], 50000);
}

TEST_F(UpdateTest, UnverifiedPackagesAreNeverStarted) {
  const std::string bytes = "#!/bin/sh\necho good\n";
  TestSigningKey other('o', "OTHERKEY");
  // How often the package of the last staged release was fetched.
  auto downloads = [&] {
    auto counts = server->request_counts();
    auto it = counts.find(fmt::format("GET /storage/v1/object/public/plugin-media/updates/pkg-{}.run", staged));
    return it == counts.end() ? 0 : it->second;
  };
  struct Case {
    // What the server delivers, which may differ from what was signed. Altered bytes show only
    // after the download, hence one fetch in the first row; a foreign key id or an unreadable
    // signature shows beforehand.
    std::string served;
    std::string signature;
    std::string error;
    int downloads;  // a package that cannot be checked is not fetched at all
  } cases[] = {
      {bytes + "# tampered\n", key.sign(bytes), "güncelleme kurulamadı: imza paketle eşleşmiyor", 1},
      {bytes, other.sign(bytes), "güncelleme kurulamadı: imza başka bir anahtarla atılmış", 0},
      {bytes, "not a signature", "güncelleme kurulamadı: imza minisign biçiminde değil", 0},
  };
  for (const auto& c : cases) {
    stage_release(c.served, c.signature);
    RecordingInstaller installer;
    // A null handle is allowed: the installation then runs without progress events.
    EXPECT_EQ(install_app_update(*state, nullptr, settings, installer).error(), c.error);
    EXPECT_EQ(downloads(), c.downloads) << c.error;
    EXPECT_TRUE(installer.started.empty());
    EXPECT_EQ(installer.ended, 0);
    // A refused installation uses up the pending update as well, so another attempt needs a new
    // check.
    EXPECT_FALSE(state->pending_update.get());
  }
  // A build without a key says so at the check, and its installation
  // refuses before any download.
  UpdaterSettings keyless = settings;
  keyless.public_key.clear();
  // Staged by hand because stage_release checks with the fixture's settings, and this check must
  // run without a key.
  ++staged;
  seed_release({{"version", fmt::format("0.2.{}", staged)},
                {"url", put_package(fmt::format("pkg-{}.run", staged), bytes)},
                {"signature", key.sign(bytes)},
                {"platform", "linux-x86_64"}});
  auto checked = check_app_update(*state, keyless);
  ASSERT_TRUE(checked) << checked.error();
  // The update is still announced, so the user can learn of it and install it by hand.
  EXPECT_EQ((*checked)["installable"], false);
  RecordingInstaller installer;
  EXPECT_EQ(install_app_update(*state, nullptr, keyless, installer).error(),
            "güncelleme kurulamadı: bu kurulum güncellemeleri kendisi yükleyemiyor; yeni sürümü elle kurun");
  EXPECT_EQ(downloads(), 0);
  EXPECT_TRUE(installer.started.empty());
  // A refused download.
  stage_release(bytes, key.sign(bytes), server->base_url() + "/storage/v1/object/public/plugin-media/updates/none.run");
  // The signature is good and the key is set, so the refusal comes from the download, and the
  // server's status is passed on.
  EXPECT_EQ(install_app_update(*state, nullptr, settings, installer).error(),
            "güncelleme kurulamadı: paket indirilemedi (404 Not Found)");
}

TEST_F(UpdateTest, LinuxHandOverRunsOnlyTheVerifiedPackage) {
  const fs::path marker = home() / "installer-ran";
  // The marker shows whether the script ran, and its content shows which process id it was given.
  const std::string script = "#!/bin/sh\necho \"$TARN_UPDATE_PID\" > '" + marker.string() + "'\n";
  // Tampered on the way: the script would run if it were not checked.
  stage_release(script, key.sign("#!/bin/sh\nexit 0\n"));
  StayingInstaller installer;
  EXPECT_FALSE(install_app_update(*state, nullptr, settings, installer));
  // Gives a wrongly started script time to write the marker; without the wait its absence would
  // prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(marker));

  stage_release(script, key.sign(script));
  auto done = install_app_update(*state, nullptr, settings, installer);
  ASSERT_TRUE(done) << done.error();
  // The same installer served the refused attempt, so a count of 1 also shows that the first one
  // did not end the application.
  EXPECT_EQ(installer.ended, 1);
  // The script runs as its own process, so this polls for up to 5 seconds (100 times 50 ms). It
  // waits for content, not just for the file, because the shell creates the file before echo
  // writes to it.
  for (int i = 0; i < 100 && read_text(marker).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The script receives the id of the process that started it, here the test's own; echo adds the
  // line break.
  EXPECT_EQ(read_text(marker), std::to_string(::getpid()) + "\n");
}

TEST_F(UpdateTest, CommandsThroughTheDispatcher) {
  Runtime runtime(2, 1);
  Dispatcher d(*state, runtime);
  register_update_commands(d);
  // Replies come through callbacks, and get() waits for them. That also keeps the promises,
  // captured by reference, alive until they are set.
  std::promise<std::pair<bool, std::string>> version, install;
  d.dispatch("app_version", OJson::object(), nullptr, [&](bool ok, std::string t) { version.set_value({ok, t}); });
  // A successful reply is JSON text, so the quotes belong to it. The fixture's settings are not
  // passed to the registration: this is the application's own version, and the expected text must
  // change along with it.
  EXPECT_EQ(version.get_future().get(), std::make_pair(true, std::string("\"0.1.9\"")));
  d.dispatch("install_app_update", OJson::object(), nullptr, [&](bool ok, std::string t) { install.set_value({ok, t}); });
  // No check ran before, so nothing is pending. The error arrives as plain text, without JSON
  // quotes.
  EXPECT_EQ(install.get_future().get(),
            std::make_pair(false, std::string("kurulacak güncelleme yok — önce “Güncelleme denetle” ile yeni sürümü arayın")));
}
