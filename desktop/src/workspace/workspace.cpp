#include "workspace/workspace.hpp"

#include "accounts/auth.hpp"
#include "accounts/session.hpp"
#include "admin/admin.hpp"
#include "backend/paged_read.hpp"
#include "catalog/catalog_sync.hpp"
#include "core/ages.hpp"
#include "core/dispatcher.hpp"
#include "core/in_slices.hpp"
#include "core/timefmt.hpp"
#include "workspace/workspace_queue.hpp"

#include <fmt/format.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <thread>
#include <utility>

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

// A send of the user's queue: its outcome, and the count of the user's
// conflict choices made in this run when it began.
struct QueueSend {
  std::shared_future<Result<FlushOutcome>> outcome;
  std::uint64_t choices = 0;
};

// Sends of the queue under way, one per user: a load that comes while one
// runs waits for it instead of sending the same changes again. Never
// destroyed: a send may still run while the program ends.
struct QueueSends {
  std::mutex mutex;
  std::map<std::string, QueueSend, std::less<>> running;
  // The conflict choices each user made in this run (workspace_resolve).
  std::map<std::string, std::uint64_t, std::less<>> choices;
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
QueueSend send_queue(const BackendConfig& config, const Session& session, const TaskStarter& start) {
  QueueSends& sends = queue_sends();
  auto promise = std::make_shared<std::promise<Result<FlushOutcome>>>();
  QueueSend sent{promise->get_future().share()};
  {
    std::lock_guard lock(sends.mutex);
    if (auto it = sends.running.find(session.user_id); it != sends.running.end()) return it->second;
    if (auto it = sends.choices.find(session.user_id); it != sends.choices.end()) sent.choices = it->second;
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

// Whether the user made a conflict choice since the send began: the queue
// it read was settled by that choice, and its outcome tells nothing of the
// queue now.
bool began_before_a_choice(const QueueSend& send, std::string_view user_id) {
  std::lock_guard lock(queue_sends().mutex);
  const auto it = queue_sends().choices.find(user_id);
  return it != queue_sends().choices.end() && it->second != send.choices;
}

// Whether a send's outcome is a conflict or a refusal met by a change that
// no longer waits to be sent: gone from the queue (given up) or applied
// since (sent by the user's choice, or by another copy). Such an outcome is
// about a queue that is no more. One that cannot be told is taken as it is.
bool outcome_settled_since(const Result<FlushOutcome>& outcome, std::string_view user_id) {
  if (!outcome || outcome->op_id.empty()) return false;
  if (outcome->kind != FlushOutcome::Kind::Conflict && outcome->kind != FlushOutcome::Kind::Rejected) return false;
  auto queue = load_pending_ops(user_id);
  if (!queue) return false;
  const auto it = std::find_if(queue->begin(), queue->end(),
                               [&](const QueuedOp& q) { return q.op.id == outcome->op_id; });
  return it == queue->end() || read_ack(it->path).has_value();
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

// The order of each list as the whole fetch reads it, ending in a unique key
// so that its pages neither overlap nor leave a gap: a project's and an
// item's id; a favourite is one per user, product and variant.
constexpr std::string_view kProjectsOrder = "updated_at.desc,id.asc";
constexpr std::string_view kItemsOrder = "sort_order.asc,created_at.asc,id.asc";
constexpr std::string_view kFavoritesOrder = "created_at.desc,profile_id.asc,product_id.asc,variant_id.asc";

constexpr std::string_view kProjectsLabel = "projeler alınamadı";
constexpr std::string_view kItemsLabel = "proje kalemleri alınamadı";
constexpr std::string_view kFavoritesLabel = "favoriler alınamadı";

// Reading a whole list: its first page, then the rest side by side until
// the service's count of it; a refused page is told with the list's label.
PagedReadOptions whole_list(std::string_view label) {
  PagedReadOptions options;
  options.label = std::string(label);
  options.refused = [label = std::string(label)](const HttpResponse& r) { return http_error_text(r, label); };
  options.pages_at_once = 8;
  return options;
}

// Rows read into records by one thread, at the least.
constexpr std::size_t kRowsPerSlice = 2048;

// Every row of a table read (`path_and_query` with its order), as records.
// Each page is read strictly (a row that gives a field twice is refused) and
// refused as soon as one of its rows is not a record.
template <class Row>
Result<std::vector<Row>> read_whole_table(const BackendConfig& config, const Session& session,
                                          const std::string& path_and_query, std::string_view label) {
  PagedReadOptions options = whole_list(label);
  options.parse = [](const HttpResponse& response) -> Result<OJson> {
    auto page = parse_json_strict(response.body);
    if (!page) return fail(unreadable_answer(Row::record_name, page.error()));
    if (auto records = record::decode<std::vector<Row>>(*page); !records)
      return fail(unreadable_answer(Row::record_name, records.error()));
    return page;
  };
  auto rows = read_all_rows(table_read(config, session, path_and_query), options);
  if (!rows) return fail(rows.error());
  // The reader's rows are always an array. Tens of thousands of rows are read into records on every core; the
  // first row that is not one decides the error, as it would read in turn.
  std::vector<Row> records(rows->size());
  std::vector<record::Error> errors(slice_count(rows->size(), kRowsPerSlice));
  in_slices(rows->size(), kRowsPerSlice, [&](std::size_t slice, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end && !errors[slice]; ++i)
      errors[slice] = record::Codec<Row>::decode((*rows)[i], records[i]);
  });
  for (const auto& e : errors)
    if (e) return fail(unreadable_answer(Row::record_name, *e));
  return records;
}

// " &order=…" of a table read.
std::string order_query(std::string_view order) { return "&order=" + form_encode(order); }

// The three lists and the revision they reflect, read between two readings
// of the revision; a revision that moved meanwhile fails the fetch. Each
// list is read whole, past the service's row limit.
Result<WorkspaceSnapshot> fetch_workspace(const BackendConfig& config, const Session& session) {
  auto first = read_revision(config, session);
  if (!first) return fail(first.error());

  // The three lists are read side by side, each on its own handles.
  auto items = std::async(std::launch::async, [&] {
    return read_whole_table<ProjectItem>(config, session, "project_items?select=*" + order_query(kItemsOrder),
                                         kItemsLabel);
  });
  auto favorites = std::async(std::launch::async, [&] {
    return read_whole_table<Favorite>(config, session, "user_favorites?select=*" + order_query(kFavoritesOrder),
                                      kFavoritesLabel);
  });
  auto projects = read_whole_table<UserProject>(config, session, "user_projects?select=*" + order_query(kProjectsOrder),
                                                kProjectsLabel);
  auto item_rows = items.get();
  auto favorite_rows = favorites.get();
  if (!projects) return fail(projects.error());
  if (!item_rows) return fail(item_rows.error());
  if (!favorite_rows) return fail(favorite_rows.error());

  auto second = read_revision(config, session);
  if (!second) return fail(second.error());
  if (*first != *second) return fail(std::string(kRevisionMovedText));

  WorkspaceSnapshot out;
  out.projects = std::move(*projects);
  out.items = std::move(*item_rows);
  out.favorites = std::move(*favorite_rows);
  out.revision = *first;
  return out;
}

}  // namespace

Result<WorkspaceSnapshot> fetch_whole_workspace(const BackendConfig& config, const Session& session) {
  return fetch_workspace(config, session);
}

namespace {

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
  // A conflict's rows that differ (FlushOutcome::differing).
  OJson conflict_rows = OJson::array();
  // The waiting changes that were not applied, as kept (NotAppliedChange).
  OJson not_applied = OJson::array();
};

// A fetch, or the store of what it fetched, failed after the send: its
// failure is the warning. A refusal's kind named the refusal's words, which
// this replaces, so the warning takes the kind of a failed fetch; a kind of
// wait ("offline", "server") still tells why the changes wait.
void note_fetch_failure(LoadNotes& notes, std::string text) {
  notes.warning = std::move(text);
  if (notes.warning_kind == "rejected") notes.warning_kind = {};
}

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
  reply["conflictRows"] = notes.conflict_rows;
  reply["notApplied"] = notes.not_applied;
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

// The stored items by project: each project's count and the positions of
// its items, found once for each stored workspace (every view of it, a
// project opened after another, reads the same one).
struct ItemsByProject {
  std::unordered_map<std::string, std::int64_t> counts;
  std::unordered_map<std::string, std::vector<std::size_t>> positions;
};

std::shared_ptr<const ItemsByProject> items_by_project(const std::shared_ptr<const WorkspaceSnapshot>& base) {
  static std::mutex mutex;
  static std::weak_ptr<const WorkspaceSnapshot> last;
  static std::shared_ptr<const ItemsByProject> last_index;
  {
    std::lock_guard lock(mutex);
    if (last_index && last.lock() == base) return last_index;
  }
  auto index = std::make_shared<ItemsByProject>();
  for (std::size_t i = 0; i < base->items.size(); ++i) {
    const auto& project = base->items[i].project_id;
    ++index->counts[project];
    index->positions[project].push_back(i);
  }
  std::lock_guard lock(mutex);
  last = base;
  last_index = index;
  return index;
}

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
  // The items of the scope, in their stored order; the others only counted.
  const auto index = items_by_project(stored);
  v.counts = index->counts;
  std::vector<std::size_t> shown;
  for (const auto& project : scope) {
    v.counts.erase(project);
    if (auto it = index->positions.find(project); it != index->positions.end())
      shown.insert(shown.end(), it->second.begin(), it->second.end());
  }
  std::sort(shown.begin(), shown.end());
  v.shown.items.reserve(shown.size());
  for (std::size_t i : shown) v.shown.items.push_back(base.items[i]);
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
  reply["conflictRows"] = notes.conflict_rows;
  reply["notApplied"] = notes.not_applied;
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
  for (const auto& n : load_not_applied(user_id)) {
    OJson note = OJson::object();
    note["id"] = n.id;
    note["kind"] = n.kind;
    note["text"] = n.text;
    notes.not_applied.push_back(std::move(note));
  }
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

// ---- the fetch of what changed since the stored workspace ----
//
// A page's reload asks the backend only for the rows stamped after the
// stored workspace's newest stamp (a project's or an item's `updated_at`, a
// favourite's `created_at`: favourites are only added and removed) and for
// the count of each table; a count below the merged rows' says that rows
// were removed, and only then are that table's keys listed. Changes that
// move no stamp are the orders of items: this computer's own are read again
// project by project, and a revision moved by another computer's changes
// (which may be orders) has the whole workspace fetched. So does the first
// reload of a run and any reload an hour after the last whole fetch, for
// rows changed at the server in ways that move neither (or a write that
// began before the stored fetch and ended after it, stamped earlier than
// the rows that fetch saw).

// The longest a run goes between two fetches of the whole workspace.
constexpr auto kWholeFetchEvery = std::chrono::hours(1);

// When this run last fetched each user's whole workspace, on the clock that
// counts the computer's sleep: a laptop woken after hours fetches whole at
// its first reload, not an hour later.
struct WholeFetches {
  std::mutex mutex;
  std::map<std::string, std::chrono::milliseconds, std::less<>> at;
};
WholeFetches& whole_fetches() {
  static auto* fetches = new WholeFetches;
  return *fetches;
}
void note_whole_fetch(std::string_view user_id) {
  std::lock_guard lock(whole_fetches().mutex);
  whole_fetches().at.insert_or_assign(std::string(user_id), since_boot());
}
bool whole_fetch_recent(std::string_view user_id) {
  std::lock_guard lock(whole_fetches().mutex);
  auto it = whole_fetches().at.find(user_id);
  return it != whole_fetches().at.end() && since_boot() - it->second < kWholeFetchEvery;
}

const std::string& stamp_of(const UserProject& p) { return p.updated_at; }
const std::string& stamp_of(const ProjectItem& i) { return i.updated_at; }
const std::string& stamp_of(const Favorite& f) { return f.created_at; }

std::string key_of(const UserProject& p) { return p.id; }
std::string key_of(const ProjectItem& i) { return i.id; }
std::string key_of(const Favorite& f) {
  return f.variant_id ? fmt::format("{}\x1f{}", f.product_id, *f.variant_id) : f.product_id + "\x1f";
}

// The newest stamp of the stored rows, as the backend wrote it; none
// without rows or when one does not read as a time.
std::optional<std::string> newest_stamp(const WorkspaceSnapshot& s) {
  std::optional<UtcTime> newest;
  const std::string* text_of_newest = nullptr;
  bool unreadable = false;
  auto take = [&](const std::string& text) {
    const auto t = parse_rfc3339(text);
    if (!t) {
      unreadable = true;
    } else if (!newest || *t > *newest) {
      newest = *t;
      text_of_newest = &text;
    }
  };
  for (const auto& p : s.projects) take(stamp_of(p));
  for (const auto& i : s.items) take(stamp_of(i));
  for (const auto& f : s.favorites) take(stamp_of(f));
  if (unreadable || !text_of_newest) return std::nullopt;
  return *text_of_newest;
}

// The projects whose items' order this computer's own changes set since
// the stored revision, when those changes alone moved the backend's revision
// to `current`, applied one by one; none when anything else moved it.
std::optional<std::set<std::string, std::less<>>> own_reorders_since(const WorkspaceSnapshot& base,
                                                                      std::string_view user_id, std::int64_t current) {
  std::set<std::string, std::less<>> reordered;
  if (current == base.revision) return reordered;
  auto queue = load_pending_ops(user_id);
  if (!queue) return std::nullopt;
  std::int64_t known = base.revision;
  for (const auto& q : *queue) {
    const auto ack = read_ack(q.path);
    if (!ack || *ack <= base.revision) continue;
    if (known == std::numeric_limits<std::int64_t>::max() || *ack != known + 1) return std::nullopt;
    known = *ack;
    if (q.op.kind == "items_reorder") {
      auto project = payload_text(q.op.payload, "project_id");
      if (!project) return std::nullopt;
      reordered.insert(std::move(*project));
    }
  }
  if (known != current) return std::nullopt;
  return reordered;
}

// Sends the requests side by side, each on its own handle.
std::vector<Result<HttpResponse>> send_together(std::vector<HttpRequest> requests) {
  std::vector<std::future<Result<HttpResponse>>> pending;
  for (std::size_t i = 1; i < requests.size(); ++i)
    pending.push_back(std::async(std::launch::async, [&requests, i] { return requests[i].send(); }));
  std::vector<Result<HttpResponse>> out;
  out.reserve(requests.size());
  if (!requests.empty()) out.push_back(requests.front().send());
  for (auto& p : pending) out.push_back(p.get());
  return out;
}

// The changed rows replace the stored ones of the same key; new ones join.
template <class Row>
void merge_rows(std::vector<Row>& rows, std::vector<Row> changed) {
  if (changed.empty()) return;
  std::unordered_map<std::string, std::size_t> at;
  at.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) at.emplace(key_of(rows[i]), i);
  for (auto& row : changed) {
    auto [it, added] = at.emplace(key_of(row), rows.size());
    if (added) rows.push_back(std::move(row));
    else rows[it->second] = std::move(row);
  }
}

// Whether a fetched row is new or differs from the stored one of its key.
template <class Row>
bool differs(const std::vector<Row>& stored, const std::vector<Row>& fetched) {
  if (fetched.empty()) return false;
  std::unordered_map<std::string, const Row*> at;
  at.reserve(stored.size());
  for (const auto& row : stored) at.emplace(key_of(row), &row);
  for (const auto& row : fetched) {
    auto it = at.find(key_of(row));
    if (it == at.end() || !(*it->second == row)) return true;
  }
  return false;
}

// The rows in the order a whole fetch answers them: by `key` (a row's
// place in that order, its unique key last), ascending or descending by
// the parts `descending` names, part by part.
template <class Row, class Key, std::size_t N>
void order_rows(std::vector<Row>& rows, Key key, const std::array<bool, N>& descending) {
  using K = decltype(key(rows.front()));
  std::vector<std::pair<K, std::size_t>> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(key(rows[i]), i);
  auto before = [&descending]<std::size_t... I>(const K& a, const K& b, std::index_sequence<I...>) {
    bool decided = false, less = false;
    auto part = [&](const auto& x, const auto& y, bool desc) {
      if (decided || x == y) return;
      decided = true;
      less = desc ? y < x : x < y;
    };
    (part(std::get<I>(a), std::get<I>(b), descending[I]), ...);
    return less;
  };
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    return before(a.first, b.first, std::make_index_sequence<N>());
  });
  std::vector<Row> out;
  out.reserve(rows.size());
  for (auto& [k, i] : keys) out.push_back(std::move(rows[i]));
  rows = std::move(out);
}

// A stamp as a time for ordering; one that does not read sorts first.
UtcTime stamp_time(const std::string& text) { return parse_rfc3339(text).value_or(UtcTime{}); }

// A missing value after every text, as the service orders nulls ascending.
std::pair<bool, std::string> nulls_last(const std::optional<std::string>& v) {
  return v ? std::pair(false, *v) : std::pair(true, std::string());
}

// The keys of a table's rows as the backend holds them now: every row,
// page after page in the order of the key.
Result<std::set<std::string, std::less<>>> listed_keys(const BackendConfig& config, const Session& session,
                                                       std::string_view table, std::string_view label) {
  const bool favorites = table == "user_favorites";
  auto rows = read_all_rows(
      table_read(config, session,
                 fmt::format("{}?select={}&order={}", table, favorites ? "product_id,variant_id" : "id",
                             form_encode(favorites ? "profile_id.asc,product_id.asc,variant_id.asc" : "id.asc"))),
      whole_list(label));
  if (!rows) return fail(rows.error());
  std::set<std::string, std::less<>> keys;
  for (const auto& row : *rows) {
    auto text = [&](const char* name) -> std::optional<std::string> {
      if (!row.is_object()) return std::nullopt;
      auto it = row.find(name);
      return it != row.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
    };
    if (!favorites) {
      auto id = text("id");
      if (!id) return fail(unreadable_answer(label, "satırda id yok"));
      keys.insert(std::move(*id));
      continue;
    }
    Favorite f;
    auto product = text("product_id");
    if (!product) return fail(unreadable_answer(label, "satırda product_id yok"));
    f.product_id = std::move(*product);
    f.variant_id = text("variant_id");
    keys.insert(key_of(f));
  }
  return keys;
}

// Leaves only the rows the backend still holds: none to drop when the
// counts agree, else the table's keys are listed. False when the rows
// still do not add up (the whole workspace is fetched then).
template <class Row>
Result<bool> drop_removed(std::vector<Row>& rows, std::uint64_t counted, const BackendConfig& config,
                          const Session& session, std::string_view table, std::string_view label) {
  if (rows.size() == counted) return true;
  if (rows.size() < counted) return false;
  auto keys = listed_keys(config, session, table, label);
  if (!keys) return fail(keys.error());
  std::erase_if(rows, [&](const Row& row) { return !keys->contains(key_of(row)); });
  return rows.size() == counted;
}

// The stored workspace brought up to the backend's: none when only a whole
// fetch can say (see above), `base` itself when nothing changed.
struct ChangedWorkspace {
  std::shared_ptr<const WorkspaceSnapshot> unchanged;  // set: nothing changed
  WorkspaceSnapshot merged;
};
Result<std::optional<ChangedWorkspace>> fetch_changes(const BackendConfig& config, const Session& session,
                                                      const std::shared_ptr<const WorkspaceSnapshot>& base) {
  using Nothing = std::optional<ChangedWorkspace>;
  const auto newest = newest_stamp(*base);
  if (!newest) return Nothing();
  auto first = read_revision(config, session);
  if (!first) return fail(first.error());
  auto reordered = own_reorders_since(*base, session.user_id, *first);
  if (!reordered) return Nothing();

  // Strictly after: the rows of one large write share its stamp, and would
  // otherwise come again at every reload. Each list of changed rows is read
  // whole, side by side, with the service's count of each table beside them.
  const std::string since = form_encode("gt." + *newest);
  auto changed_items = std::async(std::launch::async, [&] {
    return read_whole_table<ProjectItem>(
        config, session, fmt::format("project_items?select=*&updated_at={}{}", since, order_query(kItemsOrder)),
        kItemsLabel);
  });
  auto changed_favorites = std::async(std::launch::async, [&] {
    return read_whole_table<Favorite>(
        config, session, fmt::format("user_favorites?select=*&created_at={}{}", since, order_query(kFavoritesOrder)),
        kFavoritesLabel);
  });
  // This computer's own new orders: those projects' items, read again.
  std::vector<std::future<Result<std::vector<ProjectItem>>>> reordered_reads;
  for (const auto& project : *reordered)
    reordered_reads.push_back(std::async(std::launch::async, [&config, &session, &project] {
      return read_whole_table<ProjectItem>(config, session,
                                           fmt::format("project_items?select=*&project_id={}{}",
                                                       form_encode("eq." + project), order_query(kItemsOrder)),
                                           kItemsLabel);
    }));
  std::vector<HttpRequest> count_requests;
  for (const char* counted : {"user_projects?select=id&limit=0", "project_items?select=id&limit=0",
                              "user_favorites?select=product_id&limit=0"})
    count_requests.push_back(with_exact_count(table_read(config, session, counted)));
  auto projects = read_whole_table<UserProject>(
      config, session, fmt::format("user_projects?select=*&updated_at={}{}", since, order_query(kProjectsOrder)),
      kProjectsLabel);
  auto count_responses = send_together(std::move(count_requests));
  auto items = changed_items.get();
  auto favorites = changed_favorites.get();
  std::vector<Result<std::vector<ProjectItem>>> reordered_rows;
  for (auto& read : reordered_reads) reordered_rows.push_back(read.get());

  static constexpr std::string_view labels[] = {kProjectsLabel, kItemsLabel, kFavoritesLabel};
  for (const auto& r : count_responses)
    if (!r) return fail(r.error());
  for (std::size_t i = 0; i < count_responses.size(); ++i)
    if (!count_responses[i]->success()) return fail(http_error_text(*count_responses[i], labels[i]));
  if (!projects) return fail(projects.error());
  if (!items) return fail(items.error());
  if (!favorites) return fail(favorites.error());
  for (const auto& rows : reordered_rows)
    if (!rows) return fail(rows.error());

  auto second = read_revision(config, session);
  if (!second) return fail(second.error());
  if (*first != *second) return fail(std::string(kRevisionMovedText));

  std::uint64_t counts[3];
  for (int i = 0; i < 3; ++i) {
    auto n = counted_total(*count_responses[i]);
    if (!n) return Nothing();  // a backend that does not count
    counts[i] = *n;
  }
  std::vector<ProjectItem> reordered_items;
  for (auto& rows : reordered_rows) std::move(rows->begin(), rows->end(), std::back_inserter(reordered_items));

  // Rows the stored workspace holds already (a write stamped within the
  // same instant as the newest) are no change.
  const bool quiet = *first == base->revision && !differs(base->projects, *projects) &&
                     !differs(base->items, *items) && !differs(base->favorites, *favorites) &&
                     counts[0] == base->projects.size() && counts[1] == base->items.size() &&
                     counts[2] == base->favorites.size();
  if (quiet) return Nothing(ChangedWorkspace{base, {}});

  ChangedWorkspace out;
  WorkspaceSnapshot& merged = out.merged;
  merged = *base;
  merged.revision = *first;
  if (!reordered->empty()) {
    std::erase_if(merged.items, [&](const ProjectItem& i) { return reordered->contains(i.project_id); });
    merge_rows(merged.items, std::move(reordered_items));
  }
  merge_rows(merged.projects, std::move(*projects));
  merge_rows(merged.items, std::move(*items));
  merge_rows(merged.favorites, std::move(*favorites));
  auto dropped = drop_removed(merged.projects, counts[0], config, session, "user_projects", labels[0]);
  if (!dropped) return fail(dropped.error());
  if (!*dropped) return Nothing();
  dropped = drop_removed(merged.items, counts[1], config, session, "project_items", labels[1]);
  if (!dropped) return fail(dropped.error());
  if (!*dropped) return Nothing();
  dropped = drop_removed(merged.favorites, counts[2], config, session, "user_favorites", labels[2]);
  if (!dropped) return fail(dropped.error());
  if (!*dropped) return Nothing();

  order_rows(merged.projects, [](const UserProject& p) { return std::tuple(stamp_time(p.updated_at), p.id); },
             std::array{true, false});
  order_rows(merged.items,
             [](const ProjectItem& i) { return std::tuple(i.sort_order, stamp_time(i.created_at), i.id); },
             std::array{false, false, false});
  order_rows(merged.favorites,
             [](const Favorite& f) {
               return std::tuple(stamp_time(f.created_at), f.profile_id, f.product_id, nulls_last(f.variant_id));
             },
             std::array{true, false, false, false});
  return std::optional(std::move(out));
}

// Gives back to the system what a large fetch took: the allocator keeps
// freed memory of every thread's arena otherwise, and each load on another
// worker would add its own.
void release_freed_memory() { ::malloc_trim(0); }

}  // namespace

void note_conflict_choice(std::string_view user_id) {
  std::lock_guard lock(queue_sends().mutex);
  auto it = queue_sends().choices.find(user_id);
  if (it == queue_sends().choices.end()) it = queue_sends().choices.emplace(std::string(user_id), 0).first;
  ++it->second;
}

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
  forget_not_applied(user_id, view.notices_seen);
  // Changes that waited for their turn are queued first when it is free.
  if (auto queued = queue_waiting_changes(user_id); !queued) return fail(queued.error());
  if (view.stored_only && snapshot_stored(user_id)) return from_stored_snapshot(user_id, notes, std::nullopt, view);
  if (!config) return from_stored_snapshot(user_id, notes, std::nullopt, view);
  if (!session)
    return from_stored_snapshot(user_id, notes,
                                options.offline_reason.empty() ? "oturum yok" : options.offline_reason, view);

  // A slow send does not hold the answer: what is stored answers, the send
  // goes on, and a later load finds it done. With nothing stored there is
  // nothing else to answer. The outcome of a send begun before the user
  // settled a conflict in this run, or that met a conflict or a refusal of
  // a change that no longer waits (a choice here or in another copy gave it
  // up or sent it while that send went on), tells nothing of the queue now:
  // the queue is sent again, within the same wait.
  const auto send_deadline = std::chrono::steady_clock::now() + options.send_wait;
  QueueSend sending;
  for (;;) {
    sending = send_queue(*config, *session, options.start_task);
    if (sending.outcome.wait_until(send_deadline) != std::future_status::ready && snapshot_stored(user_id)) {
      notes.warning = std::string(kStillSendingText);
      notes.warning_kind = "sending";
      return from_stored_snapshot(user_id, notes, std::nullopt, view);
    }
    if (!began_before_a_choice(sending, session->user_id) &&
        !outcome_settled_since(sending.outcome.get(), session->user_id))
      break;
  }
  const Result<FlushOutcome>& flushed = sending.outcome.get();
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
    case FlushOutcome::Kind::Conflict:
      notes.conflict_revision = flushed->revision;
      notes.conflict_rows = flushed->differing;
      break;
  }

  // When only this computer's changes moved the backend's revision since the
  // stored fetch, the stored workspace with them replayed is the backend's:
  // one reading of the revision shows it, and nothing is fetched. Writes
  // that move no revision (another computer's direct project edits, rows
  // changed at the server) are not seen that way: a page's first load always
  // fetches, and so does any load once the stored fetch is a few minutes old
  // (a reload only what changed, see fetch_changes).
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
  // A page's reload asks only for what changed since the stored workspace.
  std::optional<Result<WorkspaceSnapshot>> fetched;
  if (view.summary && view.since && whole_fetch_recent(session->user_id)) {
    auto stored = stored_workspace_snapshot(session->user_id);
    if (stored->cached_at) {
      auto changes = fetch_changes(*config, *session, stored);
      if (!changes) fetched.emplace(fail(changes.error()));
      else if (*changes && (*changes)->unchanged) return answer_from(stored, user_id, notes, "online", view);
      else if (*changes) fetched.emplace(std::move((*changes)->merged));
    }
  }
  if (!fetched) {
    fetched.emplace(fetch_workspace(*config, *session));
    if (*fetched) note_whole_fetch(session->user_id);
  }
  if (!*fetched) {
    note_fetch_failure(notes, fetched->error());
    release_freed_memory();
    return from_stored_snapshot(user_id, notes, std::nullopt, view);
  }
  std::shared_ptr<const WorkspaceSnapshot> base;
  {
    WorkspaceSnapshot snapshot = std::move(**fetched);
    fetched.reset();
    snapshot.cached_at = rfc3339_offset(began);
    // Changes that still wait were made on the stored rows: those are kept
    // for them before the fetched ones take their place, so that what
    // another computer changed meanwhile is still told from them.
    // When they cannot be kept, the fetched ones do not take their place:
    // a change sent later would otherwise go over another computer's change
    // to the same row unseen.
    SnapshotFileOps keeping;
    keeping.in_turn = [&]() -> std::optional<std::string> {
      auto kept = keep_waiting_changes_base(session->user_id);
      if (kept) return std::nullopt;
      log_error(fmt::format("bekleyen değişikliklerin dayandığı çalışma alanı saklanamadı: {}", kept.error()));
      return fmt::format("Sunucudaki son durum bu bilgisayara yazılmadı: bekleyen değişikliklerin dayandığı çalışma "
                         "alanı saklanamadı ({})",
                         kept.error());
    };
    if (auto written = write_workspace_snapshot(session->user_id, snapshot, keeping); !written) {
      note_fetch_failure(notes, written.error());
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
  std::vector<const QueuedOp*> applied;
  for (const auto& queued : *queue)
    if (auto ack = read_ack(queued.path); ack && *ack <= base->revision) applied.push_back(&queued);
  // Those still waiting meet this computer's applied ones as its own.
  if (!applied.empty()) {
    bool others_wait = applied.size() < queue->size();
    if (auto turn = load_waiting_changes(session->user_id); turn && !turn->empty()) others_wait = true;
    if (others_wait) take_into_waiting_changes_base(session->user_id, applied);
  }
  std::size_t left = queue->size();
  for (const QueuedOp* queued : applied) {
    if (auto removed = remove_queued_op(queued->path); !removed) return fail(removed.error());
    --left;
  }
  // Nothing waits any more: what the changes were made on is of no use.
  if (left == 0)
    if (auto waiting = load_waiting_changes(session->user_id); waiting && waiting->empty())
      forget_waiting_changes_base(session->user_id);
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
    // The changes not applied that the page has shown.
    if (auto seen = args.opt_value("noticesSeen")) {
      options.view.notices_seen = seen->get<std::vector<std::string>>();
      if (options.view.notices_seen.size() > kMostNotApplied) options.view.notices_seen.resize(kMostNotApplied);
    }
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
