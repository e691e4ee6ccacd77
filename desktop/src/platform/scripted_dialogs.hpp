#pragma once
// A stand-in for the native dialogs, for tests. Answers come from a JSON file
// named by TARN_DIALOG_SCRIPT: an array whose first element answers the next
// dialog (null: cancel, a text: one path, an array: several paths) and is
// then removed. Each request is appended as one JSON line to the same file
// name with ".requests" added. Without the variable every dialog is
// cancelled. The window (GTK) and browser mode (the page, page_dialogs.hpp)
// use it only while the variable is set.
#include "core/app_handle.hpp"

#include <mutex>

namespace tarn {

class ScriptedDialogs : public DialogService {
 public:
  std::optional<std::vector<std::string>> run(const DialogRequest& request) override;

 private:
  std::mutex mutex_;
};

OJson dialog_request_json(const DialogRequest& request);

}  // namespace tarn
