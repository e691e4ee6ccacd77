#include "workspace/workspace.hpp"

#include "accounts/auth.hpp"
#include "accounts/session.hpp"
#include "catalog/catalog_sync.hpp"
#include "core/dispatcher.hpp"
#include "core/timefmt.hpp"
#include "workspace/workspace_queue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tarn {

std::string http_error_text(const HttpResponse& response, std::string_view label) {
  return fmt::format("{} ({}): {}{}", label, status_text(response.status), utf8_lossy(response.body),
                     response.status == 401 ? kUnauthorizedMarker : std::string_view());
}

namespace {

template <class T>
Result<std::vector<T>> read_rows(const HttpResponse& response) {
  auto rows = record::decode_text<std::vector<T>>(response.body);
  if (!rows) return fail(unreadable_answer(T::record_name, rows.error()));
  return std::move(*rows);
}

}  // namespace

Result<std::vector<UserProject>> read_user_project_rows(const HttpResponse& r) { return read_rows<UserProject>(r); }
Result<std::vector<ProjectItem>> read_project_item_rows(const HttpResponse& r) { return read_rows<ProjectItem>(r); }
Result<std::vector<Favorite>> read_favorite_rows(const HttpResponse& r) { return read_rows<Favorite>(r); }

namespace {

constexpr std::string_view kRevisionMovedText = "Çalışma alanı alınırken başka cihaz değişiklik yaptı; yeniden deneniyor";
constexpr std::string_view kStillSendingText = "Değişiklikler gönderiliyor; sunucu yavaş yanıt veriyor";

// Sends of the queue under way, one per user: a load that comes while one
// runs waits for it instead of sending the same changes again. Never
// destroyed: a send may still run while the program ends.
struct QueueSends {
  std::mutex mutex;
  std::map<std::string, std::shared_future<Result<FlushOutcome>>, std::less<>> running;
};
QueueSends& queue_sends() {
  static auto* sends = new QueueSends;
  return *sends;
}

// The send of the user's queue: the one under way, or a new one on a thread
// of its own, which goes on after a load has stopped waiting for it.
std::shared_future<Result<FlushOutcome>> send_queue(const BackendConfig& config, const Session& session) {
  QueueSends& sends = queue_sends();
  std::lock_guard lock(sends.mutex);
  if (auto it = sends.running.find(session.user_id); it != sends.running.end()) return it->second;
  auto promise = std::make_shared<std::promise<Result<FlushOutcome>>>();
  std::shared_future<Result<FlushOutcome>> sent = promise->get_future().share();
  sends.running.emplace(session.user_id, sent);
  std::thread([config, session, promise] {
    Result<FlushOutcome> outcome = flush_pending_ops(config, session, false);
    {
      std::lock_guard done(queue_sends().mutex);
      queue_sends().running.erase(session.user_id);
    }
    promise->set_value(std::move(outcome));
  }).detach();
  return sent;
}

HttpRequest table_read(const BackendConfig& config, const Session& session, std::string_view path_and_query) {
  return with_header(postgrest_request("GET", config, session.access_token, path_and_query), "Content-Type",
                     "application/json");
}

Result<std::int64_t> read_revision(const BackendConfig& config, const Session& session) {
  auto response = table_read(config, session,
                             fmt::format("workspace_revisions?profile_id={}&select=revision",
                                         form_encode("eq." + session.user_id)))
                      .send();
  if (!response) return fail(response.error());
  if (!response->success()) return fail(http_error_text(*response, "çalışma alanı sürümü alınamadı"));
  auto rows = response_json_value(*response);
  if (!rows) return fail(rows.error());
  if (!rows->is_array()) return fail(unreadable_answer("çalışma alanı sürümü", "JSON dizisi değil"));
  if (rows->empty() || !rows->front().is_object()) return 0;
  auto it = rows->front().find("revision");
  if (it == rows->front().end()) return 0;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

// The three lists and the revision they reflect, read between two readings
// of the revision; a revision that moved meanwhile fails the fetch.
Result<WorkspaceSnapshot> fetch_workspace(const BackendConfig& config, const Session& session) {
  auto first = read_revision(config, session);
  if (!first) return fail(first.error());

  struct TableRead {
    std::string_view query;
    std::string_view label;
  };
  static constexpr TableRead reads[] = {
      {"user_projects?select=*&order=updated_at.desc", "projeler alınamadı"},
      {"project_items?select=*&order=sort_order.asc%2Ccreated_at.asc", "proje kalemleri alınamadı"},
      {"user_favorites?select=*&order=created_at.desc", "favoriler alınamadı"},
  };
  // The three reads go out together; each has its own handle.
  std::future<Result<HttpResponse>> pending[2];
  for (int i = 0; i < 2; ++i)
    pending[i] = std::async(std::launch::async,
                            [&, i] { return table_read(config, session, reads[i + 1].query).send(); });
  Result<HttpResponse> responses[3] = {table_read(config, session, reads[0].query).send(), pending[0].get(),
                                       pending[1].get()};
  for (const auto& r : responses)
    if (!r) return fail(r.error());
  for (int i = 0; i < 3; ++i)
    if (!responses[i]->success()) return fail(http_error_text(*responses[i], reads[i].label));

  auto second = read_revision(config, session);
  if (!second) return fail(second.error());
  if (*first != *second) return fail(std::string(kRevisionMovedText));

  WorkspaceSnapshot out;
  auto projects = read_user_project_rows(*responses[0]);
  if (!projects) return fail(projects.error());
  auto items = read_project_item_rows(*responses[1]);
  if (!items) return fail(items.error());
  auto favorites = read_favorite_rows(*responses[2]);
  if (!favorites) return fail(favorites.error());
  out.projects = std::move(*projects);
  out.items = std::move(*items);
  out.favorites = std::move(*favorites);
  out.revision = *first;
  return out;
}

// What one load has met so far; nothing of it is stored between loads.
struct LoadNotes {
  std::optional<std::int64_t> conflict_revision;  // -1: an operation was rejected
  std::optional<std::string> warning;
  OJson rejected_operation = nullptr;
};

OJson load_reply(const WorkspaceSnapshot& data, std::int64_t pending, const LoadNotes& notes,
                 std::string_view quiet_source) {
  OJson reply = OJson::object();
  reply["source"] = notes.conflict_revision ? "conflict" : pending != 0 ? "pending" : quiet_source;
  reply["data"] = record::encode(data);
  reply["pendingCount"] = pending;
  reply["conflictRevision"] = notes.conflict_revision ? OJson(*notes.conflict_revision) : OJson(nullptr);
  reply["warning"] = notes.warning ? OJson(*notes.warning) : OJson(nullptr);
  reply["rejectedOperation"] = notes.rejected_operation;
  return reply;
}

// Replays the user's queue, and the changes waiting for their turn, over the
// snapshot and answers how many of them wait to be sent: those the backend
// has not acknowledged. One it has applied (this copy's flush or another
// copy's on the same data folder) is replayed until a fetch shows it, but
// waits for nothing. Changes that wait for another copy's turn say so when
// nothing else has been said.
Result<std::int64_t> replay_and_count_waiting(WorkspaceSnapshot& snapshot, std::string_view user_id,
                                              LoadNotes& notes) {
  auto waiting = load_waiting_changes(user_id);
  if (!waiting) return fail(waiting.error());
  auto queue = load_pending_ops(user_id);
  if (!queue) return fail(queue.error());
  replay_queue(snapshot, user_id, *queue);
  std::int64_t count = std::count_if(queue->begin(), queue->end(), [](const QueuedOp& q) { return !read_ack(q.path); });
  // The waiting ones were read first: one queued meanwhile is read twice.
  for (const auto& w : *waiting) {
    if (std::any_of(queue->begin(), queue->end(), [&](const QueuedOp& q) { return q.op.id == w.op.id; })) continue;
    replay_operation(snapshot, user_id, w.op);
    ++count;
  }
  // Only another copy's turn is a reason to say so: one this copy holds
  // itself is over in a moment.
  if (!waiting->empty() && !notes.warning && workspace_turn_held_by_other_copy())
    notes.warning = std::string(kWaitingForTurnText);
  return count;
}

// Whether this computer holds a workspace of the user that a load fetched.
bool snapshot_stored(std::string_view user_id) { return read_workspace_snapshot(user_id).cached_at.has_value(); }

// The stored workspace with what waits replayed over it. With nothing
// stored, a load that could not fetch has failed: the reason
// (`notes.warning`, else `reason`) is its failure, never an empty
// workspace. Without a reason (no backend at all: what this computer holds
// is the whole workspace) an empty one is answered.
Result<OJson> from_stored_snapshot(std::string_view user_id, LoadNotes notes, std::optional<std::string_view> reason) {
  WorkspaceSnapshot snapshot = read_workspace_snapshot(user_id);
  if (!snapshot.cached_at && (notes.warning || reason)) return fail(notes.warning ? *notes.warning : std::string(*reason));
  auto pending = replay_and_count_waiting(snapshot, user_id, notes);
  if (!pending) return fail(pending.error());
  return load_reply(snapshot, *pending, notes, "cache");
}

}  // namespace

Result<OJson> load_workspace(std::string_view user_id, const std::optional<BackendConfig>& config,
                             const std::optional<Session>& session, std::string_view offline_reason,
                             std::chrono::milliseconds send_wait) {
  LoadNotes notes;
  // Changes that waited for their turn are queued first when it is free.
  if (auto queued = queue_waiting_changes(user_id); !queued) return fail(queued.error());
  if (!config) return from_stored_snapshot(user_id, notes, std::nullopt);
  if (!session) return from_stored_snapshot(user_id, notes, offline_reason.empty() ? "oturum yok" : offline_reason);

  // A slow send does not hold the answer: what is stored answers, the send
  // goes on, and a later load finds it done. With nothing stored there is
  // nothing else to answer.
  auto sending = send_queue(*config, *session);
  if (sending.wait_for(send_wait) != std::future_status::ready && snapshot_stored(user_id)) {
    notes.warning = std::string(kStillSendingText);
    return from_stored_snapshot(user_id, notes, std::nullopt);
  }
  const Result<FlushOutcome>& flushed = sending.get();
  if (!flushed) return fail(flushed.error());
  switch (flushed->kind) {
    case FlushOutcome::Kind::Done: break;
    case FlushOutcome::Kind::Offline: notes.warning = flushed->text; break;
    case FlushOutcome::Kind::Rejected:
      notes.conflict_revision = -1;
      notes.warning = flushed->text;
      notes.rejected_operation = flushed->rejected;
      break;
    case FlushOutcome::Kind::Conflict: notes.conflict_revision = flushed->revision; break;
  }

  // The snapshot is dated from the moment its fetch began: of two loads side
  // by side, the one that began later holds the backend's later state.
  const UtcTime began = utc_now();
  auto fetched = fetch_workspace(*config, *session);
  if (!fetched) {
    notes.warning = fetched.error();
    return from_stored_snapshot(user_id, notes, std::nullopt);
  }
  WorkspaceSnapshot snapshot = std::move(*fetched);
  snapshot.cached_at = rfc3339_offset(began);
  if (auto stored = write_workspace_snapshot(session->user_id, snapshot); !stored) {
    notes.warning = stored.error();
    return from_stored_snapshot(user_id, notes, std::nullopt);
  }
  // A load side by side with this one fetched later and stored a newer one,
  // whose changes may have left the queue already: that one is answered.
  if (WorkspaceSnapshot stored = read_workspace_snapshot(session->user_id);
      stored.revision > snapshot.revision && stored.cached_at >= snapshot.cached_at)
    snapshot = std::move(stored);

  // Operations the fetched workspace already holds leave the queue.
  auto queue = load_pending_ops(session->user_id);
  if (!queue) return fail(queue.error());
  for (const auto& queued : *queue) {
    auto ack = read_ack(queued.path);
    if (!ack || *ack > snapshot.revision) continue;
    if (auto removed = remove_queued_op(queued.path); !removed) return fail(removed.error());
  }

  auto pending = replay_and_count_waiting(snapshot, session->user_id, notes);
  if (!pending) return fail(pending.error());
  return load_reply(snapshot, *pending, notes, "online");
}

void register_workspace_commands(Dispatcher& d) {
  d.attach("workspace_load", [](CallContext& ctx, const Args&) -> CommandResult {
    auto session = current_session(ctx.state);
    if (!session) {
      // The backend ended the session during this run: that user's stored
      // workspace stays readable, with the reason, until the next sign-in.
      auto ended = ctx.state.ended_session.get();
      if (!ended) return fail(session.error());
      auto reply = load_workspace(ended->user_id, std::nullopt, std::nullopt);
      if (reply) (*reply)["warning"] = ended->reason;
      return reply;
    }
    std::optional<Session> fresh;
    std::optional<std::string> not_renewed;
    if (ctx.state.backend) {
      // A session that cannot be renewed only means the stored copy answers,
      // and the warning says why nothing was sent.
      if (auto renewed = ensure_fresh_session(ctx.state)) fresh = std::move(*renewed);
      else not_renewed = renewed.error();
      // Nothing queued goes before the user has accepted the current legal
      // texts (a session taken up offline meets a new one when renewed).
      if (fresh)
        if (auto legal = require_current_legal(ctx.state, *ctx.state.backend, *fresh); !legal) {
          not_renewed = legal.error();
          fresh.reset();
        }
    }
    auto reply = load_workspace(session->user_id, ctx.state.backend, fresh, not_renewed.value_or(""));
    // A send or fetch that did not reach the server (a lost connection):
    // the legal acceptance is asked again before anything queued is sent.
    if (fresh && (!reply || !(*reply)["warning"].is_null())) forget_legal_standing(ctx.state);
    if (reply && not_renewed && (*reply)["warning"].is_null()) (*reply)["warning"] = *not_renewed;
    // Changes still waiting for the turn (an earlier run made them while
    // another copy held it) are queued once it is free, as this run's own
    // are: the page is told then, not at its next load.
    if (auto waiting = load_waiting_changes(session->user_id); waiting && !waiting->empty())
      queue_waiting_when_free(ctx.runtime, ctx.handle, session->user_id);
    return reply;
  });
}

}  // namespace tarn
