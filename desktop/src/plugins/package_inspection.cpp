/*
 * Unpacks a package into a throwaway folder and reports what it holds, or lists its file names
 * without unpacking. An inspection checks the size, extracts, turns away refused files and
 * packages without scripts, and only then lets read_extracted scan the scripts and the manifest;
 * the digest comes last. Trouble with the package as a whole ends in a failure, while a bad
 * manifest or macro only adds a warning to the report. Runs share no state beyond the parent of
 * their work folders.
 */
#include "plugins/package_inspection.hpp"

#include "core/data_files.hpp"
#include "core/paths.hpp"
#include "plugins/package_files.hpp"
#include "plugins/zip_archive.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace tarn {

namespace fs = std::filesystem;

namespace {

// A manifest is a few kilobytes; anything far larger is not read.
constexpr std::size_t kMaxManifestBytes = 4u << 20;

// Removes a work folder with everything in it; failures are ignored.
void remove_tree(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Steps after the extraction: what the extracted files are and say.
PackageInspection read_extracted(const fs::path& run, const std::vector<std::string>& paths) {
  PackageInspection report;
  report.scripts = list_script_files(paths);
  // Sorted before the scan because the macros and the suggested entries take over this order. The
  // comparison ignores case, so "A.ms" and "a.ms" tie and keep their list order.
  std::stable_sort(report.scripts.begin(), report.scripts.end(),
                   [](const std::string& a, const std::string& b) { return compare_entry_paths(a, b); });

  std::vector<std::string> macro_scripts;
  bool encrypted = false;
  std::size_t malformed = 0;
  for (const auto& script : report.scripts) {
    if (lower_extension(script) == "mse") {
      encrypted = true;  // encrypted: never read
      continue;
    }
    auto text = read_script_text(run / script);
    // A script that cannot be read stays in report.scripts but adds no macros.
    if (!text) continue;
    auto found = scan_macroscripts(*text);
    // Only names a manifest can carry are offered: a quoted name such as
    // `a" deleteFile @"C:\x` would be written into MAXScript by the bridge.
    const auto before = found.size();
    std::erase_if(found, [](const DetectedMacro& m) { return !is_well_formed_macro(m.name, m.category); });
    malformed += before - found.size();
    // A script whose macros were all dropped counts as one without macros, so it is not suggested
    // as an entry on their account.
    if (found.empty()) continue;
    macro_scripts.push_back(script);
    for (auto& macro : found) {
      macro.file = script;
      report.macros.push_back(std::move(macro));
    }
  }

  // The package's own manifest: missing, unreadable or not UTF-8 is no
  // manifest and no note; one that does not read or breaks a rule is a note.
  const std::string name(kManifestFileName);
  if (auto text = read_regular_file(run / name, kMaxManifestBytes); text && is_valid_utf8(*text)) {
    auto manifest = parse_plugin_manifest(*text);
    if (!manifest) {
      report.warnings.push_back(fmt::format("paketteki {} okunamadı: {}", name, manifest.error()));
    } else if (auto valid = validate_plugin_manifest(*manifest); !valid) {
      report.warnings.push_back(fmt::format("paketteki {} geçersiz: {}", name, valid.error()));
    } else {
      report.manifest = std::move(*manifest);
    }
  }

  // The first source that applies wins: a valid manifest, then scripts with usable macros, then
  // top-level scripts. With "a.ms" and "lib/b.mcr", where only the second defines a macro,
  // "lib/b.mcr" is suggested; without that macro it is "a.ms". The list stays empty when no macro
  // was found and every script lies in a subfolder.
  if (report.manifest) {
    report.suggested_entry = report.manifest->entry;
  } else if (!macro_scripts.empty()) {
    report.suggested_entry = macro_scripts;
  } else {
    for (const auto& script : report.scripts)
      if (script.find('/') == std::string::npos) report.suggested_entry.push_back(script);
  }

  // This looks at the scanned macros, not at those the manifest names, so a package with only .mse
  // scripts gets this note and the next.
  if (report.macros.empty())
    report.warnings.push_back("macroScript tanımı bulunamadı — eklenti menüye eklenemez (giriş script'i yine yüklenir)");
  if (encrypted) report.warnings.push_back(".mse (şifreli) dosyaların içindeki macroScript'ler otomatik algılanamaz");
  const bool mzp = std::any_of(paths.begin(), paths.end(), [](const std::string& p) {
    // "mzp.run" has 7 bytes; testing the whole path limits the match to the top level.
    if (p.size() != 7) return false;
    std::string lower = p;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "mzp.run";
  });
  if (mzp) report.warnings.push_back("MZP paketi algılandı: mzp.run kullanılmaz, giriş script'lerini aşağıdan doğrulayın");
  if (malformed > 0)
    report.warnings.push_back(fmt::format(
        "{} macroScript tanımının adı ya da kategorisi geçersiz (tırnak, ters bölü ya da özel karakter); önerilmedi",
        malformed));
  return report;
}

}  // namespace

OJson package_inspection_json(const PackageInspection& r) {
  OJson out = OJson::object();
  out["sha256"] = r.sha256;
  out["size"] = r.size;
  out["scripts"] = r.scripts;
  out["macros"] = record::encode(r.macros);
  out["manifest"] = r.manifest ? record::encode(*r.manifest) : OJson(nullptr);
  out["suggested_entry"] = r.suggested_entry;
  out["warnings"] = r.warnings;
  return out;
}

fs::path inspection_work_root() { return plugin_root_dir() / "admin-inspect"; }

Result<PackageInspection> inspect_plugin_package(const fs::path& package) {
  std::error_code ec;
  const auto status = fs::status(package, ec);
  if (ec) return fail(fmt::format("dosya okunamadı: {}", system_error_text(ec)));
  // Anything but a regular file counts as size 0 here and is left for the extraction to answer.
  const std::uint64_t size = fs::is_regular_file(status) ? fs::file_size(package, ec) : 0;
  if (ec) return fail(fmt::format("dosya okunamadı: {}", system_error_text(ec)));
  if (size > kMaxPackageBytes) return fail("paket 200 MB sınırını aşıyor");

  const fs::path run = inspection_work_root() / random_folder_name();
  // create_directories accepts an existing folder, and a random name can repeat. read_extracted
  // opens the manifest from disk, not from the list of extracted files, so one left by an earlier
  // run would pass for this package's.
  remove_tree(run);
  fs::create_directories(run, ec);
  if (ec) return fail(system_error_text(ec));
  // From here on every end removes the run's folder.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { remove_tree(dir); }
  } cleanup{run};

  auto files = extract_package_zip(package, run);
  if (!files) return fail(files.error());
  const auto paths = package_relative_paths(*files, run);
  if (auto denied = find_denied_files(paths); !denied.empty())
    return fail(fmt::format("Platform yalnızca MAXScript eklentilerini kabul ediyor. İzin verilmeyen dosyalar: {}",
                            fmt::join(denied, ", ")));
  if (list_script_files(paths).empty()) return fail("pakette .ms / .mcr / .mse dosyası yok");

  PackageInspection report = read_extracted(run, paths);
  // The size is taken from the same pass as the digest, not from the earlier metadata, so the two
  // describe the same bytes.
  auto digest = package_digest(package);
  if (!digest) return fail(digest.error());
  report.sha256 = std::move(digest->first);
  report.size = digest->second;
  return report;
}

Result<std::vector<std::string>> list_package_files(const fs::path& package) {
  auto archive = ZipArchive::open_detailed(package);
  if (!archive) {
    // These two kinds of error already carry a complete text; the others need the prefix.
    if (archive.error().file || archive.error().entries) return fail(archive.error().detail);
    return fail(fmt::format("ZIP okunamadı: {}", archive.error().detail));
  }
  std::vector<std::string> names;
  const std::uint64_t count = archive->entry_count();
  for (std::uint64_t i = 0; i < count; ++i) {
    auto entry = archive->entry_info(i);
    // One unreadable entry fails the whole listing, since the upload searches these names for
    // refused files and a partial list could hide one.
    if (!entry) return fail(entry.error());
    const std::string& stored = entry->name;
    // A link entry is never unpacked, so it cannot stand for a script.
    if (entry->link || stored.empty() || stored.back() == '/' || stored.back() == '\\') continue;
    // The upload compares manifest entries with these names exactly, so the rewritten form
    // matters: a stored "lib\b.ms" matches the entry "lib/b.ms".
    if (auto name = enclosed_entry_name(stored)) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace tarn
