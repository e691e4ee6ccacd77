#include "admin/zip_listing.hpp"

#include "admin/bulk.hpp"
#include "backend/backend.hpp"
#include "core/dispatcher.hpp"

#include <fmt/format.h>

namespace tarn {

Result<std::vector<ZipModelEntry>> list_zip_max_files(const std::filesystem::path& zip_path) {
  auto summary = inspect_product_zip(zip_path);
  if (!summary) {
    // The screen shows the text as it is: an entry that cannot be read
    // (whose reason comes alone) is said to be the ZIP's fault too.
    if (summary.error().starts_with("ZIP ") || summary.error().starts_with("ZIP'")) return fail(summary.error());
    return fail(fmt::format("ZIP okunamadı (bozuk olabilir): {}", summary.error()));
  }
  return std::move(summary->max_files);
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
