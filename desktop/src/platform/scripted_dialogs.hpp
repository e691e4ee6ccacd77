#pragma once
// A stand-in for the native dialogs, for tests and browser mode. Answers come
// from a JSON file named by TARN_DIALOG_SCRIPT: an array whose first element
// answers the next dialog (null: cancel, a text: one path, an array: several
// paths) and is then removed. Each request is appended as one JSON line to
// the same file name with ".requests" added. Without the variable every
// dialog is cancelled.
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
