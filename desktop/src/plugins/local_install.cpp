#include "plugins/local_install.hpp"

#include "core/data_files.hpp"
#include "plugins/max_deploy.hpp"
#include "plugins/package_files.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

namespace tarn {

Result<std::vector<std::uint16_t>> normalize_max_versions(std::vector<std::uint16_t> years) {
  std::sort(years.begin(), years.end());
  years.erase(std::unique(years.begin(), years.end()), years.end());
  if (years.empty()) return fail("En az bir 3ds Max sürümü seçin");
  for (auto year : years)
    if (year < kMaxVersionFirst || year > kMaxVersionLast)
      return fail(fmt::format("3ds Max {} desteklenmiyor ({}–{} arası)", year, kMaxVersionFirst, kMaxVersionLast));
  return years;
}

namespace {

void remove_tree(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A name of `random_folder_name`: eight lower-case hexadecimal digits.
bool is_work_folder_name(std::string_view name) {
  return name.size() == 8 &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The slug of a staging folder's name "<slug>-<8 hex digits>", or none.
std::optional<std::string_view> staging_slug(std::string_view name) {
  const auto dash = name.rfind('-');
  if (dash == std::string_view::npos || !is_work_folder_name(name.substr(dash + 1))) return std::nullopt;
  const std::string_view slug = name.substr(0, dash);
  if (!is_valid_slug(slug)) return std::nullopt;
  return slug;
}

// The note an installation leaves beside its staging folder
// ("<slug>-<hex>.record") before it touches the plug-in's folder: the record
// it is about to write, and which folder (device and inode) holds the files
// that record describes. A start that finds the note knows whether that
// folder had come in, and so whether the record must follow it.
struct PendingInstall {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  InstalledPlugin record;

  static constexpr std::string_view record_name = "PendingInstall";
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("device", &PendingInstall::device), field("inode", &PendingInstall::inode),
                      field("record", &PendingInstall::record)};
  }
};

constexpr std::string_view kNoteSuffix = ".record";

// The identity of the folder at `path` (a link not followed), if it is one.
std::optional<std::pair<std::uint64_t, std::uint64_t>> folder_identity(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::pair{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<void> write_install_note(const fs::path& staging, const fs::path& note, const InstalledPlugin& record) {
  const auto id = folder_identity(staging);
  if (!id) return fail(system_errno_text(errno));
  fs::path tmp = note;
  tmp += ".tmp";
  return write_file_via(tmp, note, to_text(record::encode(PendingInstall{id->first, id->second, record})), true);
}

// What the start made of a note.
enum class Note { stale, recorded, unwritten };

// Whether the folder that the note `base` ("<slug>-<hex>") describes is the
// plug-in's folder now. The same device and inode say so at once. Under
// other numbers (a file system that numbers its devices anew at each boot,
// as btrfs and LVM may; a data folder copied back from a backup) what stands
// on disk says it: the staging folder is gone (renamed into place: an
// installation that gives up removes its note first), the plug-in's folder
// holds the manifest with the noted entry scripts and macroScripts, and no
// installation has been recorded since the note was written (`recorded`:
// the plug-in's record now, if any); a later installation's folder is not
// the note's.
bool noted_folder_came_in(const DataFolder& staging, const std::string& base, const PendingInstall& note,
                          const InstalledPlugin* recorded) {
  const fs::path target = installed_plugin_dir(note.record.slug);
  const auto id = folder_identity(target);
  if (!id) return false;
  if (id->first == note.device && id->second == note.inode) return true;
  if (staging.kind(base) != DataFolder::Kind::missing) return false;
  auto text = read_regular_file(target / kManifestFileName, kMaxInstalledStateBytes);
  if (!text) return false;
  auto manifest = parse_plugin_manifest(*text);
  if (!manifest || manifest->entry != note.record.entry || manifest->macros != note.record.macros) return false;
  // Both times are written by `rfc3339_offset`, in UTC: as text they sort
  // as the times do.
  return !recorded || *recorded == note.record || recorded->installed_at < note.record.installed_at;
}

// The note `name` of the plug-in `slug`: when its folder is the plug-in's
// folder now, the record it carries is made the plug-in's record (the
// macroScripts the old version had and the new one has not are removed, as
// the installation does).
Note finish_noted_install(const DataFolder& staging, const std::string& name, std::string_view slug) {
  auto text = staging.read(name, kMaxInstalledStateBytes);
  if (!text) return Note::stale;
  auto note = record::decode_text<PendingInstall>(*text);
  if (!note || note->record.slug != slug) return Note::stale;
  InstalledState state = load_installed_state();
  auto previous = std::find_if(state.plugins.begin(), state.plugins.end(),
                               [&](const InstalledPlugin& p) { return p.slug == slug; });
  const std::string base = name.substr(0, name.size() - kNoteSuffix.size());
  if (!noted_folder_came_in(staging, base, *note, previous != state.plugins.end() ? &*previous : nullptr))
    return Note::stale;
  if (previous != state.plugins.end()) {
    if (*previous == note->record) return Note::recorded;
    (void)remove_user_macros(std::nullopt, stale_macros(previous->macros, note->record.macros));
  }
  put_installed_plugin(state, note->record);
  if (auto saved = save_installed_state(state); !saved) {
    log_error(fmt::format("yarım kalmış kurulumun kaydı yazılamadı ({}): {}", slug, saved.error()));
    return Note::unwritten;
  }
  log_info(fmt::format("yarım kalmış kurulumun kaydı tamamlandı: {} {}", slug, note->record.version));
  return Note::recorded;
}

// A free work-folder name for `slug` in `staging`.
std::string free_work_name(const fs::path& staging, std::string_view slug) {
  for (;;) {
    std::string name = fmt::format("{}-{}", slug, random_folder_name());
    std::error_code ec;
    if (fs::symlink_status(staging / name, ec).type() == fs::file_type::not_found) return name;
  }
}

}  // namespace

void remove_abandoned_plugin_work() {
  const fs::path root = plugin_root_dir();
  auto plugins = DataFolder::open(data_root(), {"plugins"});
  if (!plugins) return;
  if (auto inspections = plugins->folder("admin-inspect"))
    remove_left_work_folders(*inspections, is_work_folder_name, root / "admin-inspect");
  auto staging = plugins->folder("staging");
  if (!staging) return;
  const fs::path staging_path = root / "staging";
  // An installation killed after its new folder came in but before its
  // record was written: the record follows the folder. `drop_old`: those
  // whose old folder is no longer named by the record; `kept`: those whose record could not be
  // written, kept as they are for the next start; `stale`: notes whose
  // folder is not the plug-in's folder.
  std::set<std::string> drop_old, kept, stale;
  for (const auto& entry : staging->list()) {
    if (!entry.regular) continue;
    const std::string_view name = entry.name;
    if (name.ends_with(std::string(kNoteSuffix) + ".tmp")) {
      // A note whose writing was killed: its installation had not begun.
      if (staging_slug(name.substr(0, name.size() - kNoteSuffix.size() - 4))) staging->remove_file(entry.name);
      continue;
    }
    if (!name.ends_with(kNoteSuffix)) continue;
    const std::string base(name.substr(0, name.size() - kNoteSuffix.size()));
    const auto slug = staging_slug(base);
    if (!slug) continue;
    switch (finish_noted_install(*staging, entry.name, *slug)) {
      case Note::unwritten: kept.insert(base); continue;
      case Note::recorded: drop_old.insert(base); break;
      case Note::stale: stale.insert(base); break;
    }
    staging->remove_file(entry.name);
  }
  // An old folder set aside by an installation that did not record its new
  // version goes back in place: the record still names the old version.
  // Either the plug-in is without a folder (killed between the two renames)
  // or, without a note, the new unrecorded folder stands there (left by an
  // earlier version of the program, which deleted the old folder before
  // writing the record, or by an installation that could not put the old
  // folder back). Beside a folder that a note shows is not its own (a later
  // installation's), an old folder is only removed.
  // Only through the plug-in root's own `installed` folder, never a link.
  const auto installed = plugins->kind("installed");
  const bool may_move = installed == DataFolder::Kind::folder || installed == DataFolder::Kind::missing;
  for (const auto& entry : may_move ? staging->list() : std::vector<DataFolder::Entry>{}) {
    if (!entry.name.ends_with(".old")) continue;
    const std::string base = entry.name.substr(0, entry.name.size() - 4);
    const auto slug = staging_slug(base);
    if (!slug || drop_old.contains(base) || kept.contains(base) || staging->kind(entry.name) != DataFolder::Kind::folder)
      continue;
    const fs::path target = installed_plugin_dir(*slug);
    const fs::path from = staging_path / entry.name;
    std::error_code ec;
    const auto there = fs::symlink_status(target, ec).type();
    if (there == fs::file_type::directory && stale.contains(base)) {
      drop_old.insert(base);
      continue;
    }
    if (there == fs::file_type::directory) {
      const fs::path away = staging_path / free_work_name(staging_path, *slug);
      if (::rename(target.c_str(), away.c_str()) != 0 || ::rename(from.c_str(), target.c_str()) != 0) {
        log_error(fmt::format("yarım kalmış kurulum geri alınamadı ({}): {}", *slug, system_errno_text(errno)));
        continue;
      }
      log_info(fmt::format("yarım kalmış kurulum geri alındı: {}; eski eklenti klasörü geri taşındı: {} → {}", *slug,
                           lossy_utf8(from.string()), lossy_utf8(target.string())));
      continue;
    }
    if (there != fs::file_type::not_found) continue;  // a link or a file: not ours to replace
    ec.clear();
    fs::create_directories(target.parent_path(), ec);
    if (!ec && ::rename(from.c_str(), target.c_str()) == 0)
      log_info(fmt::format("yarım kalmış kurulumdan eski eklenti klasörü geri taşındı: {} → {}", lossy_utf8(from.string()),
                           lossy_utf8(target.string())));
    else
      log_error(fmt::format("eski eklenti klasörü geri taşınamadı ({}): {}", lossy_utf8(from.string()),
                            ec ? system_error_text(ec) : system_errno_text(errno)));
  }
  // Unpacked packages, new folders taken back out, and old folders whose
  // new version is recorded. An old folder that could not go back stays:
  // the record names it.
  remove_left_work_folders(
      *staging,
      [&](std::string_view name) {
        if (!name.ends_with(".old")) return staging_slug(name).has_value();
        return drop_old.contains(std::string(name.substr(0, name.size() - 4)));
      },
      staging_path);
}

Result<std::pair<InstalledPlugin, std::string>> install_plugin_package(AppState& app, const PackageLink& link,
                                                                        const PluginManifest& manifest,
                                                                        const fs::path& package,
                                                                        const std::vector<std::uint16_t>& years,
                                                                        std::string_view version_id,
                                                                        RenameFn rename_dir) {
  if (!rename_dir) rename_dir = &::rename;
  std::lock_guard lock(app.plugin_install_lock);
  const std::string& slug = link.plugin.slug;
  // The caller has checked the link; the slug names folders, so it is
  // checked again where it is joined.
  if (!is_valid_slug(slug)) return fail("sunucudan gelen eklenti bilgisi geçersiz");
  const fs::path root = plugin_root_dir();
  const fs::path staging = root / "staging" / fmt::format("{}-{}", slug, random_folder_name());

  std::error_code ec;
  remove_tree(staging);
  fs::create_directories(staging, ec);
  if (ec) return fail(system_error_text(ec));

  // Until the old folder is moved aside nothing installed has changed: every
  // failure only removes the staging folder.
  auto refuse = [&](std::string text) {
    remove_tree(staging);
    return fail(std::move(text));
  };
  auto files = extract_package_zip(package, staging);
  if (!files) return refuse(files.error());
  auto denied = find_denied_files(package_relative_paths(*files, staging));
  if (!denied.empty())
    return refuse(fmt::format("paket izin verilmeyen dosyalar içeriyor: {}", fmt::join(denied, ", ")));
  for (const auto& entry : manifest.entry) {
    std::error_code st_ec;
    if (!is_safe_relative_path(entry) || !fs::is_regular_file(fs::symlink_status(staging / entry, st_ec)))
      return refuse(fmt::format("giriş script'i pakette yok: {}", entry));
  }
  if (auto written = write_file_atomic(staging / kManifestFileName, manifest_pretty_text(manifest)); !written)
    return refuse(written.error());
  fs::create_directories(root / "installed", ec);
  if (ec) return refuse(system_error_text(ec));

  const fs::path target = installed_plugin_dir(slug);
  InstalledPlugin record{
      .slug = slug,
      .plugin_id = link.plugin.id,
      .version_id = std::string(version_id),
      .version = link.version,
      .name = link.plugin.name,
      .max_versions = years,
      .max_min = link.max_min,
      .max_max = link.max_max,
      .installed_at = rfc3339_offset(utc_now()),
      .entry = manifest.entry,
      .macros = manifest.macros,
      .dir = lossy_utf8(target.string()),
  };
  // Noted before the plug-in's folder is touched, so that a start after a
  // kill finds which version the folder holds (remove_abandoned_plugin_work).
  fs::path note = staging;
  note += kNoteSuffix;
  if (auto noted = write_install_note(staging, note, record); !noted)
    return refuse(fmt::format("kurulum listesi yazılamadı: {}", noted.error()));
  // From here on the note goes first: a note without its staging folder
  // would say that folder came in.
  auto abandon = [&](std::string text) {
    ::unlink(note.c_str());
    return refuse(std::move(text));
  };

  // The old folder goes aside (one file system: the plug-in root), the new
  // one comes in, and the old one is deleted only once the record names the
  // new one: until then it is what the record names.
  std::optional<fs::path> old_folder;
  if (fs::exists(fs::symlink_status(target, ec))) {
    old_folder = staging;
    *old_folder += ".old";
    remove_tree(*old_folder);
    if (rename_dir(target.c_str(), old_folder->c_str()) != 0)
      return abandon(fmt::format("eski sürümün dosyaları silinemedi — bir dosya kullanımda olabilir: {}", system_errno_text(errno)));
  }
  if (rename_dir(staging.c_str(), target.c_str()) != 0) {
    std::string reason = system_errno_text(errno);
    if (old_folder && rename_dir(old_folder->c_str(), target.c_str()) != 0)
      log_error(fmt::format("eski eklenti klasörü geri taşınamadı ({}): {}", old_folder->string(), system_errno_text(errno)));
    return abandon(fmt::format("eklenti klasörü taşınamadı: {}", reason));
  }

  InstalledState state = load_installed_state();
  std::string event = "install";
  auto previous = std::find_if(state.plugins.begin(), state.plugins.end(),
                               [&](const InstalledPlugin& p) { return p.slug == slug; });
  if (previous != state.plugins.end()) {
    if (previous->version != link.version) event = "update";
    // Logged there; a stopped removal does not undo the installation.
    (void)remove_user_macros(std::nullopt, stale_macros(previous->macros, manifest.macros));
  }
  put_installed_plugin(state, record);
  if (auto saved = save_installed_state(state, rename_dir); !saved) {
    // A write reported as failed may still stand; what the file holds
    // decides.
    const auto on_disk = load_installed_state().plugins;
    if (std::find(on_disk.begin(), on_disk.end(), record) == on_disk.end()) {
      // The record still names the old version (or none): its folder comes
      // back, and the new one goes. A fresh installation keeps its folder,
      // which no record names.
      if (old_folder) {
        if (rename_dir(target.c_str(), staging.c_str()) != 0 || rename_dir(old_folder->c_str(), target.c_str()) != 0)
          log_error(fmt::format("eski eklenti klasörü geri taşınamadı ({}): {}", old_folder->string(), system_errno_text(errno)));
      }
      ::unlink(note.c_str());
      if (old_folder) remove_tree(staging);
      return fail(saved.error());
    }
  }
  std::error_code gone;
  if (old_folder) {
    fs::remove_all(*old_folder, gone);
    // The note stays while the old folder does: the next start then knows
    // that the record is right and removes it.
    if (gone) log_error(fmt::format("eski eklenti klasörü silinemedi ({}): {}", old_folder->string(), system_error_text(gone)));
  }
  if (!gone) ::unlink(note.c_str());
  log_info(fmt::format("eklenti kuruldu: {} {} ({})", slug, link.version, event));
  return std::pair{std::move(record), std::move(event)};
}

}  // namespace tarn
