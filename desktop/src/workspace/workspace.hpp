#pragma once
// The workspace synchronisation: `workspace_load` sends the queued changes
// (the flush of workspace_queue), fetches the whole workspace between two
// readings of its revision (a page's reload: only the rows changed since the
// stored one, when that can tell), stores it as the snapshot, deletes what
// the backend has applied and answers the fetched workspace with what is
// still queued replayed over it. Without a backend, a session or a fetch it answers
// from the stored snapshot instead (the offline path).
//
// Also the pieces the direct project commands share: the error text of a
// failed workspace request and the readers of the backend's rows.
#include "backend/backend.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "workspace/workspace_records.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// "{label} ({status} {reason}): {body}" with invalid UTF-8 in the body
// replaced, and " [401]" appended for status 401.
std::string http_error_text(const HttpResponse& response, std::string_view label);

// The rows of a table read (a JSON array of records, white space around it
// allowed), in the order of the body; anything else is kDecodeErrorText.
Result<std::vector<UserProject>> read_user_project_rows(const HttpResponse& response);
Result<std::vector<ProjectItem>> read_project_item_rows(const HttpResponse& response);
Result<std::vector<Favorite>> read_favorite_rows(const HttpResponse& response);

// The whole workspace as the server holds it, read between two readings of
// its revision (a revision that moved meanwhile fails the read), with that
// revision; no time of fetch.
Result<WorkspaceSnapshot> fetch_whole_workspace(const BackendConfig& config, const Session& session);

// The longest a load waits for the queue's send before it answers from the
// stored snapshot (the send goes on).
inline constexpr std::chrono::milliseconds kLongestSendWait{5000};

// The load reply: {source, data, pendingCount, conflictRevision, warning,
// rejectedOperation}; `data` has the whole queue replayed over it, and
// `pendingCount` counts those of its operations that wait to be sent (not
// acknowledged by the backend yet). With both a configuration and a session
// it flushes, fetches and stores; otherwise, or when the fetch or the store
// fails, it answers from the stored snapshot, and so it does when the send
// of the queue has not ended within `send_wait` (the send goes on; one send
// per user at a time, which the next load waits for; the outcome of a send
// begun before a conflict choice (note_conflict_choice), or a conflict or
// refusal of a change no longer waiting, is followed by a new send within
// the same wait). A load with a
// backend and nothing stored fails instead, with the reason: the fetch's
// failure, else `offline_reason` (why there is no session). Errors also: the queue cannot
// be read, the flush fails, an applied operation's file cannot be deleted.
Result<OJson> load_workspace(std::string_view user_id, const std::optional<BackendConfig>& config,
                             const std::optional<Session>& session, std::string_view offline_reason = {},
                             std::chrono::milliseconds send_wait = kLongestSendWait);

// Records that the user settled a conflict (workspace_resolve, once the
// queue is given up or sent): a send begun before read a queue that is no
// more, and a load does not take its outcome but sends again.
void note_conflict_choice(std::string_view user_id);

// What the page asks a load for. Without `summary` the reply's `data` is
// the whole workspace (the form every earlier caller reads). With it, the
// reply carries what the page shows: every project with its `item_count`,
// the favourites, and only the items of `project_id` (none without one),
// plus `view`, a token of the stored workspace and the changes on this
// computer the reply reflects, and `pendingIds`. When `since` equals that
// token the projects and favourites are left out (`unchanged` true): the
// page holds them already. `stored_only` answers from this computer alone
// (nothing sent, nothing fetched) when a workspace is stored here.
struct LoadView {
  bool summary = false;
  std::optional<std::string> project_id;
  std::optional<std::string> since;
  bool stored_only = false;
  // Ids of changes not applied (the reply's `notApplied`) that the page has
  // shown: they are no longer answered.
  std::vector<std::string> notices_seen;
};

// Starts a task off the caller's thread (the program's worker pool); may
// throw when it cannot.
using TaskStarter = std::function<void(std::function<void()>)>;

struct LoadOptions {
  std::string_view offline_reason;
  std::chrono::milliseconds send_wait = kLongestSendWait;
  LoadView view;
  // Where the send of the queue runs; a thread of its own when empty.
  TaskStarter start_task;
};
Result<OJson> load_workspace(std::string_view user_id, const std::optional<BackendConfig>& config,
                             const std::optional<Session>& session, const LoadOptions& options);

// What one queued change did to the user's workspace as the page sees it,
// for the page to patch its copy: {projects, items, removedItems,
// favoriteKey, favorites, view}. `projects` holds the project the change
// touched (with `item_count`), `items` the items it added or changed
// (all the project's items for a new order), `removedItems` the ids it
// removed; for a favourite, `favoriteKey` {product_id, variant_id} names the
// favourites replaced by `favorites`. `view` is the token a load answers
// for the workspace with this change.
Result<OJson> workspace_change_rows(std::string_view user_id, std::string_view kind, const OJson& payload);

class Dispatcher;
// workspace_load.
void register_workspace_commands(Dispatcher& dispatcher);

}  // namespace tarn
