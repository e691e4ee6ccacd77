/*
 * Lists the 3ds Max profile folders and deletes the user macro files that define given macros. The
 * removal goes down from the local application data through Autodesk, 3dsMax, profile, language
 * and usermacros, opening each folder from its parent's handle; the paths carried along serve only
 * messages and logs. A missing folder counts as nothing to do, while a link comes back as an error
 * through every level and ends the walk. Files deleted before that point stay deleted.
 */
#include "plugins/max_deploy.hpp"

#include "core/data_files.hpp"
#include "core/paths.hpp"
#include "plugins/macro_scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

namespace tarn {

namespace {

// "2025 - 64bit" → 2025, "+202x" → 202; the first four bytes must be whole
// characters and read as four digits or "+" and three digits.
std::optional<std::uint16_t> profile_version(std::string_view name) {
  if (name.size() < 4) return std::nullopt;
  // A continuation byte (10xxxxxx) at index 4 means that the cut after four bytes would split a
  // character, as in "202é", so the name is refused.
  if (name.size() > 4 && (static_cast<unsigned char>(name[4]) & 0xC0) == 0x80) return std::nullopt;
  std::string_view head = name.substr(0, 4);
  // Without its "+", "+202x" leaves "202" and gives 202. Four digits reach 9999 at most, which
  // fits into 16 bits.
  if (head.front() == '+') head.remove_prefix(1);
  std::uint16_t value = 0;
  for (char c : head) {
    if (c < '0' || c > '9') return std::nullopt;
    value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
  }
  return value;
}

// One shared macro is enough, so a file that also defines other macros matches as a whole. Name
// and category are compared with their case.
bool defines_any(const std::vector<DetectedMacro>& found, const std::vector<MacroItem>& macros) {
  return std::any_of(found.begin(), found.end(), [&](const DetectedMacro& d) {
    return std::any_of(macros.begin(), macros.end(),
                       [&](const MacroItem& m) { return m.name == d.name && m.category == d.category; });
  });
}

}  // namespace

std::vector<std::pair<std::uint16_t, fs::path>> max_user_profile_dirs() {
  std::vector<std::pair<std::uint16_t, fs::path>> out;
  const fs::path local = local_app_data_dir();
  if (local.empty()) return out;
  std::error_code ec;
  fs::directory_iterator it(local / "Autodesk" / "3dsMax", ec);
  // A missing 3dsMax folder sets `ec` at once and leaves the list empty; an error while listing
  // ends the loop and keeps what was found so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    // A link is not followed: macro files are deleted below these folders.
    auto status = it->symlink_status(kind_ec);
    if (kind_ec || !fs::is_directory(status)) continue;
    std::string name = lossy_utf8(it->path().filename().string());
    if (auto version = profile_version(name)) out.emplace_back(*version, it->path());
  }
  return out;
}

namespace {

// The walk below the user-profile root: each folder is opened without
// following a link, and a link met where the walk goes ends it.
class MacroRemoval {
 public:
  MacroRemoval(const std::optional<std::vector<std::uint16_t>>& versions, const std::vector<MacroItem>& macros)
      : versions_(versions), macros_(macros) {}

  // Succeeds when there is nothing to clean, including when a folder on the way is missing. The
  // error is the stop text of a link.
  Result<void> run() {
    const fs::path local = local_app_data_dir();
    if (local.empty()) return {};
    auto base = DataFolder::open(local);  // the user's own folder, taken as it is
    if (!base) return {};
    fs::path here = local;
    std::optional<DataFolder> root = std::move(base);
    for (const char* name : {"Autodesk", "3dsMax"}) {
      here /= name;
      auto next = enter(*root, name, here);
      if (!next) return fail(next.error());
      if (!*next) return {};
      // The child's handle replaces its parent's, so the next name is looked up inside the folder
      // just opened.
      root = std::move(**next);
    }
    for (const auto& entry : root->list()) {
      auto version = profile_version(lossy_utf8(entry.name));
      if (!version) continue;
      // No `versions` at all means every profile, but an empty list matches none.
      if (versions_ && std::find(versions_->begin(), versions_->end(), *version) == versions_->end()) continue;
      auto profile = enter(*root, entry.name, here / entry.name);
      if (!profile) return fail(profile.error());
      if (*profile)
        if (auto done = clean_profile(**profile, here / entry.name); !done) return done;
    }
    return {};
  }

 private:
  // The folder `name` of `parent`: none when it is missing or not a folder,
  // the stop text when it is a link.
  static Result<std::optional<DataFolder>> enter(const DataFolder& parent, std::string_view name, const fs::path& shown) {
    // Checked before the opening so that a link is reported as such and not passed over like a
    // missing folder.
    if (parent.kind(name) == DataFolder::Kind::link) return fail(stop_text(shown));
    auto folder = parent.folder(name);
    if (!folder) {
      // A link may take the folder's place after the check above; the opening then answers ELOOP
      // and leads to the same stop. Other errors count as a missing folder.
      if (folder.error() == ELOOP) return fail(stop_text(shown));
      return std::optional<DataFolder>();
    }
    return std::optional<DataFolder>(std::move(*folder));
  }

  static std::string stop_text(const fs::path& link) {
    const std::string text = fmt::format(
        "3ds Max klasöründe bir bağlantı (kısayol) bulundu; güvenlik için makro dosyaları silinmedi: {}",
        lossy_utf8(link.string()));
    log_error(text);
    return text;
  }

  // Goes through the language folders of one profile. Entries that are no folders, or hold no
  // `usermacros`, are passed over.
  Result<void> clean_profile(const DataFolder& profile, const fs::path& shown) {
    for (const auto& language : profile.list()) {
      auto lang = enter(profile, language.name, shown / language.name);
      if (!lang) return fail(lang.error());
      if (!*lang) continue;
      const fs::path macros_shown = shown / language.name / "usermacros";
      auto usermacros = enter(**lang, "usermacros", macros_shown);
      if (!usermacros) return fail(usermacros.error());
      if (!*usermacros) continue;
      if (auto done = clean_macros(**usermacros, macros_shown); !done) return done;
    }
    return {};
  }

  Result<void> clean_macros(const DataFolder& folder, const fs::path& shown) {
    for (const auto& entry : folder.list()) {
      if (lower_extension(lossy_utf8(entry.name)) != "mcr") continue;
      const fs::path file = shown / entry.name;
      const auto kind = folder.kind(entry.name);
      // Only entries with the macro extension get this far, so a link with another extension in
      // this folder does not stop the removal.
      if (kind == DataFolder::Kind::link) return fail(stop_text(file));
      if (kind != DataFolder::Kind::regular) continue;
      auto bytes = folder.read(entry.name, kMaxScriptBytes);
      // A file that cannot be read is left in place, since nothing shows that it defines one of
      // the macros.
      if (!bytes || !defines_any(scan_macroscripts(script_text_from_bytes(*bytes)), macros_)) continue;
      // A failed deletion is logged but not returned: the walk goes on to the next file and can
      // still end in success.
      if (folder.remove_file(entry.name))
        log_info(fmt::format("usermacro silindi: {}", file.string()));
      else
        log_error(fmt::format("usermacro silinemedi ({}): {}", file.string(),
                              system_errno_text(errno ? errno : ENOENT)));
    }
    return {};
  }

  // Both members refer to the caller's objects, which must outlive the walk. remove_user_macros
  // keeps to this by using a temporary that ends with its call.
  const std::optional<std::vector<std::uint16_t>>& versions_;
  const std::vector<MacroItem>& macros_;
};

}  // namespace

Result<void> remove_user_macros(const std::optional<std::vector<std::uint16_t>>& versions,
                                const std::vector<MacroItem>& macros) {
  // Without macros no file could match, so the folders are not walked and no link is reported.
  if (macros.empty()) return {};
  return MacroRemoval(versions, macros).run();
}

// A macro that moved to another category is stale under its old one: old A/Tools and B/Tools
// against new A/Tools and B/Extra gives B/Tools.
std::vector<MacroItem> stale_macros(const std::vector<MacroItem>& old_macros, const std::vector<MacroItem>& new_macros) {
  std::vector<MacroItem> out;
  for (const auto& m : old_macros) {
    bool kept = std::any_of(new_macros.begin(), new_macros.end(),
                            [&](const MacroItem& n) { return n.name == m.name && n.category == m.category; });
    if (!kept) out.push_back(m);
  }
  return out;
}

}  // namespace tarn
