#pragma once
// The offline operation queue of the workspace. Every change the user makes
// is first written as one operation file into the user's queue folder
// (`workspace/<stem>/ops/<time>-<op id>.json`); the synchronisation sends the
// queue to the backend one operation at a time under optimistic revisions,
// marks each applied one with an acknowledgement file (`.ack`, holding the
// revision at which the backend applied it) and deletes it once a fetch has
// seen that revision. Until then the replay shows queued changes over the
// stored snapshot.
//
// Files appear under their final names only by a rename after their content
// was flushed to disk, so readers never see half an operation or half an
// acknowledgement; the folder has no lock of its own (changes are queued in
// turns on the workspace folder's lock).
//
// This module also holds the change command (`workspace_mutate`), the flush
// of the synchronisation and the conflict resolution (`workspace_resolve`).
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "workspace/workspace_records.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

class AppHandle;
class Runtime;

// The eleven kinds of change, in their fixed spelling.
inline constexpr std::string_view kOperationKinds[] = {
    "item_add",        "item_update",  "item_remove",     "items_reorder",   "favorite_set",    "project_create",
    "project_edit",    "project_delete", "project_archive", "project_restore", "project_undelete"};
bool is_operation_kind(std::string_view kind);

// One queued change.
struct PendingOp {
  std::string id;  // UUID version 4, lower case
  std::int64_t expected_revision = 0;
  std::string kind;
  OJson payload;  // the kind's arguments (an object in practice)
  std::string created_at;  // UTC, RFC 3339 with "+00:00"

  static constexpr std::string_view record_name = "PendingOp";
  static constexpr auto fields() {
    using record::field;
    using O = PendingOp;
    return std::tuple{field("id", &O::id), field("expected_revision", &O::expected_revision), field("kind", &O::kind),
                      field("payload", &O::payload), field("created_at", &O::created_at)};
  }
};

// An operation as found in the queue folder.
struct QueuedOp {
  std::filesystem::path path;
  PendingOp op;
};

// `workspace/<stem>/ops`.
std::filesystem::path workspace_ops_dir(std::string_view user_id);
// The operation's compact JSON text.
std::string pending_op_to_json(const PendingOp& op);
// The acknowledgement file of an operation file (extension "ack").
std::filesystem::path ack_path(const std::filesystem::path& op_file);

// Writes the operation into the user's queue folder (created when missing)
// as `<%Y%m%d%H%M%S%3f of now>-<id>.json`, through `<same>.tmp`, flushed and
// renamed. No folder on the way is followed as a link: a link (or a file) in
// place of `workspace`, the user's folder or `ops` is moved aside and logged,
// and a fresh folder is made. Failures are the operating system's text.
Result<std::filesystem::path> write_operation_file(std::string_view user_id, const PendingOp& op, UtcTime now);

// The queue in queue order: by expected revision, then creation time (as
// text), then id. A missing folder is an empty queue, and so is a link in
// place of a folder on the way (moved aside as above). Only regular files
// named exactly "*.json" are operations. A file that cannot be read fails the
// load with the system's text; one that does not parse with
// "Yerel işlem dosyası bozuk ({path}): {reason}". A file that disappears
// between listing and reading was deleted by a synchronisation running at the
// same time and is not part of the queue.
Result<std::vector<QueuedOp>> load_pending_ops(std::string_view user_id);

// The revision held by the operation's acknowledgement: an optional sign and
// decimal digits within signed 64 bits, nothing else. Anything else, or no
// readable file, is no acknowledgement.
std::optional<std::int64_t> read_ack(const std::filesystem::path& op_file);
// Records that the backend applied the operation at `revision`. Nothing is
// written when the acknowledgement exists already; otherwise it goes through
// a temporary file of its own (`.ack.tmp-<uuid>`), flushed and renamed. An
// operation file deleted meanwhile (another load applied it) keeps none.
Result<void> write_ack(const std::filesystem::path& op_file, std::int64_t revision);

// Deletes the temporaries that writes killed before their rename left in
// the workspace folder (`<stem>.json.tmp`) and in every queue folder
// (`<time>-<id>.tmp`, `<...>.ack.tmp-<uuid>`): none of them was ever
// acknowledged to the user. Regular files only, no link followed. Run at
// start, while no other copy of the program runs.
void remove_orphan_workspace_temporaries();

// Deletes an operation file and then its acknowledgement (whose failure is
// ignored); before them, the waiting file of the same name that a kill may
// have left while the operation was being queued. A file that is already gone counts as deleted: another load or a
// conflict resolution running at the same time removed it.
Result<void> remove_queued_op(const std::filesystem::path& op_file);

// Replays one operation over the snapshot (`user_id` owns what it adds).
void replay_operation(WorkspaceSnapshot& snapshot, std::string_view user_id, const PendingOp& op);
// Replays the queue over the snapshot in queue order, skipping operations
// acknowledged at or below the snapshot's revision; the number replayed.
std::int64_t replay_queue(WorkspaceSnapshot& snapshot, std::string_view user_id, const std::vector<QueuedOp>& queue);
// Loads the user's queue and the changes waiting for their turn and replays
// them, the waiting ones last; on a load error the snapshot is left unchanged
// and the error is the result.
Result<std::int64_t> apply_pending_op(WorkspaceSnapshot& snapshot, std::string_view user_id);

// The first item of that project, product and variant (no variant matches
// only no variant).
const ProjectItem* find_item_by_ids(const std::vector<ProjectItem>& items, std::string_view project_id,
                                    std::string_view product_id, const std::optional<std::string>& variant_id);

// Queues one change of the signed-in user `user_id` (the body of
// `workspace_mutate` after the session check): validates it, gives it the
// revision at which the backend is to apply it and writes its file. The
// caller holds the workspace queue lock. Revisions are given out in a turn
// on the workspace folder's lock (`FolderTurn`), shared with the other
// copies of the program on the data folder and never waited for: while
// another copy (or another thread of this one) holds it, the change is
// written as a waiting change instead (`load_waiting_changes`), `*waiting`
// is set, and a later turn queues it (`queue_waiting_changes`). Changes that
// wait are queued, in the order made, before the one the turn is taken for.
// Answers {queued, id, data}.
Result<OJson> queue_workspace_change(std::string_view user_id, const std::string& kind, OJson payload, UtcTime now,
                                     bool* waiting = nullptr);

// Changes accepted while the turn was taken elsewhere, not queued yet: each
// is a file `<%Y%m%d%H%M%S%3f>-<op id>.wait` of the queue folder, written as
// an operation file is (flushed, renamed), whose `expected_revision` means
// nothing until it is queued. In the order made (by name). Errors as for
// `load_pending_ops`.
Result<std::vector<QueuedOp>> load_waiting_changes(std::string_view user_id);
// Queues the waiting changes in the order made, each expecting the revision
// after the one queued before it, as `<same name>.json`, in a turn taken
// without waiting for another copy; false, with nothing done, while another
// copy holds the turn. (A turn that another thread of this copy holds lasts
// a moment and is waited for: what this copy does itself never leaves a
// change waiting as if for another copy.)
Result<bool> queue_waiting_changes(std::string_view user_id);
// Hands the wait for the turn to a worker, which queues the user's waiting
// changes once the turn is free, however long another copy holds it (one
// stopped in a debugger holds it until it goes on or ends): a change never
// passes the turn by, so no two expect one revision. Meanwhile the loads show
// the changes as waiting and say why; once they are queued the page is told
// (kWaitingChangesQueuedEvent). One worker per user at a time.
void queue_waiting_when_free(Runtime& runtime, const std::shared_ptr<AppHandle>& handle, const std::string& user_id);
// The event that tells the page that changes which waited for the turn
// have been queued (and the next load sends them).
inline constexpr std::string_view kWaitingChangesQueuedEvent = "workspace-changes-queued";
// Why changes wait on this computer while another copy holds the turn.
inline constexpr std::string_view kWaitingForTurnText =
    "Başka bir kopya bekleniyor; çalışma alanı o kopyada kullanılıyor, değişiklik sırasını bekliyor";

// ---- what the waiting changes were made on ---------------------------------

// The rows the user's waiting changes were made on, against which a load
// tells what another computer changed since: the stored workspace, or,
// once a load has stored a newer one while changes still waited, the one
// kept then (`base.snapshot` of the user's folder, beside `ops`).
// `known` is false when rows were kept but cannot be read as this user's
// (damaged, a link, another user's): the stored workspace stands in, and
// what another computer changed cannot be told from it.
struct WaitingChangesBase {
  std::shared_ptr<const WorkspaceSnapshot> rows;
  bool known = true;
};
WaitingChangesBase waiting_changes_base(std::string_view user_id);
// Keeps the stored workspace as the base of the waiting changes when some
// wait (queued and not applied, or waiting for their turn) and none is kept
// yet. Run just before a fetched workspace replaces the stored one, in that
// write's turn on the workspace folder, so that no change is queued between.
Result<void> keep_waiting_changes_base(std::string_view user_id);
// This computer's changes that the backend applied (acknowledged) are
// about to leave the queue while others still wait: the kept rows take them
// in first, so that they are never told as another computer's changes.
void take_into_waiting_changes_base(std::string_view user_id, const std::vector<const QueuedOp*>& applied);
// The waiting changes go on `snapshot`'s revision now: it is their base.
Result<void> rebase_waiting_changes(std::string_view user_id, const WorkspaceSnapshot& snapshot);
// Nothing waits any more (or the user gave it up): the kept base goes.
void forget_waiting_changes_base(std::string_view user_id);

// ---- changes that are not applied -----------------------------------------

// A waiting change taken out of the queue because its project or item was
// removed at the server meanwhile, with the words that say so. Kept as
// `<operation file stem>.gone` in the queue folder and answered by every
// load until the page has shown it.
struct NotAppliedChange {
  std::string id;    // the operation's id
  std::string kind;
  std::string text;
};
// Takes the change out of the queue and keeps why: the words first, so that
// a change is never dropped without them.
Result<void> set_change_aside(std::string_view user_id, const QueuedOp& queued, const std::string& text);
// Those kept, oldest first (the most recent kMostNotApplied).
inline constexpr std::size_t kMostNotApplied = 100;
std::vector<NotAppliedChange> load_not_applied(std::string_view user_id);
// The page has shown these: they go.
void forget_not_applied(std::string_view user_id, const std::vector<std::string>& ids);

// Why a change to a deleted project (or to one of its items) is refused.
inline constexpr std::string_view kDeletedProjectText =
    "Bu proje silinmiş; değişiklik kaydedilmedi. Silinenler sekmesinden geri alınabilir.";

// ---- sending --------------------------------------------------------------

struct FlushOutcome {
  enum class Kind {
    Done,      // every queued operation is acknowledged
    Offline,   // no verdict came: `text` ("Bağlantı yok: …"); the queue stays
    Rejected,  // the backend refused an operation: `text` and `rejected`
    Conflict,  // another device moved the revision: `revision`
  };
  Kind kind = Kind::Done;
  // Offline only: the server answered, with a status that says nothing of
  // the operation (it failed for a moment, throttled, refused the token);
  // `text` says so in words.
  bool server_answered = false;
  std::string text;
  OJson rejected;  // the rejected-operation object
  std::int64_t revision = 0;
  // Rejected and Conflict: the id of the queued operation that met it.
  std::string op_id;
  // Conflict: the rows that changed at the server and that the waiting
  // changes touch (see WaitingChangesReview::differing); empty when they
  // could not be told.
  OJson differing = OJson::array();
};

// Sends the user's queue in queue order, each operation with the revision it
// expects (the first with its own `expected_revision`, every later one with
// the revision at which the one before it was applied), writing an
// acknowledgement for each applied one. A conflict (the revision moved on
// elsewhere) has the server's workspace read and compared with the rows the
// waiting changes were made on: changes whose project or item was removed
// there are set aside, never sent; when the others touch no row that changed
// there they are sent again on the server's revision, else the outcome is
// `Conflict`, naming those rows. With `rebase_on_conflict` (the user chose
// this computer's changes) they are sent again over such rows once. The
// error is for answers that cannot be read, the queue and the
// acknowledgement files.
Result<FlushOutcome> flush_pending_ops(const BackendConfig& config, const Session& session, bool rebase_on_conflict);

class Dispatcher;
// workspace_mutate, workspace_resolve.
void register_workspace_queue_commands(Dispatcher& dispatcher);

}  // namespace tarn
