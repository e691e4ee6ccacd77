#pragma once
// What the administration learns from a package file before a version is
// uploaded: the inspection (unpacked into a work folder of its own, which is
// removed at every end) with the scripts, macroScripts, the package's own
// manifest, proposed entry scripts and notes for the administrator; and the
// listing of a package's file names read from its directory alone. Both are
// blocking file work.
#include "core/json.hpp"
#include "plugins/macro_scan.hpp"
#include "plugins/package_format.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarn {

struct PackageInspection {
  std::string sha256;
  std::uint64_t size = 0;
  std::vector<std::string> scripts;      // in `compare_entry_paths` order
  std::vector<DetectedMacro> macros;     // script by script, in text order, `file` set
  std::optional<PluginManifest> manifest;
  std::vector<std::string> suggested_entry;
  std::vector<std::string> warnings;
};

// The reply of `plugin_admin_inspect`: keys sha256, size, scripts, macros,
// manifest, suggested_entry, warnings in this order.
OJson package_inspection_json(const PackageInspection& report);

// The plug-in root's `admin-inspect` folder, which holds one folder per
// running inspection.
std::filesystem::path inspection_work_root();

// Inspects the package at `package` in a new folder below
// `inspection_work_root()`. Fails with "dosya okunamadı: {}", "paket 200 MB
// sınırını aşıyor" (nothing created), the system's text when the folder
// cannot be made, the extraction's texts, the refused-files text, "pakette
// .ms / .mcr / .mse dosyası yok" or the digest's text.
Result<PackageInspection> inspect_plugin_package(const std::filesystem::path& package);

// The file names of a package as its directory lists them, in archive
// order: folders, link entries and names that do not stay inside the top
// folder (`enclosed_entry_name`) are left out, hidden files and "__MACOSX/"
// kept, "\" written as "/". Fails with the reason in Turkish when the file
// cannot be opened, the entry-count refusal (`too_many_entries_text`) when
// it counts too many, "ZIP okunamadı: {}" when its directory cannot be read,
// and the archive reader's Turkish text when an entry cannot.
Result<std::vector<std::string>> list_package_files(const std::filesystem::path& package);

}  // namespace tarn
