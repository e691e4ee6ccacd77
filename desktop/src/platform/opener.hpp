#pragma once
// Shows a file or folder in the desktop's file manager, and hands a web
// address to the desktop's default handler. Files are never run: a folder is
// opened, a file is shown in its folder.
#include "core/json.hpp"

#include <filesystem>
#include <string>

namespace tarn {

// Opens `folder` in the file manager, or shows `file` selected in its folder
// (falling back to opening the folder). Does not wait for the file manager.
// With TARN_OPENER_LOG set, appends "folder <path>" / "file <path>" to that
// file instead (tests and headless runs).
Result<void> reveal_in_file_manager(const std::filesystem::path& path, bool is_file);

// Hands an https address to the desktop's default handler (the browser).
// Does not wait for it. With TARN_OPENER_LOG set, appends "url <address>" to
// that file instead. Fails with the system's text when nothing could be
// started.
Result<void> open_url(const std::string& address);

}  // namespace tarn
