#include "plugins/local_install.hpp"

#include "core/data_files.hpp"
#include "plugins/max_deploy.hpp"
#include "plugins/package_files.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>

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

}  // namespace

void remove_abandoned_plugin_work() {
  const fs::path root = plugin_root_dir();
  auto plugins = DataFolder::open(data_root(), {"plugins"});
  if (!plugins) return;
  if (auto inspections = plugins->folder("admin-inspect"))
    remove_left_work_folders(*inspections, is_work_folder_name, root / "admin-inspect");
  auto staging = plugins->folder("staging");
  if (!staging) return;
  // An installation killed between its two renames left the plug-in without
  // its folder: the old one goes back first, and only what is left is removed.
  for (const auto& entry : staging->list()) {
    if (!entry.name.ends_with(".old")) continue;
    const auto slug = staging_slug(std::string_view(entry.name).substr(0, entry.name.size() - 4));
    if (!slug || staging->kind(entry.name) != DataFolder::Kind::folder) continue;
    const fs::path target = installed_plugin_dir(*slug);
    std::error_code ec;
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) continue;
    ec.clear();
    fs::create_directories(target.parent_path(), ec);
    const fs::path from = root / "staging" / entry.name;
    if (!ec && ::rename(from.c_str(), target.c_str()) == 0)
      log_info(fmt::format("yarım kalmış kurulumdan eski eklenti klasörü geri taşındı: {} → {}", lossy_utf8(from.string()),
                           lossy_utf8(target.string())));
    else
      log_error(fmt::format("eski eklenti klasörü geri taşınamadı ({}): {}", lossy_utf8(from.string()),
                            ec ? system_error_text(ec) : system_errno_text(errno)));
  }
  remove_left_work_folders(
      *staging,
      [&](std::string_view name) {
        if (!name.ends_with(".old")) return staging_slug(name).has_value();
        // An old folder whose plug-in still has none (it could not be moved back) stays.
        const auto slug = staging_slug(name.substr(0, name.size() - 4));
        if (!slug) return false;
        std::error_code ec;
        return fs::exists(fs::symlink_status(installed_plugin_dir(*slug), ec));
      },
      root / "staging");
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

  // The old folder goes aside (one file system: the plug-in root), the new
  // one comes in, and only then is the old one deleted.
  const fs::path target = installed_plugin_dir(slug);
  std::optional<fs::path> old_folder;
  if (fs::exists(fs::symlink_status(target, ec))) {
    old_folder = staging;
    *old_folder += ".old";
    remove_tree(*old_folder);
    if (rename_dir(target.c_str(), old_folder->c_str()) != 0)
      return refuse(fmt::format("eski sürümün dosyaları silinemedi — bir dosya kullanımda olabilir: {}", system_errno_text(errno)));
  }
  if (rename_dir(staging.c_str(), target.c_str()) != 0) {
    std::string reason = system_errno_text(errno);
    if (old_folder && rename_dir(old_folder->c_str(), target.c_str()) != 0)
      log_error(fmt::format("eski eklenti klasörü geri taşınamadı ({}): {}", old_folder->string(), system_errno_text(errno)));
    return refuse(fmt::format("eklenti klasörü taşınamadı: {}", reason));
  }
  if (old_folder) {
    fs::remove_all(*old_folder, ec);
    if (ec) log_error(fmt::format("eski eklenti klasörü silinemedi ({}): {}", old_folder->string(), system_error_text(ec)));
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
  put_installed_plugin(state, record);
  if (auto saved = save_installed_state(state); !saved) return fail(saved.error());
  log_info(fmt::format("eklenti kuruldu: {} {} ({})", slug, link.version, event));
  return std::pair{std::move(record), std::move(event)};
}

}  // namespace tarn
