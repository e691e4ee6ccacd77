#include "workspace/workspace.hpp"

#include "accounts/auth.hpp"
#include "accounts/session.hpp"
#include "catalog/catalog_sync.hpp"
#include "core/dispatcher.hpp"
#include "core/timefmt.hpp"
#include "workspace/workspace_queue.hpp"

#include <fmt/format.h>

#include <malloc.h>

#include <algorithm>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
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
constexpr std::string_view kSendFailedText = "Değişiklikler gönderilemedi";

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

// The send of the user's queue: the one under way, or a new one started by
// `start` (a thread of its own when empty), which goes on after a load has
// stopped waiting for it. A start that fails, or a send that throws, answers
// its failure to the loads that wait for it, once: the next load starts a
// new send.
std::shared_future<Result<FlushOutcome>> send_queue(const BackendConfig& config, const Session& session,
                                                    const TaskStarter& start) {
  QueueSends& sends = queue_sends();
  auto promise = std::make_shared<std::promise<Result<FlushOutcome>>>();
  std::shared_future<Result<FlushOutcome>> sent = promise->get_future().share();
  {
    std::lock_guard lock(sends.mutex);
    if (auto it = sends.running.find(session.user_id); it != sends.running.end()) return it->second;
    sends.running.emplace(session.user_id, sent);
  }
  auto finish = [user = session.user_id, promise](Result<FlushOutcome> outcome) {
    {
      std::lock_guard done(queue_sends().mutex);
      queue_sends().running.erase(user);
    }
    promise->set_value(std::move(outcome));
  };
  auto task = [config, session, finish] {
    Result<FlushOutcome> outcome = fail(std::string(kSendFailedText));
    try {
      outcome = flush_pending_ops(config, session, false);
    } catch (const std::exception& e) {
      log_error(fmt::format("çalışma alanı değişiklikleri gönderilirken beklenmeyen hata: {}", e.what()));
      outcome = fail(fmt::format("{}: {}", kSendFailedText, e.what()));
    } catch (...) {
      log_error("çalışma alanı değişiklikleri gönderilirken beklenmeyen hata");
    }
    finish(std::move(outcome));
  };
  try {
    if (start) start(task);
    else std::thread(task).detach();
  } catch (const std::exception& e) {
    log_error(fmt::format("çalışma alanı gönderimi başlatılamadı: {}", e.what()));
    finish(fail(fmt::format("{}: gönderim başlatılamadı ({})", kSendFailedText, e.what())));
  }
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
  // What kind of wait the warning tells of, for the page's words: "offline"
  // (no answer came), "server" (the server answered and could not take a
  // change now), "sending" (a send is still going), "turn" (another copy
  // holds the queue), "rejected"; "other" for the rest.
  std::string_view warning_kind;
  OJson rejected_operation = nullptr;
};

OJson warning_kind_json(const LoadNotes& notes) {
  if (!notes.warning) return nullptr;
  return notes.warning_kind.empty() ? std::string_view("other") : notes.warning_kind;
}

OJson load_reply(const WorkspaceSnapshot& data, std::int64_t pending, const LoadNotes& notes,
                 std::string_view quiet_source) {
  OJson reply = OJson::object();
  reply["source"] = notes.conflict_revision ? "conflict" : pending != 0 ? "pending" : quiet_source;
  reply["data"] = record::encode(data);
  reply["pendingCount"] = pending;
  reply["conflictRevision"] = notes.conflict_revision ? OJson(*notes.conflict_revision) : OJson(nullptr);
  reply["warning"] = notes.warning ? OJson(*notes.warning) : OJson(nullptr);
  reply["warningKind"] = warning_kind_json(notes);
  reply["rejectedOperation"] = notes.rejected_operation;
  return reply;
}

// The user's queued changes and those waiting for their turn, read once;
// a waiting one queued meanwhile is read only as queued.
struct LocalChanges {
  std::vector<QueuedOp> queue;
  std::vector<QueuedOp> waiting;
};

Result<LocalChanges> read_local_changes(std::string_view user_id) {
  // The waiting ones are read first: one queued meanwhile is read twice.
  auto waiting = load_waiting_changes(user_id);
  if (!waiting) return fail(waiting.error());
  auto queue = load_pending_ops(user_id);
  if (!queue) return fail(queue.error());
  std::erase_if(*waiting, [&](const QueuedOp& w) {
    return std::any_of(queue->begin(), queue->end(), [&](const QueuedOp& q) { return q.op.id == w.op.id; });
  });
  return LocalChanges{std::move(*queue), std::move(*waiting)};
}

// Replays the queue, and the changes waiting for their turn, over the
// snapshot; the ids of those that wait to be sent: the ones the backend has
// not acknowledged. One it has applied (this copy's flush or another copy's
// on the same data folder) is replayed until a fetch shows it, but waits for
// nothing.
std::vector<std::string> replay_changes(WorkspaceSnapshot& snapshot, std::string_view user_id,
                                        const LocalChanges& changes) {
  replay_queue(snapshot, user_id, changes.queue);
  std::vector<std::string> waiting;
  for (const auto& q : changes.queue)
    if (!read_ack(q.path)) waiting.push_back(q.op.id);
  for (const auto& w : changes.waiting) {
    replay_operation(snapshot, user_id, w.op);
    waiting.push_back(w.op.id);
  }
  return waiting;
}

// Changes that wait for another copy's turn say so when nothing else has
// been said (one this copy holds itself is over in a moment).
void note_other_copy_turn(const LocalChanges& changes, LoadNotes& notes) {
  if (!changes.waiting.empty() && !notes.warning && workspace_turn_held_by_other_copy()) {
    notes.warning = std::string(kWaitingForTurnText);
    notes.warning_kind = "turn";
  }
}

// A hash of the workspace's rows (their order included), kept for the last
// stored workspace asked about: the same rows fetched again hash the same.
struct RowHash {
  std::uint64_t h = 1469598103934665603ull;
  void text(std::string_view t) {
    for (unsigned char c : t) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xffu) * 1099511628211ull;
  }
  void maybe(const std::optional<std::string>& t) { t ? text(*t) : text(std::string_view("\x01" "null")); }
  void number(std::int64_t n) { text(std::string_view(std::to_string(n))); }
  void measure(const std::optional<double>& n) {
    n ? text(std::string_view(fmt::format("{}", *n))) : text(std::string_view("\x01" "null"));
  }
};

std::uint64_t rows_hash(const std::shared_ptr<const WorkspaceSnapshot>& base) {
  static std::mutex mutex;
  static std::weak_ptr<const WorkspaceSnapshot> last;
  static std::uint64_t last_hash = 0;
  {
    std::lock_guard lock(mutex);
    if (last.lock() == base) return last_hash;
  }
  RowHash r;
  for (const auto& p : base->projects) {
    for (const auto* t : {&p.id, &p.profile_id, &p.name, &p.status, &p.created_at, &p.updated_at}) r.text(*t);
    for (const auto* t : {&p.client_name, &p.description, &p.last_opened_at, &p.deleted_at}) r.maybe(*t);
  }
  r.text(std::string_view("\x02" "items"));
  for (const auto& i : base->items) {
    for (const auto* t : {&i.id, &i.project_id, &i.product_id, &i.created_at, &i.updated_at}) r.text(*t);
    for (const auto* t : {&i.variant_id, &i.note, &i.snapshot_sku, &i.snapshot_name, &i.snapshot_brand, &i.snapshot_variant})
      r.maybe(*t);
    r.number(i.quantity);
    r.number(i.sort_order);
    for (const auto* m : {&i.snapshot_w_cm, &i.snapshot_d_cm, &i.snapshot_h_cm}) r.measure(*m);
  }
  r.text(std::string_view("\x02" "favorites"));
  for (const auto& f : base->favorites) {
    for (const auto* t : {&f.profile_id, &f.product_id, &f.created_at}) r.text(*t);
    for (const auto* t : {&f.variant_id, &f.snapshot_sku, &f.snapshot_name, &f.snapshot_brand, &f.snapshot_variant})
      r.maybe(*t);
  }
  std::lock_guard lock(mutex);
  last = base;
  last_hash = r.h;
  return r.h;
}

// Names the stored workspace's rows and the changes on this computer
// replayed over them: the same token means the same view (a fetch that
// brings the same rows again keeps it).
std::string view_token(const std::shared_ptr<const WorkspaceSnapshot>& base, const LocalChanges& changes) {
  RowHash q;
  for (const auto& c : changes.queue) q.text(std::string_view(c.op.id));
  for (const auto& w : changes.waiting) q.text(std::string_view(w.op.id));
  return fmt::format("{}-{:016x}-{:016x}", base->revision, rows_hash(base), q.h);
}

// ---- the page's view: summaries and one project's items ----

std::optional<std::string> payload_text(const OJson& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The project whose items a change touches, if any: the one named, or the
// one that holds the item it names.
std::optional<std::string> touched_project(const WorkspaceSnapshot& base, std::string_view kind, const OJson& payload) {
  if (kind == "item_add" || kind == "items_reorder") return payload_text(payload, "project_id");
  if (kind == "item_update" || kind == "item_remove") {
    const auto id = payload_text(payload, "item_id");
    if (!id) return std::nullopt;
    for (const auto& item : base.items)
      if (item.id == *id) return item.project_id;
  }
  return std::nullopt;
}

// The workspace as the page sees it, built only as far as it is shown: all
// projects and favourites, and the items of the projects in `scope` (with
// those every local change touches), the changes replayed over them.
struct PageView {
  WorkspaceSnapshot shown;  // every project and favourite; the items of `scope`
  std::set<std::string, std::less<>> scope;
  std::unordered_map<std::string, std::int64_t> counts;  // items per project
  std::vector<std::string> waiting_ids;
  std::string token;
};

PageView build_page_view(const std::shared_ptr<const WorkspaceSnapshot>& stored, std::string_view user_id,
                         const LocalChanges& changes, std::set<std::string, std::less<>> scope) {
  const WorkspaceSnapshot& base = *stored;
  PageView v;
  // An item a change names may have been made by an earlier change: its
  // project is in the scope through that one.
  for (const auto* list : {&changes.queue, &changes.waiting})
    for (const auto& q : *list)
      if (auto p = touched_project(base, q.op.kind, q.op.payload)) scope.insert(std::move(*p));
  v.shown.projects = base.projects;
  v.shown.favorites = base.favorites;
  v.shown.cached_at = base.cached_at;
  v.shown.revision = base.revision;
  for (const auto& item : base.items) {
    if (scope.contains(item.project_id)) v.shown.items.push_back(item);
    else ++v.counts[item.project_id];
  }
  v.waiting_ids = replay_changes(v.shown, user_id, changes);
  for (const auto& item : v.shown.items) ++v.counts[item.project_id];
  v.scope = std::move(scope);
  v.token = view_token(stored, changes);
  return v;
}

OJson project_summary(const UserProject& p, const PageView& v) {
  OJson out = record::encode(p);
  auto it = v.counts.find(p.id);
  out["item_count"] = it == v.counts.end() ? 0 : it->second;
  return out;
}

OJson texts_array(const std::vector<std::string>& texts) {
  OJson out = OJson::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

OJson summary_reply(const PageView& v, const LoadView& view, const LoadNotes& notes, std::string_view quiet_source) {
  const std::int64_t pending = static_cast<std::int64_t>(v.waiting_ids.size());
  const bool unchanged = view.since && *view.since == v.token;
  OJson data = OJson::object();
  if (!unchanged) {
    OJson projects = OJson::array();
    for (const auto& p : v.shown.projects) projects.push_back(project_summary(p, v));
    data["projects"] = std::move(projects);
    data["favorites"] = record::encode(v.shown.favorites);
  }
  OJson items = OJson::array();
  if (view.project_id)
    for (const auto& item : v.shown.items)
      if (item.project_id == *view.project_id) items.push_back(record::encode(item));
  data["items"] = std::move(items);
  data["itemsProject"] = view.project_id ? OJson(*view.project_id) : OJson(nullptr);
  data["cached_at"] = v.shown.cached_at ? OJson(*v.shown.cached_at) : OJson(nullptr);
  data["revision"] = v.shown.revision;

  OJson reply = OJson::object();
  reply["source"] = notes.conflict_revision ? "conflict" : pending != 0 ? "pending" : quiet_source;
  reply["data"] = std::move(data);
  reply["pendingCount"] = pending;
  reply["pendingIds"] = texts_array(v.waiting_ids);
  reply["conflictRevision"] = notes.conflict_revision ? OJson(*notes.conflict_revision) : OJson(nullptr);
  reply["warning"] = notes.warning ? OJson(*notes.warning) : OJson(nullptr);
  reply["warningKind"] = warning_kind_json(notes);
  reply["rejectedOperation"] = notes.rejected_operation;
  reply["view"] = v.token;
  reply["unchanged"] = unchanged;
  return reply;
}

// The reply for the stored workspace `base` with what waits on this
// computer replayed over it, in the form the caller asked for.
Result<OJson> answer_from(const std::shared_ptr<const WorkspaceSnapshot>& base, std::string_view user_id,
                          LoadNotes& notes, std::string_view quiet_source, const LoadView& view) {
  auto changes = read_local_changes(user_id);
  if (!changes) return fail(changes.error());
  note_other_copy_turn(*changes, notes);
  if (!view.summary) {
    WorkspaceSnapshot snapshot = *base;
    const auto waiting = replay_changes(snapshot, user_id, *changes);
    return load_reply(snapshot, static_cast<std::int64_t>(waiting.size()), notes, quiet_source);
  }
  std::set<std::string, std::less<>> scope;
  if (view.project_id) scope.insert(*view.project_id);
  return summary_reply(build_page_view(base, user_id, *changes, std::move(scope)), view, notes, quiet_source);
}

// Whether this computer holds a workspace of the user that a load fetched.
bool snapshot_stored(std::string_view user_id) { return stored_workspace_snapshot(user_id)->cached_at.has_value(); }

// The stored workspace with what waits replayed over it. With nothing
// stored, a load that could not fetch has failed: the reason
// (`notes.warning`, else `reason`) is its failure, never an empty
// workspace. Without a reason (no backend at all: what this computer holds
// is the whole workspace) an empty one is answered.
Result<OJson> from_stored_snapshot(std::string_view user_id, LoadNotes notes, std::optional<std::string_view> reason,
                                   const LoadView& view) {
  auto snapshot = stored_workspace_snapshot(user_id);
  if (!snapshot->cached_at && (notes.warning || reason)) return fail(notes.warning ? *notes.warning : std::string(*reason));
  return answer_from(snapshot, user_id, notes, "cache", view);
}

// Applied changes of this computer kept before a fetch takes them in: each
// is replayed over the stored workspace by every load meanwhile.
constexpr std::size_t kMostAppliedBeforeFetch = 64;

// The revision the backend holds when nothing but this computer's own
// changes moved it since the stored fetch: the stored revision followed,
// one by one, by the revisions at which the backend applied the queued
// changes. None when no change of this computer was applied since, when
// the chain has a gap, or when many applied ones wait for a fetch.
std::optional<std::int64_t> own_changes_revision(const WorkspaceSnapshot& base, std::string_view user_id) {
  if (!base.cached_at) return std::nullopt;
  auto queue = load_pending_ops(user_id);
  if (!queue) return std::nullopt;
  std::int64_t known = base.revision;
  std::size_t applied = 0;
  for (const auto& q : *queue) {
    const auto ack = read_ack(q.path);
    if (!ack || *ack <= base.revision) continue;
    if (known == std::numeric_limits<std::int64_t>::max() || *ack != known + 1) return std::nullopt;
    known = *ack;
    ++applied;
  }
  if (applied == 0 || applied > kMostAppliedBeforeFetch) return std::nullopt;
  return known;
}

// Gives back to the system what a large fetch took: the allocator keeps
// freed memory of every thread's arena otherwise, and each load on another
// worker would add its own.
void release_freed_memory() { ::malloc_trim(0); }

}  // namespace

Result<OJson> load_workspace(std::string_view user_id, const std::optional<BackendConfig>& config,
                             const std::optional<Session>& session, std::string_view offline_reason,
                             std::chrono::milliseconds send_wait) {
  LoadOptions options;
  options.offline_reason = offline_reason;
  options.send_wait = send_wait;
  return load_workspace(user_id, config, session, options);
}

Result<OJson> load_workspace(std::string_view user_id, const std::optional<BackendConfig>& config,
                             const std::optional<Session>& session, const LoadOptions& options) {
  LoadNotes notes;
  const LoadView& view = options.view;
  // Changes that waited for their turn are queued first when it is free.
  if (auto queued = queue_waiting_changes(user_id); !queued) return fail(queued.error());
  if (view.stored_only && snapshot_stored(user_id)) return from_stored_snapshot(user_id, notes, std::nullopt, view);
  if (!config) return from_stored_snapshot(user_id, notes, std::nullopt, view);
  if (!session)
    return from_stored_snapshot(user_id, notes,
                                options.offline_reason.empty() ? "oturum yok" : options.offline_reason, view);

  // A slow send does not hold the answer: what is stored answers, the send
  // goes on, and a later load finds it done. With nothing stored there is
  // nothing else to answer.
  auto sending = send_queue(*config, *session, options.start_task);
  if (sending.wait_for(options.send_wait) != std::future_status::ready && snapshot_stored(user_id)) {
    notes.warning = std::string(kStillSendingText);
    notes.warning_kind = "sending";
    return from_stored_snapshot(user_id, notes, std::nullopt, view);
  }
  const Result<FlushOutcome>& flushed = sending.get();
  if (!flushed) return fail(flushed.error());
  switch (flushed->kind) {
    case FlushOutcome::Kind::Done: break;
    case FlushOutcome::Kind::Offline:
      notes.warning = flushed->text;
      notes.warning_kind = flushed->server_answered ? "server" : "offline";
      break;
    case FlushOutcome::Kind::Rejected:
      notes.conflict_revision = -1;
      notes.warning = flushed->text;
      notes.warning_kind = "rejected";
      notes.rejected_operation = flushed->rejected;
      break;
    case FlushOutcome::Kind::Conflict: notes.conflict_revision = flushed->revision; break;
  }

  // When only this computer's changes moved the backend's revision since the
  // stored fetch, the stored workspace with them replayed is the backend's:
  // one reading of the revision shows it, and nothing is fetched. Writes
  // that move no revision (another computer's direct project edits, rows
  // changed at the server) are not seen that way: a page's first load always
  // fetches, and so does any load once the stored fetch is a few minutes old.
  if (view.summary && view.since && flushed->kind == FlushOutcome::Kind::Done) {
    auto stored = stored_workspace_snapshot(session->user_id);
    const auto fetched_at = stored->cached_at ? parse_rfc3339(*stored->cached_at) : std::nullopt;
    const auto age = fetched_at ? utc_now() - *fetched_at : std::chrono::hours(24);
    const bool recent = age >= decltype(age)::zero() && age <= std::chrono::minutes(5);
    if (auto own = recent ? own_changes_revision(*stored, session->user_id) : std::nullopt) {
      auto current = read_revision(*config, *session);
      if (current && *current == *own) return answer_from(stored, user_id, notes, "online", view);
    }
  }

  // The snapshot is dated from the moment its fetch began: of two loads side
  // by side, the one that began later holds the backend's later state.
  const UtcTime began = utc_now();
  auto fetched = fetch_workspace(*config, *session);
  if (!fetched) {
    notes.warning = fetched.error();
    release_freed_memory();
    return from_stored_snapshot(user_id, notes, std::nullopt, view);
  }
  std::shared_ptr<const WorkspaceSnapshot> base;
  {
    WorkspaceSnapshot snapshot = std::move(*fetched);
    snapshot.cached_at = rfc3339_offset(began);
    if (auto written = write_workspace_snapshot(session->user_id, snapshot); !written) {
      notes.warning = written.error();
      release_freed_memory();
      return from_stored_snapshot(user_id, notes, std::nullopt, view);
    }
    // What the write kept: this fetch as written (no second copy of it), or
    // a newer one that a load side by side fetched later and stored, whose
    // changes may have left the queue already.
    auto kept = stored_workspace_snapshot(session->user_id);
    if ((kept->revision == snapshot.revision && kept->cached_at == snapshot.cached_at) ||
        (kept->revision > snapshot.revision && kept->cached_at >= snapshot.cached_at))
      base = std::move(kept);
    else
      base = std::make_shared<const WorkspaceSnapshot>(std::move(snapshot));
  }
  release_freed_memory();

  // Operations the fetched workspace already holds leave the queue.
  auto queue = load_pending_ops(session->user_id);
  if (!queue) return fail(queue.error());
  for (const auto& queued : *queue) {
    auto ack = read_ack(queued.path);
    if (!ack || *ack > base->revision) continue;
    if (auto removed = remove_queued_op(queued.path); !removed) return fail(removed.error());
  }
  return answer_from(base, session->user_id, notes, "online", view);
}

Result<OJson> workspace_change_rows(std::string_view user_id, std::string_view kind, const OJson& payload) {
  auto base = stored_workspace_snapshot(user_id);
  auto changes = read_local_changes(user_id);
  if (!changes) return fail(changes.error());
  std::set<std::string, std::less<>> scope;
  const auto project = kind.starts_with("project_") ? payload_text(payload, kind == "project_create" ? "id" : "project_id")
                                                    : touched_project(*base, kind, payload);
  if (project && !kind.starts_with("project_")) scope.insert(*project);
  PageView v = build_page_view(base, user_id, *changes, std::move(scope));

  OJson out = OJson::object();
  OJson projects = OJson::array(), items = OJson::array(), removed = OJson::array();
  if (project)
    for (const auto& p : v.shown.projects)
      if (p.id == *project) projects.push_back(project_summary(p, v));
  if (kind == "item_add") {
    const auto product = payload_text(payload, "product_id").value_or("");
    const auto variant = payload_text(payload, "variant_id");
    if (project)
      if (const ProjectItem* item = find_item_by_ids(v.shown.items, *project, product, variant))
        items.push_back(record::encode(*item));
  } else if (kind == "item_update" || kind == "item_remove") {
    const auto id = payload_text(payload, "item_id").value_or("");
    const auto it = std::find_if(v.shown.items.begin(), v.shown.items.end(),
                                 [&](const ProjectItem& i) { return i.id == id; });
    if (it != v.shown.items.end()) items.push_back(record::encode(*it));
    else removed.push_back(id);
  } else if (kind == "items_reorder" && project) {
    for (const auto& item : v.shown.items)
      if (item.project_id == *project) items.push_back(record::encode(item));
  }
  out["projects"] = std::move(projects);
  out["items"] = std::move(items);
  out["removedItems"] = std::move(removed);
  if (kind == "favorite_set") {
    const auto product = payload_text(payload, "product_id").value_or("");
    const auto variant = payload_text(payload, "variant_id");
    OJson key = OJson::object();
    key["product_id"] = product;
    key["variant_id"] = variant ? OJson(*variant) : OJson(nullptr);
    OJson favorites = OJson::array();
    for (const auto& f : v.shown.favorites)
      if (f.product_id == product && f.variant_id == variant) favorites.push_back(record::encode(f));
    out["favoriteKey"] = std::move(key);
    out["favorites"] = std::move(favorites);
  } else {
    out["favoriteKey"] = nullptr;
    out["favorites"] = OJson::array();
  }
  out["view"] = v.token;
  return out;
}

void register_workspace_commands(Dispatcher& d) {
  d.attach("workspace_load", [](CallContext& ctx, const Args& args) -> CommandResult {
    LoadOptions options;
    options.view.summary = args.opt_boolean("summary").value_or(false);
    options.view.project_id = args.opt_text("projectId");
    options.view.since = args.opt_text("since");
    options.view.stored_only = args.opt_boolean("storedOnly").value_or(false);
    // The send of the queue runs on the program's workers, like every task.
    options.start_task = [&runtime = ctx.runtime](std::function<void()> task) { runtime.spawn(std::move(task)); };
    auto session = current_session(ctx.state);
    if (!session) {
      // The backend ended the session during this run: that user's stored
      // workspace stays readable, with the reason, until the next sign-in.
      auto ended = ctx.state.ended_session.get();
      if (!ended) return fail(session.error());
      auto reply = load_workspace(ended->user_id, std::nullopt, std::nullopt, options);
      if (reply) {
        (*reply)["warning"] = ended->reason;
        (*reply)["warningKind"] = "other";
      }
      return reply;
    }
    std::optional<Session> fresh;
    std::optional<std::string> not_renewed;
    if (ctx.state.backend && !options.view.stored_only) {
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
    options.offline_reason = not_renewed ? std::string_view(*not_renewed) : std::string_view();
    auto reply = load_workspace(session->user_id, ctx.state.backend, fresh, options);
    // A send or fetch that did not reach the server (a lost connection):
    // the legal acceptance is asked again before anything queued is sent.
    if (fresh && (!reply || !(*reply)["warning"].is_null())) forget_legal_standing(ctx.state);
    if (reply && not_renewed && (*reply)["warning"].is_null()) {
      (*reply)["warning"] = *not_renewed;
      (*reply)["warningKind"] = "other";
    }
    // Changes still waiting for the turn (an earlier run made them while
    // another copy held it) are queued once it is free, as this run's own
    // are: the page is told then, not at its next load.
    if (auto waiting = load_waiting_changes(session->user_id); waiting && !waiting->empty())
      queue_waiting_when_free(ctx.runtime, ctx.handle, session->user_id);
    return reply;
  });
}

}  // namespace tarn
