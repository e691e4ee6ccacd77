// A start without a connection: the user who signed in last here (whose
// refresh token is stored and whose brand list is saved) finds the workspace
// of the previous run, changes it, and the changes reach the backend once
// when the connection is back. When the program cannot tell whose workspace
// it is, every command that needs the user says so.
#include "accounts/membership.hpp"
#include "support/accounts_support.hpp"
#include "workspace/workspace_queue.hpp"
#include "workspace/workspace_records.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

using namespace tarn;
using namespace tarn::testing;

namespace {

constexpr const char* kApply = "POST /rest/v1/rpc/apply_workspace_operation";

class OfflineStart : public AccountsTest {
 protected:
  // deniz signs in online with one brand and a project of her own.
  void SetUp() override {
    AccountsTest::SetUp();
    uid_ = user_id("deniz@example.test");
    accept_legal(uid_);
    const std::string brand = add_brand("nordvik");
    add_membership(uid_, brand);
    product_id_ = seed("products", OJson::array({OJson{{"brand_id", brand}, {"sku", "NVK-1"}, {"name", "Koltuk"},
                                                       {"collection", "Ada"}, {"category", "Oturma"},
                                                       {"version", "1"}, {"is_active", true}}}))[0]["id"];
    ASSERT_TRUE(sign_in("deniz@example.test").ok);
    ASSERT_TRUE(call("workspace_mutate", change("project_create", {{"name", "Moda Konut"}})).ok);
    OJson loaded = call("workspace_load").value;
    ASSERT_EQ(loaded["source"], "online") << loaded.dump();
    project_id_ = loaded["data"]["projects"][0]["id"];
    ASSERT_TRUE(call("batch_save", batch_record()).ok);
  }

  static OJson change(const std::string& kind, const OJson& payload) {
    return OJson{{"kind", kind}, {"payload", payload}};
  }
  OJson batch_record() const {
    return OJson::parse(fmt::format(
        R"({{"record":{{"id":"b1","project_id":"{}","brand":"nordvik","status":"Hazır","items":[],"created_at":"c","updated_at":"u"}}}})",
        project_id_));
  }
  std::vector<std::string> server_project_names() {
    std::vector<std::string> names;
    for (const auto& row : select("user_projects", OJson{{"profile_id", uid_}})) names.push_back(row["name"]);
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::vector<std::string> names_in(const OJson& load_reply) {
    std::vector<std::string> names;
    for (const auto& p : load_reply["data"]["projects"]) names.push_back(p["name"]);
    std::sort(names.begin(), names.end());
    return names;
  }
  // Starts again with the stand-in out of reach: the offline start.
  void start_offline() {
    stop_backend();
    restart();
    auto status = call("auth_status");
    ASSERT_EQ(status.value["mode"], "offline") << status.text;
    ASSERT_EQ(status.value["brands"][0]["slug"], "nordvik") << status.text;
  }

  std::string uid_;
  std::string project_id_;
  std::string product_id_;
};

}  // namespace

TEST_F(OfflineStart, ShowsTheLastUsersWorkspaceAndSendsItsChangesOnceWhenBack) {
  start_offline();

  // Every command that needs the user works from her stored copy.
  auto loaded = call("workspace_load");
  ASSERT_TRUE(loaded.ok) << loaded.text;
  EXPECT_EQ(loaded.value["source"], "cache");
  EXPECT_EQ(names_in(loaded.value), std::vector<std::string>{"Moda Konut"});
  auto created = call("workspace_mutate", change("project_create", {{"name", "Şantiye Ofisi"}}));
  ASSERT_TRUE(created.ok) << created.text;
  ASSERT_TRUE(call("workspace_mutate", change("favorite_set", {{"product_id", product_id_}, {"enabled", true}})).ok);
  loaded = call("workspace_load");
  EXPECT_EQ(loaded.value["source"], "pending");
  EXPECT_EQ(loaded.value["pendingCount"], 2);
  EXPECT_EQ(names_in(loaded.value), (std::vector<std::string>{"Moda Konut", "Şantiye Ofisi"}));
  EXPECT_EQ(loaded.value["data"]["favorites"].size(), 1u);
  // The export finds the project queued offline (its save dialog is cancelled).
  auto exported = call("project_export_save", {{"projectId", created.value["data"]["id"]}, {"kind", "xlsx"}});
  EXPECT_TRUE(exported.ok) << exported.text;
  auto batch = call("batch_load");
  ASSERT_TRUE(batch.ok) << batch.text;
  EXPECT_EQ(batch.value["project_id"], project_id_);

  // The connection comes back during the run: the next load renews the
  // session and sends each change once.
  start_backend();
  loaded = call("workspace_load");
  ASSERT_TRUE(loaded.ok) << loaded.text;
  EXPECT_EQ(loaded.value["source"], "online") << loaded.text;
  EXPECT_EQ(loaded.value["pendingCount"], 0);
  EXPECT_EQ(requests(kApply), 2);
  EXPECT_EQ(requests("POST /auth/v1/token"), 1);
  EXPECT_FALSE(state().session.get()->access_token.empty());
  EXPECT_EQ(server_project_names(), (std::vector<std::string>{"Moda Konut", "Şantiye Ofisi"}));
  EXPECT_EQ(select("user_favorites", OJson{{"profile_id", uid_}}).size(), 1u);
  EXPECT_EQ(call("workspace_load").value["source"], "online");
  EXPECT_EQ(requests(kApply), 2);

  // A change made offline with no load while the connection was there goes
  // at the next start that renews the session.
  start_offline();
  ASSERT_TRUE(call("workspace_mutate", change("project_edit", {{"project_id", project_id_}, {"name", "Moda Konut 2"}})).ok);
  start_backend();
  restart();
  ASSERT_EQ(call("auth_status").value["mode"], "online");
  EXPECT_EQ(call("workspace_load").value["pendingCount"], 0);
  EXPECT_EQ(requests(kApply), 1);
  EXPECT_EQ(server_project_names(), (std::vector<std::string>{"Moda Konut 2", "Şantiye Ofisi"}));
}

// Her workspace was never stored on this computer (here removed): the
// offline start's load says why it cannot show it, and shows no empty one.
TEST_F(OfflineStart, WithNoStoredWorkspaceTheLoadSaysWhyInsteadOfShowingNone) {
  for (const std::string suffix : {"", ".bak"}) fs::remove(workspace_file_path(uid_).string() + suffix);
  start_offline();
  auto loaded = call("workspace_load");
  ASSERT_FALSE(loaded.ok) << loaded.text;
  EXPECT_EQ(loaded.text, "oturum yenilenemedi: ağ hatası: " + std::string(kNoConnectionWords));
}

// The saved brand list is what tells whose start this is; without it (here
// deleted, as when it could not be saved or was damaged) nobody is taken up:
// every command that needs the user answers that there is no session, which
// the screens put into words, and nothing is queued or shown for anybody.
TEST_F(OfflineStart, WithoutASavedBrandListNobodysWorkspaceIsTakenUp) {
  stop_backend();
  restart();
  clear_cached_brands();
  auto status = call("auth_status");
  ASSERT_EQ(status.value["mode"], "offline");
  EXPECT_EQ(status.value["brands"], OJson::array());
  EXPECT_FALSE(state().session.get());

  const std::pair<const char*, OJson> commands[] = {
      {"workspace_load", OJson::object()},
      {"workspace_mutate", change("project_create", {{"name", "Yeni"}})},
      {"batch_load", OJson::object()},
      {"project_export_save", {{"projectId", project_id_}, {"kind", "xlsx"}}},
  };
  for (const auto& [name, args] : commands) EXPECT_EQ(call(name, args).text, "oturum yok") << name;
  const fs::path queue = workspace_ops_dir(uid_);
  EXPECT_TRUE(!fs::exists(queue) || fs::is_empty(queue)) << "nothing was queued for anybody";
}

// The saved brand list decides whose workspace an offline start takes up, so
// only the list this program wrote there counts: a link (to a list of the
// same user elsewhere), a pipe that no one writes, or a file far above any
// brand list's size names nobody, and the start answers at once.
TEST_F(OfflineStart, ABrandListThatIsNoPlainFileOfTheDataFolderNamesNobody) {
  const fs::path list = brands_file_path();
  const std::string saved = read_text(list);
  const fs::path elsewhere = home() / "brands-elsewhere.json";
  write_text(elsewhere, saved);
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"link", [&] { fs::create_symlink(elsewhere, list); }},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0); }},
      {"huge", [&] { write_text(list, saved + std::string(20u << 20, ' ')); }},
  };
  stop_backend();
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    restart();
    fs::remove(list);
    make();
    auto done = std::make_shared<std::promise<CmdReply>>();
    auto answer = done->get_future();
    std::thread([this, done] { done->set_value(call("auth_status")); }).detach();
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // A reader stuck on the pipe: writers that close at once let it go.
      while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        if (const int fd = ::open(list.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
      ADD_FAILURE() << "auth_status waited on the brand list";
      continue;
    }
    const CmdReply status = answer.get();
    EXPECT_EQ(status.value["mode"], "offline") << status.text;
    EXPECT_EQ(status.value["brands"], OJson::array()) << status.text;
    EXPECT_FALSE(state().session.get());
    EXPECT_EQ(call("workspace_load").text, "oturum yok");
  }
  fs::remove(list);
}

// Two copies on one data folder: deniz's copy runs on while another copy
// signs umut in, and deniz's copy reloads her brands after that (her access
// token still good). The token stored is umut's, so the offline start after
// both have ended cannot take deniz up, though the brand list is hers again;
// nothing of deniz's is shown, queued or sent under umut.
TEST_F(OfflineStart, ABrandListOfAnotherUserThanTheStoredTokensTakesNobodyUp) {
  const std::string umut = user_id("umut@example.test");
  accept_legal(umut);
  add_membership(umut, add_brand("eta"));
  auto other = other_copy();
  ASSERT_TRUE(sign_in("umut@example.test", other.get()).ok);
  ASSERT_TRUE(call("memberships_refresh").ok);
  other.reset();

  stop_backend();
  restart();
  auto status = call("auth_status");
  ASSERT_EQ(status.value["mode"], "offline") << status.text;
  EXPECT_EQ(status.value["brands"], OJson::array()) << status.text;
  EXPECT_FALSE(state().session.get());
  EXPECT_EQ(call("workspace_load").text, "oturum yok");
  EXPECT_FALSE(call("workspace_mutate", change("project_create", {{"name", "Yanlış"}})).ok);

  // Back online: umut's token renews umut, and deniz's queue stays hers.
  start_backend();
  restart();
  status = call("auth_status");
  ASSERT_EQ(status.value["mode"], "online") << status.text;
  EXPECT_EQ(status.value["user"], "umut@example.test");
  EXPECT_EQ(call("workspace_load").value["data"]["projects"].size(), 0u);
  EXPECT_EQ(server_project_names(), std::vector<std::string>{"Moda Konut"});
}

// The stored token is refused when the connection is back (revoked meanwhile):
// the changes made offline stay queued, unsent, the session ends as an
// expired one (the page is told), and they go once when she signs in again.
TEST_F(OfflineStart, ARefusedTokenWhenTheConnectionIsBackKeepsTheQueueForHerNextSignIn) {
  start_offline();
  ASSERT_TRUE(call("workspace_mutate", change("project_create", {{"name", "Şantiye Ofisi"}})).ok);
  ASSERT_TRUE(store_->write(credential_service(), "refresh_token", "revoked"));
  start_backend();
  server_->reset_request_counts();
  auto loaded = call("workspace_load");
  ASSERT_TRUE(loaded.ok) << loaded.text;
  EXPECT_EQ(loaded.value["warning"], "oturum sona erdi — yeniden giriş yapın");
  EXPECT_EQ(loaded.value["pendingCount"], 1);
  EXPECT_EQ(handle_->count("session-expired"), 1);
  EXPECT_FALSE(state().session.get());
  EXPECT_EQ(call("workspace_mutate", change("project_create", {{"name", "Sonra"}})).text, "oturum yok");
  EXPECT_EQ(requests(kApply), 0);

  ASSERT_TRUE(sign_in("deniz@example.test").ok);
  EXPECT_EQ(call("workspace_load").value["pendingCount"], 0);
  EXPECT_EQ(requests(kApply), 1);
  EXPECT_EQ(server_project_names(), (std::vector<std::string>{"Moda Konut", "Şantiye Ofisi"}));
}

// While this copy runs from deniz's offline start, the connection comes back
// and another copy signs umut in: this copy's next call leaves the stored
// token to umut's copy, and deniz's queued change is never sent under umut.
TEST_F(OfflineStart, AnotherCopysSignInMeanwhileEndsTheTakenUpSessionWithoutSendingHerQueue) {
  const std::string umut = user_id("umut@example.test");
  accept_legal(umut);
  start_offline();
  ASSERT_TRUE(call("workspace_mutate", change("project_create", {{"name", "Şantiye Ofisi"}})).ok);
  start_backend();
  auto other = other_copy();
  ASSERT_TRUE(sign_in("umut@example.test", other.get()).ok);
  server_->reset_request_counts();

  auto loaded = call("workspace_load");
  ASSERT_TRUE(loaded.ok) << loaded.text;
  EXPECT_EQ(loaded.value["pendingCount"], 1);
  EXPECT_FALSE(state().session.get());
  EXPECT_EQ(handle_->count("session-expired"), 1);
  EXPECT_EQ(requests(kApply), 0);
  EXPECT_TRUE(select("user_projects", OJson{{"profile_id", umut}}).empty());
  auto theirs = other->call("session_check");
  EXPECT_EQ(theirs.value["user"], "umut@example.test") << theirs.text;
}
