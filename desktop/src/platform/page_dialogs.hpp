#pragma once
// File dialogs answered by the page, for browser mode, which has no window
// of its own to show a native dialog on. A dialog goes to the page as the
// event "file-dialog" (its id, kind, title, filters, suggested name, start
// folder and the user's home folder); the calling command waits until the page answers through the
// browser shell's dialog routes, or until no page is left to answer (then
// the dialog counts as cancelled, as a closed native dialog does). When a
// dialog ends, for whatever reason, "file-dialog-closed" with its id tells
// every page to take its copy down.
//
// A dialog lives only as long as a page that can show it: a page that shows
// it says so at once (the route "shown"), and one that no page has shown
// within the show limit is cancelled (its event went only to a page that
// was already gone, e.g. one that had just reloaded). It is cancelled too
// when every event stream it was sent on has ended (the page was closed or
// its browser killed), even while streams of newer pages listen: those
// never saw it. The next request then opens on the pages connected then.
//
// One dialog is open at a time: a request that arrives while one is open is
// answered as cancelled at once. A request made on the shell's own loop
// thread (which must stay free to serve the page) is cancelled too. With
// TARN_DIALOG_SCRIPT set, the scripted answers are used instead (tests).
//
// The routes, each a JSON body answered 200 with JSON or 422 with a Turkish
// text as a JSON string:
//   list    {path, hidden?}   one folder's entries (list_folder)
//   shown   {id}              a page shows the dialog `id`
//   folder  {id, path, name}  makes the folder `name` inside `path` for the
//                             open save or folder dialog `id`; answers
//                             {"path": the new folder}
//   answer  {id, paths}       paths: null to cancel, else a list of
//                             absolute paths that fit the dialog's kind;
//                             a refused answer leaves the dialog open
#include "core/app_handle.hpp"
#include "platform/scripted_dialogs.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarn {

// The most entries one listing gives, and the most it reads to find them
// (hidden names are skipped without counting).
inline constexpr std::size_t kMaxListedEntries = 5000;
inline constexpr std::size_t kMaxScannedEntries = 50000;

// How long a dialog waits for a page to show it before it is cancelled.
inline constexpr std::chrono::milliseconds kDialogShowLimit{5000};

// The entries of the folder `path` (absolute), for the page's dialog:
//   {"path": the folder with its links resolved, "parent": its parent or
//    null at the root, "entries": [{"name", "folder": bool, "size": bytes or
//    null}], "truncated": bool}
// Only folders and regular files are given, a link as what it points to
// (a broken link not at all); names beginning with "." only with `hidden`.
// Names and paths are text with invalid bytes replaced by U+FFFD. The order
// is the folder's own; the page sorts.
Result<OJson> list_folder(const std::string& path, bool hidden, std::size_t max_entries = kMaxListedEntries);

// Whether `name` may be a new folder's name: one name (no "/"), not "." or
// "..", at most 255 bytes of valid text without control or direction
// characters. The Turkish refusal otherwise.
Result<void> check_folder_name(std::string_view name);

// Makes the folder `name` inside the folder `parent` (absolute, links
// resolved as the listing resolves them): the new folder's path.
Result<std::string> make_folder(const std::string& parent, std::string_view name);

class PageDialogs : public DialogService {
 public:
  // The event streams of the pages, each by the number the shell gave it.
  using StreamId = std::uint64_t;
  // Told the streams an event goes to.
  using Reached = std::function<void(const std::vector<StreamId>& streams)>;
  // Hands an event to every page that listens. `reached`, when given, is
  // called with exactly the streams the event goes to, before any page can
  // have it and while no stream can join or leave: a page may show the
  // dialog and its stream end at once, and that end must find the dialog
  // already knowing its streams.
  using Send = std::function<void(std::string_view name, const OJson& payload, const Reached& reached)>;

  // `start_dir`: the folder a first dialog opens in; empty means the
  // user's home folder (else "/"). `show_limit`: see above.
  explicit PageDialogs(std::string start_dir = {}, std::chrono::milliseconds show_limit = kDialogShowLimit);

  // Joins the dialogs to the shell: how events reach the pages, and the
  // shell's loop thread, on which no dialog may wait.
  void connect(Send send, std::thread::id loop_thread);

  std::optional<std::vector<std::string>> run(const DialogRequest& request) override;

  // The page's answer to the dialog `id`: null cancels it, a list of paths
  // chooses them. Refused with a Turkish text when no such dialog is open or
  // the paths do not fit its kind; the dialog then stays open.
  Result<void> answer(std::string_view id, const OJson& paths);

  // A page shows the dialog `id` (false: no such dialog is open).
  bool shown(std::string_view id);

  // The event stream `stream` has ended and `left` streams still listen. The
  // open dialog is cancelled when none is left, or when it was sent on this
  // stream and on no other that still listens; a dialog whose event is not
  // yet sent is left to the streams it goes to. The shell tells this in the
  // same hold of its streams' lock as it counts `left`, so no stream joins
  // between the two.
  void stream_ended(StreamId stream, std::size_t left);

  // Cancels the open dialog and every later request: the shell is ending.
  void close();

  // One route (see above): the HTTP status and the JSON text of the reply.
  std::pair<int, std::string> route(std::string_view name, std::string_view body);

 private:
  struct Open {
    std::string id;
    DialogRequest::Kind kind = DialogRequest::Kind::PickFile;
    std::vector<StreamId> streams;  // the streams its event went to
    bool sent = false;              // `streams` is known
    bool shown = false;
    bool done = false;
    std::optional<std::vector<std::string>> result;
  };
  // Ends the dialog with `result`; false when it had ended already (then
  // nothing changes).
  bool finish(const std::shared_ptr<Open>& open, std::optional<std::vector<std::string>> result);

  ScriptedDialogs scripted_;
  std::mutex mutex_;
  std::condition_variable cv_;
  Send send_;
  std::thread::id loop_thread_;
  std::shared_ptr<Open> open_;
  std::uint64_t next_id_ = 1;
  bool closed_ = false;
  std::string start_dir_;
  std::chrono::milliseconds show_limit_;
};

}  // namespace tarn
