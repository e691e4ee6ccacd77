#pragma once
// Package file work: the plug-in root, work-folder names, the extraction of a
// package with its rules for unsafe and unwanted entries, the relative paths
// of what was extracted, the refused and the script files among them, their
// display order, and the digest of a package file. All of it is blocking
// file work.
#include "core/data_files.hpp"
#include "core/json.hpp"
#include "plugins/zip_archive.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn {

namespace fs = std::filesystem;

// Entries and files are streamed through pieces of this size.
inline constexpr std::size_t kPackagePieceBytes = 8192;

// The data root's `plugins` folder (not created here).
fs::path plugin_root_dir();

// 8 lower-case hexadecimal digits of a 32-bit value from the calling thread's
// generator: the name of a work folder.
std::string random_folder_name();

// Extracts every file entry of the ZIP at `package` below `target` (which
// must exist) and gives the full paths written, in directory order. Skipped:
// folder entries, entries marked as symbolic links, names without an
// enclosed name (`enclosed_entry_name`), names below "__MACOSX/" and names
// whose last component begins with ".".
//
// The archive is held to `limits` (`ExtractionGuard`): its directory is
// weighed before anything is written, and an entry that writes more than it
// declared is stopped. Fails with "ZIP açılamadı: {}", "ZIP okunamadı
// (bozuk olabilir): {}", the guard's refusals, the ZIP reader's text for an
// entry it cannot open, the system's text for a folder or file that cannot
// be made, "<name>: <error>" for a damaged entry (CRC-32, stream) or a failed
// write, and "ZIP boş — içinde dosya bulunamadı" when no file was extracted.
// The file of the entry that failed is removed; files written before it
// stay, and the caller removes its work folder.
Result<std::vector<fs::path>> extract_package_zip(const fs::path& package, const fs::path& target,
                                                  const ArchiveLimits& limits = kPluginPackageLimits);

// Each extracted path below `target` as a package path ("/" between
// components); paths outside `target` are left out.
std::vector<std::string> package_relative_paths(const std::vector<fs::path>& files, const fs::path& target);

// The relative paths with a refused extension, in list order.
std::vector<std::string> find_denied_files(const std::vector<std::string>& paths);
// The relative paths of scripts ("ms", "mcr", "mse"), in list order.
std::vector<std::string> list_script_files(const std::vector<std::string>& paths);

// Display order of script paths: fewer "/" first, then by the Unicode
// lower-case forms compared as bytes. For a stable sort.
bool compare_entry_paths(std::string_view a, std::string_view b);

// The SHA-256 of a file's content (64 lower-case hexadecimal digits) and its
// size, read in one streaming pass; the system's text when it cannot be read.
Result<std::pair<std::string, std::uint64_t>> package_digest(const fs::path& file);

}  // namespace tarn
