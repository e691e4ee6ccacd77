// Changes, synchronisation and conflicts through the dispatcher against the
// stand-in backend.
#include "app/startup.hpp"
#include "backend/curl_handle.hpp"
#include "platform/single_instance.hpp"
#include "support/test_processes.hpp"
#include "support/workspace_harness.hpp"
#include "workspace/workspace.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

using namespace tarn;
using namespace tarn::testing;

namespace {

class WorkspaceSync : public WorkspaceBackend {};

bool holds(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A flush that fails for every folder (after a rename into it) and works for
// files.
int failing_folder_flush(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

// A flush that fails for every file, and works for folders.
int failing_file_flush(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

}  // namespace

TEST_F(WorkspaceSync, AQueuedProjectReachesTheBackendAndTheSnapshot) {
  OJson created = mutate("project_create", {{"name", "Moda Konut"}, {"client_name", "Ayşe"}});
  OJson reply = load();
  EXPECT_EQ(reply["source"], "online");
  EXPECT_EQ(reply["pendingCount"], 0);
  EXPECT_TRUE(reply["conflictRevision"].is_null());
  EXPECT_TRUE(reply["warning"].is_null());
  EXPECT_TRUE(reply["rejectedOperation"].is_null());
  ASSERT_EQ(reply["data"]["projects"].size(), 1u);
  EXPECT_EQ(reply["data"]["projects"][0]["id"], created["id"]);
  EXPECT_EQ(reply["data"]["projects"][0]["client_name"], "Ayşe");
  EXPECT_EQ(reply["data"]["revision"], 1);
  EXPECT_TRUE(queue_files().empty());
  WorkspaceSnapshot stored = read_workspace_snapshot(session.user_id);
  ASSERT_EQ(stored.projects.size(), 1u);
  EXPECT_EQ(stored.revision, 1);
  EXPECT_TRUE(stored.cached_at.has_value());
  EXPECT_EQ(requests(kApply), 1);
  // Nothing queued: no operation is sent, the snapshot is written again.
  EXPECT_EQ(load()["source"], "online");
  EXPECT_EQ(requests(kApply), 1);
  EXPECT_NE(read_workspace_snapshot(session.user_id).cached_at, stored.cached_at);
}

// The operation file stands once renamed, whatever the folder's flush then
// answers: the change is reported queued, so the user has no reason to make
// it twice, and it reaches the backend once.
TEST_F(WorkspaceSync, AChangeWhoseFolderFlushFailsIsReportedQueuedAndSentOnce) {
  const SyncFn before = set_sync_call(&failing_folder_flush);
  auto queued = run("workspace_mutate", {{"kind", "project_create"}, {"payload", {{"name", "Salon"}}}});
  set_sync_call(before);
  ASSERT_TRUE(queued.ok) << queued.error;
  ASSERT_EQ(queue_files().size(), 1u);
  OJson reply = load();
  EXPECT_EQ(reply["source"], "online");
  EXPECT_EQ(project_names(reply), std::vector<std::string>{"Salon"});
  EXPECT_EQ(reply["data"]["projects"][0]["id"], queued.value["data"]["id"]);
  EXPECT_EQ(rows("user_projects").size(), 1u);
}

TEST_F(WorkspaceSync, ChangesMadeOfflineAreShownAndSentOnceWhenBack) {
  load();
  stop_backend();
  mutate("project_create", {{"name", "Çevrimdışı"}});
  OJson offline = load();
  EXPECT_EQ(offline["source"], "pending");
  EXPECT_EQ(offline["pendingCount"], 1);
  EXPECT_TRUE(offline["warning"].get<std::string>().starts_with("ağ hatası: ")) << offline["warning"];
  EXPECT_EQ(project_names(offline), std::vector<std::string>{"Çevrimdışı"});
  EXPECT_EQ(queue_files().size(), 1u);

  // Due for renewal, the session cannot be renewed either: the warning says
  // why nothing was sent.
  state->session.set(Session{session.access_token, session.email, session.user_id, 0});
  OJson not_renewed = load();
  EXPECT_EQ(not_renewed["source"], "pending");
  EXPECT_TRUE(not_renewed["warning"].is_string() &&
              not_renewed["warning"].get<std::string>().starts_with("oturum yenilenemedi: "))
      << not_renewed["warning"];

  restart_backend();
  OJson back = load();
  EXPECT_EQ(back["source"], "online");
  EXPECT_EQ(back["pendingCount"], 0);
  EXPECT_EQ(project_names(back), std::vector<std::string>{"Çevrimdışı"});
  EXPECT_EQ(load()["pendingCount"], 0);
  EXPECT_EQ(requests(kApply), 1);
  EXPECT_EQ(rows("user_projects").size(), 1u);
}

TEST_F(WorkspaceSync, AConflictIsSettledWithEitherSide) {
  for (const std::string mode : {"local", "remote"}) {
    SCOPED_TRACE(mode);
    conflicting_renames("Benim " + mode, "Öteki " + mode);
    const std::int64_t moved = rows("workspace_revisions")[0]["revision"];
    OJson conflict = load();
    EXPECT_EQ(conflict["source"], "conflict");
    EXPECT_EQ(conflict["conflictRevision"], moved);
    EXPECT_EQ(conflict["pendingCount"], 1);
    EXPECT_TRUE(holds(project_names(conflict), "Benim " + mode));  // replayed over the fetched workspace

    auto settled = run("workspace_resolve", {{"mode", mode}});
    ASSERT_TRUE(settled.ok) << settled.error;
    EXPECT_EQ(settled.value["source"], "online");
    EXPECT_EQ(settled.value["pendingCount"], 0);
    EXPECT_TRUE(queue_files().empty());
    EXPECT_EQ(holds(project_names(settled.value), "Öteki " + mode), mode == "remote");
    EXPECT_EQ(holds(project_names(settled.value), "Benim " + mode), mode == "local");
  }
  EXPECT_EQ(rows("user_projects").size(), 2u);
}

// Two copies on one data folder, each under its own runtime folder (another
// login, ssh): the one beside the copy holding the data folder's lock shows
// the workspace as the server holds it, also one this computer never
// stored, and sends its changes at once, whatever the other copy does.
TEST_F(WorkspaceSync, ACopyBesideTheOneHoldingTheDataFolderShowsTheServersWorkspaceAndSendsAtOnce) {
  ASSERT_EQ(other_device("project_create", {{"id", new_uuid_v4()}, {"name", "Başka bilgisayar"}}, 0)["status"],
            "applied");
  auto other = DataFolderLock::take(data_root());
  ASSERT_EQ(other->state(), DataFolderLock::State::held);
  auto mine = DataFolderLock::take(data_root());
  ASSERT_EQ(mine->state(), DataFolderLock::State::other_copy);
  start_on_data_folder(*mine);
  server->reset_request_counts();

  OJson first = load();
  EXPECT_EQ(first["source"], "online");
  EXPECT_EQ(project_names(first), std::vector<std::string>{"Başka bilgisayar"});
  EXPECT_EQ(first["data"]["revision"], 1);
  EXPECT_TRUE(first["data"]["cached_at"].is_string());

  mutate("project_create", {{"name", "Bu kopya"}});
  OJson sent = load();
  EXPECT_EQ(sent["source"], "online");
  EXPECT_EQ(sent["pendingCount"], 0);
  EXPECT_TRUE(sent["warning"].is_null());
  EXPECT_EQ(requests(kApply), 1);
  EXPECT_EQ(rows("user_projects").size(), 2u);
  EXPECT_TRUE(queue_files().empty());
  // A conflict is settled here too.
  auto settled = run("workspace_resolve", {{"mode", "local"}});
  ASSERT_TRUE(settled.ok) << settled.error;
  EXPECT_EQ(settled.value["source"], "online");
}

// A change that waited for another copy's turn when this copy was closed
// or killed still waits at the next start. The load said it waited for the
// other copy, but nothing queued it once that copy let go: the page kept
// saying so until a later load of its own, and for good while the window
// was hidden (it makes no periodic load). Changes a load leaves waiting are
// queued once the turn is free, and the page is told.
TEST_F(WorkspaceSync, ChangesAnEarlierRunLeftWaitingAreQueuedOnceTheOtherCopyLetsGo) {
  EXPECT_EQ(load()["source"], "online");
  const PendingOp left{new_uuid_v4(), 0, "project_create", OJson{{"id", new_uuid_v4()}, {"name", "Önceki açılıştan"}},
                       rfc3339_offset(utc_now())};
  fs::create_directories(workspace_ops_dir(session.user_id));
  write_text(workspace_ops_dir(session.user_id) / ("20260101000000001-" + left.id + ".wait"), pending_op_to_json(left));
  TurnHeldElsewhere other(workspace_dir());
  ASSERT_TRUE(other.holding());
  OJson waiting = load();
  // (or that what it fetched is not stored yet, for the same reason)
  EXPECT_TRUE(waiting["warning"].get<std::string>().starts_with("Başka bir kopya bekleniyor")) << waiting["warning"];
  EXPECT_EQ(waiting["pendingCount"], 1);
  other.release();
  for (int i = 0; i < 600 && handle->count(kWaitingChangesQueuedEvent) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(handle->count(kWaitingChangesQueuedEvent), 1);
  // The load the page makes then sends it, once.
  OJson sent = load();
  EXPECT_EQ(sent["source"], "online");
  EXPECT_EQ(sent["pendingCount"], 0);
  EXPECT_TRUE(sent["warning"].is_null());
  EXPECT_EQ(project_names(sent), std::vector<std::string>{"Önceki açılıştan"});
  EXPECT_EQ(requests(kApply), 1);
  EXPECT_TRUE(queue_files().empty());
}

// Both copies send the queue they share, so one operation may go out from
// each: the backend applies it once by its id and answers the revision it
// was applied at, so neither copy meets a conflict and nothing is left in
// the queue folder.
TEST_F(WorkspaceSync, AnOperationSentByTwoCopiesAtOnceTakesEffectOnce) {
  const std::int64_t base = load()["data"]["revision"];
  AppState second(state->backend);
  second.credentials = state->credentials;
  second.session.set(session);
  Runtime second_runtime(2, 1);
  Dispatcher second_copy(second, second_runtime);
  register_all_commands(second_copy);
  auto second_load = [&] {
    std::promise<std::pair<bool, std::string>> done;
    second_copy.dispatch("workspace_load", OJson::object(), handle,
                         [&](bool ok, std::string text) { done.set_value({ok, std::move(text)}); });
    return done.get_future().get();
  };

  mutate("project_create", {{"name", "İki kez"}});
  // The second copy's send waits at the server until this copy has sent the
  // same operation, fetched the workspace and deleted the operation. (Loads
  // in one process share one send of the queue: the other copy, another
  // process, sends its own, which is made here directly.)
  server->reset_request_counts();
  fault({{"method", "POST"}, {"path", "/rest/v1/rpc/apply_workspace_operation"}, {"delay_ms", 1500}});
  auto late = std::async(std::launch::async, [&] { return flush_pending_ops(*second.backend, session, false); });
  wait_for_requests(kApply, 1);
  OJson first = load();
  EXPECT_EQ(first["source"], "online");
  auto flushed = late.get();
  ASSERT_TRUE(flushed) << flushed.error();
  EXPECT_EQ(flushed->kind, FlushOutcome::Kind::Done);
  auto [ok, text] = second_load();
  ASSERT_TRUE(ok) << text;
  OJson second_reply = *parse_json_strict(text);
  EXPECT_EQ(second_reply["source"], "online") << text;
  EXPECT_TRUE(second_reply["conflictRevision"].is_null());
  EXPECT_EQ(second_reply["pendingCount"], 0);

  EXPECT_EQ(requests(kApply), 2);
  EXPECT_EQ(rows("user_projects").size(), 1u);
  EXPECT_EQ(rows("workspace_revisions")[0]["revision"], base + 1);
  EXPECT_TRUE(queue_files().empty());
  OJson again = load();
  EXPECT_EQ(again["source"], "online");
  EXPECT_EQ(project_names(again), std::vector<std::string>{"İki kez"});
}

TEST_F(WorkspaceSync, AnItemOfABrandNoLongerOpenIsRejectedWithItsProduct) {
  OJson project = mutate("project_create", {{"name", "Ev"}});
  load();
  control("/__test/update", {{"table", "brand_memberships"},
                             {"match", {{"profile_id", session.user_id}}},
                             {"set", {{"status", "expired"}}}});
  mutate("item_add", {{"project_id", project["id"]},
                      {"product_id", product_ids[0]},
                      {"quantity", 2},
                      {"snapshot_sku", "AC-1"},
                      {"snapshot_name", "Ürün AC-1"},
                      {"snapshot_brand", "Acme"}});
  OJson reply = load();
  EXPECT_EQ(reply["source"], "conflict");
  EXPECT_EQ(reply["conflictRevision"], -1);
  EXPECT_EQ(reply["pendingCount"], 1);
  EXPECT_TRUE(reply["warning"].get<std::string>().starts_with("İşlem kabul edilmedi (403 Forbidden): {"))
      << reply["warning"];
  EXPECT_EQ(reply["rejectedOperation"], (OJson{{"kind", "item_add"},
                                               {"productId", product_ids[0]},
                                               {"productName", "Ürün AC-1"},
                                               {"productSku", "AC-1"},
                                               {"brandName", "Acme"},
                                               {"error", "Ürün erişimi yok"}}));
  EXPECT_EQ(reply["data"]["items"].size(), 1u);  // still shown, still queued
  EXPECT_EQ(queue_files().size(), 1u);
  EXPECT_TRUE(rows("project_items").empty());

  // Resending it locally is refused again; giving it up empties the queue.
  auto again = run("workspace_resolve", {{"mode", "local"}});
  EXPECT_FALSE(again.ok);
  EXPECT_TRUE(again.error.starts_with("İşlem kabul edilmedi (403 Forbidden): ")) << again.error;
  auto remote = run("workspace_resolve", {{"mode", "remote"}});
  ASSERT_TRUE(remote.ok) << remote.error;
  EXPECT_EQ(remote.value["source"], "online");
  EXPECT_TRUE(remote.value["data"]["items"].empty());
}

TEST_F(WorkspaceSync, AnOperationResentAfterItsAcknowledgementWasLostIsAppliedOnce) {
  OJson project = mutate("project_create", {{"name", "Ev"}});
  load();
  mutate("item_add", {{"project_id", project["id"]}, {"product_id", product_ids[1]}, {"quantity", 3}});
  // The backend applies the operation; meanwhile the queue folder goes
  // away, so its acknowledgement cannot be written.
  server->reset_request_counts();
  fault({{"method", "POST"}, {"path", "/rest/v1/rpc/apply_workspace_operation"}, {"delay_ms", 300}});
  const fs::path ops = workspace_ops_dir(session.user_id);
  const fs::path away = ops.parent_path() / "ops-away";
  auto pending = std::async(std::launch::async, [&] { return run("workspace_load"); });
  wait_for_requests(kApply, 1);
  fs::rename(ops, away);
  auto failed = pending.get();
  fs::rename(away, ops);
  ASSERT_FALSE(failed.ok);
  EXPECT_NE(failed.error.find("Dosya veya klasör bulunamadı"), std::string::npos) << failed.error;
  ASSERT_EQ(queue_files().size(), 1u);

  OJson reply = load();  // sends it again with the same id
  EXPECT_EQ(reply["source"], "online");
  EXPECT_EQ(requests(kApply), 2);
  ASSERT_EQ(reply["data"]["items"].size(), 1u);
  EXPECT_EQ(reply["data"]["items"][0]["quantity"], 3);
  EXPECT_EQ(reply["data"]["revision"], 2);
  EXPECT_TRUE(queue_files().empty());
}

TEST_F(WorkspaceSync, AMomentaryServerFailureKeepsTheQueueAndOnlyARefusalRejects) {
  struct Case {
    int status;
    bool transient;
  } cases[] = {{401, true}, {408, true}, {429, true}, {500, true}, {503, true}, {504, true},
               {400, false}, {403, false}, {409, false}, {422, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    mutate("project_create", {{"name", "P" + std::to_string(c.status)}});
    fault({{"method", "POST"}, {"path", "/rest/v1/rpc/apply_workspace_operation"}, {"status", c.status},
           {"body", "geçici"}});
    OJson reply = load();
    const std::string warning = reply["warning"];
    if (c.transient) {
      EXPECT_EQ(reply["source"], "pending");
      EXPECT_TRUE(reply["conflictRevision"].is_null());
      // The server answered: said as the server's, with its status, and
      // without its reply body.
      EXPECT_EQ(warning, fmt::format("Sunucu değişikliği şimdi alamadı (HTTP {}); değişiklik bu bilgisayarda "
                                     "kayıtlı, yeniden gönderilecek",
                                     c.status));
      EXPECT_EQ(reply["warningKind"], "server");
    } else {
      EXPECT_EQ(reply["source"], "conflict");
      EXPECT_EQ(reply["conflictRevision"], -1);
      EXPECT_EQ(warning, "İşlem kabul edilmedi (" + status_text(c.status) + "): geçici");
      EXPECT_EQ(reply["warningKind"], "rejected");
      EXPECT_TRUE(reply["rejectedOperation"]["error"].is_null());
    }
    EXPECT_EQ(reply["pendingCount"], 1);
    EXPECT_EQ(queue_files().size(), 1u);
    // Kept whole: the next load sends it.
    OJson next = load();
    EXPECT_EQ(next["source"], "online");
    EXPECT_TRUE(holds(project_names(next), "P" + std::to_string(c.status)));
  }
}

TEST_F(WorkspaceSync, AnswersOfTheOperationCallThatCannotBeUsed) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"status":"applied","revision":1.5})", "İşlem sürümü eksik"},
      {R"({"status":"applied"})", "İşlem sürümü eksik"},
      {R"({"status":"conflict","revision":"3"})", "Çakışma sürümü eksik"},
      {R"({"status":"Applied","revision":1})", "Çalışma alanı işlem yanıtı geçersiz"},
      {R"(["applied",1])", "Çalışma alanı işlem yanıtı geçersiz"},
  };
  mutate("project_create", {{"name", "Ev"}});
  for (const auto& c : cases) {
    fault({{"method", "POST"}, {"path", "/rest/v1/rpc/apply_workspace_operation"}, {"status", 200}, {"body", c.body}});
    auto r = run("workspace_load");
    ASSERT_FALSE(r.ok) << c.body;
    EXPECT_EQ(r.error, c.error) << c.body;
    EXPECT_EQ(queue_files().size(), 1u) << "nothing acknowledged: " << c.body;
  }
  EXPECT_EQ(load()["source"], "online");
  EXPECT_EQ(rows("user_projects").size(), 1u);
}

TEST_F(WorkspaceSync, OperationsChainOnTheRevisionsTheBackendAnswers) {
  // Files as another version of the program might have left them: the
  // second one's own expected revision is stale.
  const std::string id = new_uuid_v4();
  const fs::path ops = workspace_ops_dir(session.user_id);
  fs::create_directories(ops);
  auto put = [&](const std::string& stem, const std::string& kind, std::int64_t expected) {
    write_text(ops / (stem + ".json"),
               pending_op_to_json(PendingOp{new_uuid_v4(), expected, kind, OJson{{"id", id}, {"project_id", id}, {"name", "Ev"}},
                                            "2026-01-01T00:00:0" + stem.substr(16) + "+00:00"}));
    return ops / (stem + ".json");
  };
  put("20260101000000001", "project_create", 0);
  put("20260101000000002", "project_archive", 7);
  OJson reply = load();
  EXPECT_EQ(reply["source"], "online");
  EXPECT_EQ(reply["data"]["revision"], 2);
  EXPECT_EQ(reply["data"]["projects"][0]["status"], "archived");
  EXPECT_EQ(requests(kApply), 2);

  // Acknowledged but not yet deleted: not sent again, and its revision
  // chains the next one.
  const fs::path acked = put("20260101000000003", "project_delete", 1);
  ASSERT_TRUE(write_ack(acked, 2));
  put("20260101000000004", "project_restore", 50);
  reply = load();
  EXPECT_EQ(reply["source"], "online");
  EXPECT_EQ(reply["data"]["revision"], 3);
  EXPECT_EQ(reply["data"]["projects"][0]["status"], "active");
  EXPECT_TRUE(reply["data"]["projects"][0]["deleted_at"].is_null());
  EXPECT_EQ(requests(kApply), 3);
  EXPECT_TRUE(queue_files().empty());
}

TEST_F(WorkspaceSync, AFailedFetchAnswersFromTheStoredSnapshot) {
  mutate("project_create", {{"name", "Ev"}});
  load();
  const std::string stored = read_text(workspace_file_path(session.user_id));
  struct Case {
    Json fault;
    std::string warning_start;
    std::string warning_end;
  } cases[] = {
      {{{"method", "GET"}, {"path", "/rest/v1/user_projects"}, {"status", 401}, {"body", "jwt"}},
       "projeler alınamadı (401 Unauthorized): jwt", " [401]"},
      {{{"method", "GET"}, {"path", "/rest/v1/user_favorites"}, {"status", 500}, {"body", "x"}},
       "favoriler alınamadı (500 Internal Server Error): x", "x"},
      {{{"method", "GET"}, {"path", "/rest/v1/workspace_revisions"}, {"status", 502}, {"body", "kapalı"}},
       "çalışma alanı sürümü alınamadı (502 Bad Gateway): kapalı", "kapalı"},
      {{{"method", "GET"}, {"path", "/rest/v1/project_items"}, {"status", 200}, {"body", R"([{"id":1}])"}},
       std::string(kGarbledAnswerWords), std::string(kGarbledAnswerWords)},
      // The project's own row with its name given twice: not a record.
      {{{"method", "GET"},
        {"path", "/rest/v1/user_projects"},
        {"status", 200},
        {"body", R"([{"name":"İkinci ad",)" + rows("user_projects").at(0).dump().substr(1) + "]"}},
       std::string(kGarbledAnswerWords), std::string(kGarbledAnswerWords)},
  };
  for (const auto& c : cases) {
    fault(c.fault);
    OJson reply = load();
    const std::string warning = reply["warning"];
    EXPECT_EQ(reply["source"], "cache") << warning;
    EXPECT_TRUE(warning.starts_with(c.warning_start)) << warning;
    EXPECT_TRUE(warning.ends_with(c.warning_end)) << warning;
    EXPECT_EQ(project_names(reply), std::vector<std::string>{"Ev"});
    EXPECT_EQ(read_text(workspace_file_path(session.user_id)), stored);
  }

  // The revision moves while the tables are read.
  fault({{"method", "GET"}, {"path", "/rest/v1/user_favorites"}, {"delay_ms", 300}});
  server->reset_request_counts();
  auto pending = std::async(std::launch::async, [&] { return run("workspace_load"); });
  wait_for_requests("GET /rest/v1/user_favorites", 1);
  other_device("project_create", {{"id", new_uuid_v4()}, {"name", "Öteki"}}, 1);
  auto moved = pending.get();
  ASSERT_TRUE(moved.ok) << moved.error;
  EXPECT_EQ(moved.value["source"], "cache");
  EXPECT_EQ(moved.value["warning"], "Çalışma alanı alınırken başka cihaz değişiklik yaptı; yeniden deneniyor");
  EXPECT_EQ(read_text(workspace_file_path(session.user_id)), stored);

  // A folder under the snapshot's temporary name no longer blocks the
  // write (nor every later one): it is moved aside and the load answers
  // from the server.
  const fs::path blocked = workspace_dir() / (session.user_id + ".json.tmp");
  fs::create_directories(blocked / "inner");
  OJson written = load();
  EXPECT_EQ(written["source"], "online") << written.dump();
  EXPECT_EQ(project_names(written).size(), 2u);
  EXPECT_FALSE(fs::exists(blocked));
  EXPECT_NE(read_text(workspace_file_path(session.user_id)), stored);
  EXPECT_EQ(project_names(load()).size(), 2u);

  // A change sent before the fetch failed is shown, and waits for nothing:
  // the backend has it (here, or from another copy on this data folder).
  mutate("project_create", {{"name", "Gönderilen"}});
  fault({{"method", "GET"}, {"path", "/rest/v1/user_projects"}, {"status", 503}, {"body", "x"}});
  OJson sent = load();
  EXPECT_EQ(sent["source"], "cache");
  EXPECT_EQ(sent["pendingCount"], 0);
  EXPECT_TRUE(holds(project_names(sent), "Gönderilen"));
  EXPECT_EQ(rows("user_projects").size(), 3u);
  EXPECT_EQ(queue_files().size(), 2u);  // the operation and its acknowledgement, until a fetch shows it
  EXPECT_EQ(load()["source"], "online");
  EXPECT_TRUE(queue_files().empty());
}

// Just signed in on this computer, nothing stored yet: a load the way or the
// server failed is a failure, with its reason in words, never an empty
// workspace (the user has projects on the server), and nothing is stored.
TEST_F(WorkspaceSync, AFirstLoadThatFailsIsAFailureNeverAnEmptyWorkspace) {
  other_device("project_create", {{"id", new_uuid_v4()}, {"name", "Sunucudaki"}}, 0);
  const std::string portal = "<!DOCTYPE html><html><head><title>Otel</title></head><body>Giriş</body></html>";
  struct Case {
    const char* what;
    Json fault;
    std::string error;
  } cases[] = {
      {"a portal's page", {{"path", "/rest/v1/*"}, {"count", 20}, {"status", 200}, {"body", portal}},
       "ağ hatası: " + std::string(kWebPageWords)},
      {"a portal's redirect", {{"path", "/rest/v1/*"}, {"count", 20}, {"status", 302}, {"body", portal},
                               {"headers", {{"Location", "http://portal.invalid/login"}}}},
       "ağ hatası: " + std::string(kWebPageWords)},
      {"an answer cut after the server acted", {{"path", "/rest/v1/user_projects"}, {"cut_after", 0}},
       "ağ hatası: " + std::string(kAnswerCutWords)},
      {"a gateway's page", {{"path", "/rest/v1/project_items"}, {"status", 502}, {"body", "<html><title>502</title></html>"}},
       "proje kalemleri alınamadı (502 Bad Gateway): " + std::string(kServerErrorPageWords)},
      {"a garbled answer", {{"path", "/rest/v1/user_favorites"}, {"status", 200}, {"body", "[{"}},
       std::string(kGarbledAnswerWords)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fault(c.fault);
    auto r = run("workspace_load");
    ASSERT_FALSE(r.ok) << r.value.dump();
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(fs::exists(workspace_file_path(session.user_id)));
    client->Delete("/__test/faults");
  }
  // The server out of reach altogether.
  const int port = server->port();
  stop_backend();
  auto refused = run("workspace_load");
  ASSERT_FALSE(refused.ok) << refused.value.dump();
  EXPECT_EQ(refused.error, "ağ hatası: " + std::string(kNoConnectionWords));
  restart_backend();
  ASSERT_EQ(server->port(), port);
  EXPECT_EQ(project_names(load()), std::vector<std::string>{"Sunucudaki"});
}

// A change waits; the way to the server fails in each manner the class
// holds: the load answers the stored copy with the change replayed and says
// why in words (never fails), the change stays queued, and once the way is
// clear it is applied once.
TEST_F(WorkspaceSync, AWaitingChangeUnderABrokenNetworkIsShownFromTheStoredCopy) {
  load();
  const std::string portal = "<!DOCTYPE html><html><head><title>Otel</title></head><body>Giriş</body></html>";
  struct Case {
    const char* what;
    Json fault;
    std::string warning;
    std::string source;
    const char* kind;  // of the warning
  } cases[] = {
      {"a portal answers every request", {{"path", "/rest/v1/*"}, {"count", 20}, {"status", 200}, {"body", portal}},
       "ağ hatası: " + std::string(kWebPageWords), "pending", "offline"},
      {"the change's answer is garbled",
       {{"method", "POST"}, {"path", "/rest/v1/rpc/apply_workspace_operation"}, {"status", 200}, {"body", "applied"}},
       "Bağlantı yok: " + std::string(kGarbledAnswerWords), "pending", "offline"},
      {"the change's answer is cut after the server applied it",
       {{"method", "POST"}, {"path", "/rest/v1/rpc/apply_workspace_operation"}, {"cut_after", 0}},
       "Bağlantı yok: " + std::string(kAnswerCutWords), "pending", "offline"},
  };
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "Değişiklik " + std::to_string(++made);
    mutate("project_create", {{"name", name}});
    fault(c.fault);
    auto r = run("workspace_load");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["source"], c.source);
    EXPECT_EQ(r.value["warning"], c.warning);
    EXPECT_EQ(r.value["warningKind"], std::string(c.kind));
    EXPECT_EQ(r.value["pendingCount"], 1);
    EXPECT_TRUE(holds(project_names(r.value), name));
    client->Delete("/__test/faults");
    OJson back = load();
    EXPECT_EQ(back["source"], "online");
    EXPECT_TRUE(back["warning"].is_null()) << back.dump();
    EXPECT_TRUE(back["warningKind"].is_null());
    EXPECT_EQ(rows("user_projects", {{"name", name}}).size(), 1u);
    EXPECT_TRUE(queue_files().empty());
  }
}

// A change whose send is slow does not hold the load: it answers from the
// stored copy, says that the change is being sent, and the send goes on; a
// load meanwhile waits for that send instead of sending the change again.
TEST_F(WorkspaceSync, ASlowSendDoesNotHoldTheLoad) {
  load();
  mutate("project_create", {{"name", "Yavaş"}});
  server->reset_request_counts();
  const auto held = kLongestSendWait + std::chrono::seconds(3);
  fault({{"method", "POST"}, {"path", "/rest/v1/rpc/apply_workspace_operation"},
         {"delay_ms", std::chrono::duration_cast<std::chrono::milliseconds>(held).count()}});
  auto first = run("workspace_load");
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.value["source"], "pending");
  EXPECT_EQ(first.value["warning"], "Değişiklikler gönderiliyor; sunucu yavaş yanıt veriyor");
  EXPECT_EQ(first.value["pendingCount"], 1);
  EXPECT_TRUE(holds(project_names(first.value), "Yavaş"));
  // The next load finds the send under way or done, and sends nothing again.
  OJson next = load();
  for (int i = 0; i < 120 && next["source"] != "online"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    next = load();
  }
  EXPECT_EQ(next["source"], "online") << next.dump();
  EXPECT_TRUE(holds(project_names(next), "Yavaş"));
  EXPECT_EQ(requests(kApply), 1);
  EXPECT_EQ(rows("user_projects", {{"name", "Yavaş"}}).size(), 1u);
}

// A refused change whose load then fails to fetch, or to store what it
// fetched: the warning tells of that failure, and so does its kind (the
// page drops a refusal's warning once nothing waits, and would show the
// stored copy as current); the refusal itself is still reported.
TEST_F(WorkspaceSync, ARefusalFollowedByAFailedFetchOrStoreTellsOfThatFailure) {
  load();
  struct Case {
    const char* what;
    Json fault;  // beside the refusal; null for none
    SyncFn sync;
    std::string warning_start;
  } cases[] = {
      {"the fetch fails", {{"method", "GET"}, {"path", "/rest/v1/user_projects"}, {"status", 503}, {"body", "x"}},
       nullptr, "projeler alınamadı (503 Service Unavailable): x"},
      {"the snapshot cannot be written", nullptr, &failing_file_flush, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mutate("project_create", {{"name", std::string("Reddedilen: ") + c.what}});
    fault({{"method", "POST"}, {"path", "/rest/v1/rpc/apply_workspace_operation"}, {"status", 422},
           {"body", "geçersiz"}});
    if (!c.fault.is_null()) fault(c.fault);
    const SyncFn before = c.sync ? set_sync_call(c.sync) : nullptr;
    auto r = run("workspace_load");
    if (c.sync) set_sync_call(before);
    ASSERT_TRUE(r.ok) << r.error;
    const std::string warning = r.value["warning"];
    EXPECT_EQ(r.value["source"], "conflict");
    EXPECT_EQ(r.value["conflictRevision"], -1);
    EXPECT_EQ(r.value["pendingCount"], 1);
    EXPECT_EQ(r.value["rejectedOperation"]["kind"], "project_create");
    EXPECT_TRUE(warning.starts_with(c.warning_start)) << warning;
    EXPECT_FALSE(warning.starts_with("İşlem kabul edilmedi")) << warning;
    EXPECT_EQ(r.value["warningKind"], "other");
    client->Delete("/__test/faults");
    ASSERT_TRUE(run("workspace_resolve", {{"mode", "remote"}}).ok);
  }
}

// The user settles a conflict while the send that met it still goes (a
// slow server: its answer comes after the load's wait), then makes a new
// change before that send ends. A load that joins the old send takes no
// conflict from it: the change that met it no longer waits (given up, or
// sent by the choice), so the queue is sent again and the new change goes.
// Before, the load passed the old conflict on with the new change waiting,
// the dialog opened again, and the server version chosen there dropped a
// change that had met no conflict. The server version taken in another copy
// on the same data folder (its queue files deleted, as its choice does)
// counts the same.
TEST_F(WorkspaceSync, AChoiceMadeWhileTheSendThatMetTheConflictStillGoesKeepsALaterChange) {
  for (const std::string mode : {"remote", "local", "remote in another copy"}) {
    SCOPED_TRACE(mode);
    const bool here = mode != "remote in another copy";
    const bool sent = mode == "local";
    conflicting_renames("Eski " + mode, "Öteki " + mode);
    ASSERT_EQ(load()["source"], "conflict");

    // The next send meets the conflict at the server at once; its answer
    // leaves after the choice's wait (a load's) and before the program
    // gives up on a silent server, halfway between the two.
    const auto slow = kLongestSendWait + (kSilentServerLimit - kLongestSendWait) / 2;
    server->reset_request_counts();
    fault({{"method", "POST"}, {"path", "/rest/v1/rpc/apply_workspace_operation"},
           {"answer_delay_ms", std::chrono::duration_cast<std::chrono::milliseconds>(slow).count()}});
    LoadOptions at_once;
    at_once.send_wait = std::chrono::milliseconds(0);
    auto sending = load_workspace(session.user_id, state->backend, session, at_once);
    ASSERT_TRUE(sending) << sending.error();
    EXPECT_EQ((*sending)["warningKind"], "sending");
    wait_for_requests(kApply, 1);

    if (here) {
      auto chosen = run("workspace_resolve", {{"mode", mode}});
      ASSERT_TRUE(chosen.ok) << chosen.error;
      EXPECT_EQ(chosen.value["pendingCount"], 0);
      EXPECT_NE(chosen.value["source"], "conflict");
    } else {
      auto queue = load_pending_ops(session.user_id);
      ASSERT_TRUE(queue) << queue.error();
      for (const auto& q : *queue) ASSERT_TRUE(remove_queued_op(q.path));
    }

    mutate("project_create", {{"name", "Yeni " + mode}});
    LoadOptions patient;
    patient.send_wait = std::chrono::seconds(120);
    auto later = load_workspace(session.user_id, state->backend, session, patient);
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ((*later)["source"], "online") << later->dump();
    EXPECT_TRUE((*later)["conflictRevision"].is_null());
    EXPECT_EQ((*later)["pendingCount"], 0);
    EXPECT_TRUE(holds(project_names(*later), "Yeni " + mode));
    EXPECT_EQ(holds(project_names(*later), "Eski " + mode), sent);
    EXPECT_EQ(rows("user_projects", {{"name", "Yeni " + mode}}).size(), 1u);
    // The change sent by the choice and by the old send side by side
    // reached the server once.
    EXPECT_EQ(rows("user_projects", {{"name", "Eski " + mode}}).size(), sent ? 1u : 0u);
    EXPECT_TRUE(queue_files().empty());
  }
}

// The send that met the conflict is slow and then ends without a conflict:
// the server version chosen, it answers that the server could not take the
// change now (an outcome that names no change); the changes of this
// computer chosen and sent meanwhile, it finds its change applied and ends
// done. Neither outcome tells of the queue after the choice: a load that
// joins the old send sends again, and a change made after the choice goes
// at once, reaching the server once, with nothing left waiting.
TEST_F(WorkspaceSync, AChoiceMadeWhileTheOldSendGoesOnTakesNoOtherOutcomeOfThatSend) {
  const auto slow = std::chrono::duration_cast<std::chrono::milliseconds>(
      kLongestSendWait + (kSilentServerLimit - kLongestSendWait) / 2);
  struct Case {
    std::string mode;
    Json fault;  // the old send's request to the server
  } cases[] = {
      {"remote", {{"method", "POST"}, {"path", "/rest/v1/rpc/apply_workspace_operation"}, {"delay_ms", slow.count()},
                  {"status", 503}, {"body", "x"}}},
      {"local", {{"method", "POST"}, {"path", "/rest/v1/rpc/apply_workspace_operation"}, {"delay_ms", slow.count()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    conflicting_renames("Eski " + c.mode, "Öteki " + c.mode);
    ASSERT_EQ(load()["source"], "conflict");

    server->reset_request_counts();
    fault(c.fault);
    LoadOptions at_once;
    at_once.send_wait = std::chrono::milliseconds(0);
    auto sending = load_workspace(session.user_id, state->backend, session, at_once);
    ASSERT_TRUE(sending) << sending.error();
    EXPECT_EQ((*sending)["warningKind"], "sending");
    wait_for_requests(kApply, 1);

    auto chosen = run("workspace_resolve", {{"mode", c.mode}});
    ASSERT_TRUE(chosen.ok) << chosen.error;
    EXPECT_EQ(chosen.value["pendingCount"], 0);

    mutate("project_create", {{"name", "Yeni " + c.mode}});
    LoadOptions patient;
    patient.send_wait = std::chrono::seconds(120);
    auto later = load_workspace(session.user_id, state->backend, session, patient);
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ((*later)["source"], "online") << later->dump();
    EXPECT_TRUE((*later)["warning"].is_null()) << later->dump();
    EXPECT_EQ((*later)["pendingCount"], 0);
    EXPECT_TRUE(holds(project_names(*later), "Yeni " + c.mode));
    EXPECT_EQ(rows("user_projects", {{"name", "Yeni " + c.mode}}).size(), 1u);
    EXPECT_EQ(rows("user_projects", {{"name", "Eski " + c.mode}}).size(), c.mode == "local" ? 1u : 0u);
    EXPECT_TRUE(queue_files().empty());
    client->Delete("/__test/faults");
  }
}

// Another copy on the same data folder sends this computer's changes
// (its user chose them) while this copy's send that met the conflict still
// goes; the other copy has acknowledged the change and not yet deleted it.
// This copy knows of no choice: the acknowledgement tells it the change no
// longer waits, and a change made after goes with the next load.
TEST_F(WorkspaceSync, AChangeAnotherCopyAcknowledgedWhileTheOldSendWentIsNoConflict) {
  conflicting_renames("Eski", "Öteki");
  const OJson met = load();
  ASSERT_EQ(met["source"], "conflict");
  const std::int64_t now = met["conflictRevision"];

  const auto slow = kLongestSendWait + (kSilentServerLimit - kLongestSendWait) / 2;
  server->reset_request_counts();
  fault({{"method", "POST"}, {"path", "/rest/v1/rpc/apply_workspace_operation"},
         {"answer_delay_ms", std::chrono::duration_cast<std::chrono::milliseconds>(slow).count()}});
  LoadOptions at_once;
  at_once.send_wait = std::chrono::milliseconds(0);
  auto sending = load_workspace(session.user_id, state->backend, session, at_once);
  ASSERT_TRUE(sending) << sending.error();
  EXPECT_EQ((*sending)["warningKind"], "sending");
  wait_for_requests(kApply, 1);

  // The other copy's "local" choice: the queued change sent on the new
  // revision under its own id, and acknowledged.
  auto queue = load_pending_ops(session.user_id);
  ASSERT_TRUE(queue) << queue.error();
  ASSERT_EQ(queue->size(), 1u);
  const QueuedOp& q = queue->front();
  httplib::Headers h{{"apikey", server->anon_key()}, {"Authorization", "Bearer " + session.access_token}};
  Json body{{"p_id", q.op.id}, {"p_expected_revision", now}, {"p_kind", q.op.kind},
            {"p_payload", Json::parse(q.op.payload.dump())}};
  auto res = client->Post("/rest/v1/rpc/apply_workspace_operation", h, body.dump(), "application/json");
  ASSERT_TRUE(res);
  const Json applied = Json::parse(res->body);
  ASSERT_EQ(applied["status"], "applied") << res->body;
  ASSERT_TRUE(write_ack(q.path, applied["revision"].get<std::int64_t>()));

  mutate("project_create", {{"name", "Yeni"}});
  LoadOptions patient;
  patient.send_wait = std::chrono::seconds(120);
  auto later = load_workspace(session.user_id, state->backend, session, patient);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ((*later)["source"], "online") << later->dump();
  EXPECT_TRUE((*later)["conflictRevision"].is_null());
  EXPECT_EQ((*later)["pendingCount"], 0);
  EXPECT_TRUE(holds(project_names(*later), "Yeni"));
  EXPECT_TRUE(holds(project_names(*later), "Eski"));
  EXPECT_EQ(rows("user_projects", {{"name", "Eski"}}).size(), 1u);
  EXPECT_EQ(rows("user_projects", {{"name", "Yeni"}}).size(), 1u);
  EXPECT_TRUE(queue_files().empty());
}

// After a choice made in this run, a server that meets every send with a
// conflict, or refuses every send, is answered as such by a load, which
// neither sends again and again nor waits beyond its wait.
TEST_F(WorkspaceSync, AfterAChoiceAServerThatMeetsEverySendTheSameWayIsAnsweredSo) {
  conflicting_renames("Eski", "Öteki");
  ASSERT_EQ(load()["source"], "conflict");
  ASSERT_TRUE(run("workspace_resolve", {{"mode", "remote"}}).ok);

  // Another device changes the same project before each change goes.
  conflicting_renames("Çakışan", "Öteki 2");
  server->reset_request_counts();
  auto met = run("workspace_load");
  ASSERT_TRUE(met.ok) << met.error;
  EXPECT_EQ(met.value["source"], "conflict");
  EXPECT_EQ(met.value["pendingCount"], 1);
  EXPECT_EQ(requests(kApply), 1);
  ASSERT_TRUE(run("workspace_resolve", {{"mode", "remote"}}).ok);

  load();
  mutate("project_create", {{"name", "Reddedilen"}});
  fault({{"method", "POST"}, {"path", "/rest/v1/rpc/apply_workspace_operation"}, {"count", 50}, {"status", 422},
         {"body", "geçersiz"}});
  server->reset_request_counts();
  auto refused = run("workspace_load");
  ASSERT_TRUE(refused.ok) << refused.error;
  EXPECT_EQ(refused.value["source"], "conflict");
  EXPECT_EQ(refused.value["conflictRevision"], -1);
  EXPECT_EQ(refused.value["warningKind"], "rejected");
  EXPECT_EQ(refused.value["pendingCount"], 1);
  EXPECT_EQ(requests(kApply), 1);
  client->Delete("/__test/faults");
}

TEST_F(WorkspaceSync, ResolveChecksConfigurationSessionAndMode) {
  auto invalid = run("workspace_resolve", {{"mode", "Local"}});
  EXPECT_EQ(invalid.error, "Çakışma seçimi geçersiz");

  // A damaged operation file cannot be given up either: nothing is deleted.
  mutate("project_create", {{"name", "Ev"}});
  write_text(workspace_ops_dir(session.user_id) / "20260101000000000-x.json", "{");
  auto remote = run("workspace_resolve", {{"mode", "remote"}});
  EXPECT_TRUE(remote.error.starts_with("Yerel işlem dosyası bozuk (")) << remote.error;
  EXPECT_EQ(queue_files().size(), 2u);
  auto loaded = run("workspace_load");
  EXPECT_EQ(loaded.error, remote.error);

  // Without a configuration nothing is sent and the queue answers.
  fs::remove(workspace_ops_dir(session.user_id) / "20260101000000000-x.json");
  AppState unconfigured(std::nullopt);
  unconfigured.session.set(session);
  Runtime rt(2, 1);
  Dispatcher d(unconfigured, rt);
  register_all_commands(d);
  auto ask = [&](std::string_view name, const OJson& args) {
    std::promise<std::pair<bool, std::string>> done;
    d.dispatch(name, args, handle, [&](bool ok, std::string text) { done.set_value({ok, text}); });
    return done.get_future().get();
  };
  ASSERT_TRUE(ask("workspace_mutate", OJson{{"kind", "project_create"}, {"payload", {{"name", "İki"}}}}).first);
  ASSERT_TRUE(ask("workspace_mutate", OJson{{"kind", "favorite_set"}, {"payload", OJson::object()}}).first);
  server->reset_request_counts();
  auto [ok, text] = ask("workspace_load", OJson::object());
  ASSERT_TRUE(ok) << text;
  OJson reply = *parse_json_strict(text);
  EXPECT_EQ(reply["source"], "pending");
  EXPECT_EQ(reply["pendingCount"], 3);
  EXPECT_TRUE(reply["warning"].is_null());
  EXPECT_TRUE(server->request_counts().empty());
  EXPECT_EQ(ask("workspace_resolve", OJson{{"mode", "nope"}}).second,
            "backend yapılandırılmamış (config.json) — çevrimdışı mod");

  unconfigured.session.set(std::nullopt);
  EXPECT_EQ(ask("workspace_mutate", OJson{{"kind", "project_delete"}, {"payload", OJson::object()}}).second,
            "oturum yok");
  EXPECT_EQ(ask("workspace_load", OJson::object()).second, "oturum yok");
}

TEST(WorkspaceTexts, RequestErrorsAndRowReaders) {
  HttpResponse refused{401, "jwt \xff expired", {}};
  EXPECT_EQ(http_error_text(refused, "projeler alınamadı"),
            "projeler alınamadı (401 Unauthorized): jwt \xEF\xBF\xBD expired [401]");
  EXPECT_EQ(http_error_text(HttpResponse{599, "", {}}, "x"), "x (599 <unknown status code>): ");

  const std::string favourite = R"({"profile_id":"u","product_id":"p","created_at":"t","extra":1})";
  struct Case {
    std::string body;
    bool reads;
  } cases[] = {
      {" [" + favourite + "]\n", true},
      {"[]", true},
      {"[" + favourite + "] x", false},
      {favourite, false},
      {R"([{"profile_id":"u","product_id":"p"}])", false},
      {R"([{"profile_id":"u","profile_id":"u","product_id":"p","created_at":"t"}])", false},
  };
  for (const auto& c : cases) {
    auto rows = read_favorite_rows(HttpResponse{200, c.body, {}});
    EXPECT_EQ(rows.has_value(), c.reads) << c.body;
    if (!rows) {
      EXPECT_EQ(rows.error(), kGarbledAnswerWords);
    }
  }
}

// The send of the queue runs on the program's workers; a send that cannot
// be started fails the load that asked for it, with its reason, once: the
// next load starts a new send, which goes through.
TEST_F(WorkspaceSync, ASendThatCannotStartFailsOneLoadAndTheNextSends) {
  mutate("project_create", {{"name", "Salon"}});
  LoadOptions failing;
  failing.start_task = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  auto first = load_workspace(session.user_id, state->backend, session, failing);
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().find("Değişiklikler gönderilemedi"), std::string::npos) << first.error();
  EXPECT_EQ(requests(kApply), 0);
  OJson reply = load();
  EXPECT_EQ(reply["source"], "online");
  EXPECT_EQ(project_names(reply), std::vector<std::string>{"Salon"});
  EXPECT_EQ(requests(kApply), 1);
}
