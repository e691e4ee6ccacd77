#pragma once
// Start-up: folders, queue recovery, the backend configuration, the state,
// the services and the window (or browser mode).
#include "core/app_state.hpp"
#include "core/json.hpp"

#include <optional>
#include <string_view>

namespace tarn {

class AppHandle;
class DataFolderLock;
class Dispatcher;

// A JSON object with the text members supabase_url and supabase_anon_key.
Result<BackendConfig> read_backend_config(std::string_view text);
// Environment, then config.json in the data root, then the built-in default;
// the first source with both values non-empty.
std::optional<BackendConfig> resolve_backend_config();
// The built-in default configuration text (a build setting).
std::string_view builtin_config_text();

// Logs the data root, and an ERROR line when its canonical path differs.
void log_data_root();

// Every module attaches its command bodies here.
void register_all_commands(Dispatcher& dispatcher);

// The set-up step, run once on the main loop before the first command.
void setup_app(AppState& state, const std::shared_ptr<AppHandle>& handle);

// The start's part on the data folder whose lock `lock` was just taken:
// removes what runs killed halfway left, unless another copy runs (a second
// launch, or a copy under another runtime folder holding the lock) or the
// lock could not be had; then the log says why. Where the folder's file
// system cannot lock at all, the single-instance guard alone decides, and
// the log says so.
void start_on_data_folder(DataFolderLock& lock);

// The program: `tarn-library [--browser-mode [--port N]]`.
int run(int argc, char** argv);

}  // namespace tarn
