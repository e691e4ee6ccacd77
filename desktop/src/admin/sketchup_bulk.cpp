#include "admin/sketchup_bulk.hpp"

#include "accounts/session.hpp"
#include "admin/admin.hpp"
#include "admin/bulk.hpp"
#include "admin/sketchup_upload.hpp"
#include "backend/backend.hpp"
#include "catalog/catalog.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/unicode_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

namespace tarn {

namespace fs = std::filesystem;

Result<std::vector<fs::path>> list_skp_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(fmt::format("Klasör okunamadı: {}", system_error_text(ec)));
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code c;
    if (it->path().filename().string().starts_with('.') || !it->is_regular_file(c)) continue;
    if (has_skp_extension(it->path())) out.push_back(it->path());
  }
  std::ranges::sort(out);
  return out;
}

std::string sku_from_skp_stem(std::string_view stem) {
  std::string sku = ascii_upper(trim_whitespace(stem));
  for (std::string_view suffix : {"_SKETCHUP", "-SKETCHUP", "_SKP", "-SKP"})
    if (sku.ends_with(suffix)) {
      sku.resize(sku.size() - suffix.size());
      break;
    }
  return sku;
}

namespace {

void send_progress(CallContext& ctx, std::size_t done, std::size_t total, const std::string& file) {
  if (!ctx.handle) return;
  OJson p = OJson::object();
  p["done"] = done;
  p["total"] = total;
  p["file"] = file;
  (void)emit_event(*ctx.handle, kSketchupBulkProgressEvent, p);
}

OJson bulk_row(const std::string& file, const std::string& sku, std::string_view status, const std::optional<std::string>& error) {
  OJson row = OJson::object();
  row["file"] = file;
  row["sku"] = sku;
  row["status"] = status;
  row["error"] = error ? OJson(*error) : OJson(nullptr);
  return row;
}

}  // namespace

void register_sketchup_bulk_commands(Dispatcher& d) {
  d.attach("admin_sketchup_bulk", [](CallContext& ctx, const Args& args) -> CommandResult {
    if (auto admin = require_admin(ctx.state); !admin) return fail(admin.error());
    const std::string slug = args.text("brand");
    auto brand_id = brand_id_by_slug(ctx.state, slug);
    if (!brand_id) return fail(brand_id.error());
    auto config = require_backend_config(ctx.state);
    if (!config) return fail(config.error());
    auto session = ensure_fresh_session(ctx.state);
    if (!session) return fail(session.error());

    auto files = ctx.runtime.run_blocking([&] { return list_skp_files(args.text("folder")); });
    if (!files) return fail(files.error());
    if (files->empty()) return fail("Klasörde .skp dosyası yok");

    auto rows = admin_fetch_products(*config, session->access_token, *brand_id);
    if (!rows) return fail(rows.error());
    std::map<std::string, const AdminProductRow*> by_sku;
    for (const auto& row : *rows) by_sku[ascii_upper(row.sku)] = &row;

    std::set<std::string> taken;
    OJson out = OJson::array();
    const std::size_t n = files->size();
    for (std::size_t i = 0; i < n; ++i) {
      const fs::path& path = (*files)[i];
      const std::string file = lossy_utf8(path.filename().string());
      const std::string sku = sku_from_skp_stem(lossy_utf8(path.stem().string()));
      send_progress(ctx, i, n, file);
      auto it = by_sku.find(sku);
      if (it == by_sku.end()) {
        out.push_back(bulk_row(file, sku, "unmatched", "Bu SKU markada yok"));
        continue;
      }
      if (!taken.insert(sku).second) {
        out.push_back(bulk_row(file, sku, "failed", "Aynı SKU için ikinci dosya"));
        continue;
      }
      const AdminProductRow& product = *it->second;
      auto sent = upload_sketchup_model(*config, *session, slug, product.id, product.sku, path, std::nullopt);
      out.push_back(sent ? bulk_row(file, sku, "uploaded", std::nullopt) : bulk_row(file, sku, "failed", sent.error()));
    }
    send_progress(ctx, n, n, "");
    return out;
  });
}

}  // namespace tarn
