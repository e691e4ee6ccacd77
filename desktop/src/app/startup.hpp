#pragma once
// Start-up: folders, queue recovery, the backend configuration, the state,
// the services and the window (or browser mode).
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "platform/single_instance.hpp"

#include <optional>
#include <string_view>

namespace tarn {

class AppHandle;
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

// The start's part on the data folder whose lock `lock` was just taken (a
// second launch, which the single-instance guard ends, does nothing here):
// marks this copy on the folder (`enter_data_folder`) and removes what runs
// killed halfway left. What names its run (catalogue temporaries, import
// working folders) goes when that run has ended, whatever the locks say;
// what names none only while no other copy uses the folder, as its lock
// (`lock`) and the copies' marks show, and never when the lock failed
// otherwise than for want of locks; else the log says why. What could not
// be locked (the data folder, the single-instance guard, `guard_lock_call`
// standing in for its lock in tests) is said once in the log.
void start_on_data_folder(DataFolderLock& lock, FileLockCall guard_lock_call = nullptr);

// The program: `tarn-library [--browser-mode [--port N]]`.
int run(int argc, char** argv);

}  // namespace tarn
