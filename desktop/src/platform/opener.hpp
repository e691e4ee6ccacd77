#pragma once
// Shows a file or folder in the desktop's file manager. Files are never run:
// a folder is opened, a file is shown in its folder.
#include "core/json.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace tarn {

// Opens `folder` in the file manager, or shows `file` selected in its folder
// (falling back to opening the folder). Does not wait for the file manager.
// With TARN_OPENER_LOG set, appends "folder <path>" / "file <path>" to that
// file instead (tests and headless runs).
Result<void> reveal_in_file_manager(const std::filesystem::path& path, bool is_file);

// Whether `address` is a plain web address (http or https, no blanks or
// control characters): the only kind handed to the system's browser.
bool is_web_address(std::string_view address);
// Opens a web address in the system's browser; anything else is refused.
// With TARN_OPENER_LOG set, appends "link <address>" to that file instead.
Result<void> open_web_address(const std::string& address);
// The same for an address the program built itself (a plug-in's video
// page); the test log line reads "url <address>".
Result<void> open_url(const std::string& address);

}  // namespace tarn
