#pragma once
// What another computer of the user changed at the server while changes
// waited here, and what that means for each of them. The workspace has one
// revision, so any change elsewhere makes the backend answer "conflict" to
// the next change sent from here; this review tells a real conflict (the
// changes here touch rows that changed at the server since they were made)
// from changes that only met each other's revision, and finds the changes
// whose project or item was removed meanwhile, which are never applied.
#include "core/json.hpp"
#include "workspace/workspace_queue.hpp"
#include "workspace/workspace_records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct WaitingChangesReview {
  // Waiting changes whose project or item was removed at the server, with
  // the words that say which change was not applied and why.
  struct Removed {
    QueuedOp op;
    std::string text;
  };
  std::vector<Removed> removed;
  // The rows that changed at the server and that a waiting change touches,
  // each {table ("project", "item", "favorite"), id, name, sku, project (the
  // item's project name), change ("changed", "removed", "added"), fields
  // (Turkish words of what differs)}. Empty: nothing here meets anything
  // there, and the changes may go on the server's revision as they are.
  OJson differing = OJson::array();
};

// `base`: the rows the waiting changes were made on (the stored workspace
// of that time); `server`: the rows at the server now; `queue` in queue
// order. The changes of this computer that the backend applied since `base`
// (acknowledged above its revision) are this computer's own and no change
// elsewhere. Rows are compared by what the user sees of them, not by their
// time stamps.
WaitingChangesReview review_waiting_changes(const WorkspaceSnapshot& base, const WorkspaceSnapshot& server,
                                            const std::vector<QueuedOp>& queue, std::string_view user_id);

// The words for an item in the lists above and in texts: its name (else its
// code) as added, with its variant's.
std::string item_label(const ProjectItem& item);

}  // namespace tarn
