#include "admin/zip_listing.hpp"

#include "admin/product_form.hpp"
#include "backend/backend.hpp"
#include "core/dispatcher.hpp"
#include "core/unicode_text.hpp"
#include "plugins/zip_archive.hpp"

namespace tarn {

Result<std::vector<ZipModelEntry>> list_zip_max_files(const std::filesystem::path& zip_path) {
  auto archive = ZipArchive::open(zip_path);
  if (!archive) return fail(archive.error());
  std::vector<ZipModelEntry> out;
  const std::uint64_t count = archive->entry_count();
  for (std::uint64_t i = 0; i < count; ++i) {
    // Opening reads the entry's local header only; nothing is decompressed.
    auto entry = archive->open_entry(i);
    if (!entry) return fail(entry.error());
    if (entry->is_folder()) continue;
    auto name = enclosed_entry_name(entry->name());
    if (!name) continue;
    const std::string file = lossy_utf8(*name);
    const auto slash = file.rfind('/');
    const std::string last = slash == std::string::npos ? file : file.substr(slash + 1);
    if (last.empty() || last.front() == '.') continue;
    if (file.starts_with("__MACOSX/")) continue;
    if (!ascii_lower(file).ends_with(".max")) continue;
    out.push_back({file, entry->size(), renderer_from_file_name(last)});
  }
  return out;
}

OJson zip_model_entries_json(const std::vector<ZipModelEntry>& entries) {
  OJson a = OJson::array();
  for (const auto& e : entries) {
    OJson o = OJson::object();
    o["file"] = e.file;
    o["size"] = e.size;
    o["suggested"] = e.suggested ? OJson(*e.suggested) : OJson(nullptr);
    a.push_back(std::move(o));
  }
  return a;
}

void register_zip_listing_commands(Dispatcher& d) {
  d.attach("admin_zip_max_files", [](CallContext& ctx, const Args& args) -> CommandResult {
    if (auto admin = require_admin(ctx.state); !admin) return fail(admin.error());
    const std::filesystem::path path(args.text("zipPath"));
    auto entries = ctx.runtime.run_blocking([&] { return list_zip_max_files(path); });
    if (!entries) return fail(entries.error());
    return zip_model_entries_json(*entries);
  });
}

}  // namespace tarn
