#pragma once
// What the running shell (the desktop window or browser mode) offers the back
// end: event delivery to the page, the asset scope, the resource folder, the
// native dialogs and a restart.
#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// One native dialog: a title, filters (label and extensions without the dot,
// "*" for every file) and, for a save dialog, the suggested name.
struct DialogRequest {
  enum class Kind { PickFolder, PickFile, PickFiles, SaveFile };
  Kind kind = Kind::PickFile;
  std::string title;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
  std::string suggested_name;
};

class DialogService {
 public:
  virtual ~DialogService() = default;
  // Shows the dialog and waits for it. Empty on cancel; one path for the
  // single choices, several for PickFiles. May be called from any thread
  // except the shell's main thread.
  virtual std::optional<std::vector<std::string>> run(const DialogRequest& request) = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Hands one event to the page. False when it could not be delivered.
  virtual bool deliver_event(std::string_view name, const std::string& payload_json) = 0;
  // Lets the page read every file below `dir`, the current cache folder,
  // through the asset scheme (instead of the cache folder set before).
  virtual Result<void> allow_asset_dir(const std::filesystem::path& dir) = 0;
  // Folder of the resources shipped beside the executable, when it resolves.
  virtual std::optional<std::filesystem::path> resource_dir() const = 0;
  virtual DialogService& dialogs() = 0;
  // Starts the program anew and ends this process.
  virtual void restart() = 0;
};

// Sends a named event with a JSON payload to the page. Names may hold only
// letters, digits and '-', '/', ':', '_'.
Result<void> emit_event(AppHandle& handle, std::string_view name, const OJson& payload);

}  // namespace tarn
