#include "admin/sketchup_upload.hpp"

#include "backend/write_keys.hpp"
#include "backend/backend.hpp"
#include "backend/storage.hpp"
#include "core/paths.hpp"
#include "core/unicode_text.hpp"

#include <fmt/format.h>

#include <chrono>

namespace tarn {

namespace fs = std::filesystem;

bool has_skp_extension(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext.empty() || !is_valid_utf8(ext)) return false;
  return ascii_lower(ext) == ".skp";
}

Result<std::uint64_t> checked_model_size(const fs::path& file) {
  std::error_code ec;
  const auto status = fs::status(file, ec);
  if (ec) return fail(fmt::format("Model okunamadı: {}", system_error_text(ec)));
  std::uint64_t size = 0;
  if (fs::is_regular_file(status)) {
    size = static_cast<std::uint64_t>(fs::file_size(file, ec));
    if (ec) return fail(fmt::format("Model okunamadı: {}", system_error_text(ec)));
  }
  if (!fs::is_regular_file(status) || size == 0 || size > kMaxSketchupBytes)
    return fail("Model boyutu 1 B–4 GB arasında olmalı");
  return size;
}

std::string sketchup_object_path(std::string_view slug, std::string_view sku, const std::optional<std::string>& variant_id,
                                 std::string_view version) {
  if (variant_id) return fmt::format("{}/variants/{}/{}_sketchup.skp", slug, *variant_id, version);
  return fmt::format("{}/{}_sketchup_{}.skp", slug, ascii_lower(sku), version);
}

Result<std::uint64_t> upload_sketchup_model(const BackendConfig& config, const Session& session, std::string_view slug,
                                            const std::string& product_id, std::string_view sku, const fs::path& file,
                                            const std::optional<std::string>& variant_id) {
  if (!has_skp_extension(file)) return fail("Yalnızca .skp modeli seçin");
  auto checked = checked_model_size(file);
  if (!checked) return fail(checked.error());
  const std::uint64_t size = *checked;

  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(utc_now().time_since_epoch()).count();
  const std::string version = std::to_string(ms);
  const UploadItem item{file, sketchup_object_path(slug, sku, variant_id, version), "models", size};

  auto multipart = probe_create_upload(config, session.access_token);
  if (!multipart) return fail(multipart.error());
  if (*multipart) {
    if (auto sent = upload_multipart(config, session.access_token, item); !sent) return fail(sent.error());
  } else {
    if (auto fits = check_upload_size_limit({item}); !fits) return fail(fits.error());
    if (auto sent = upload_storage_object(config, session.access_token, item); !sent) return fail(sent.error());
  }

  OJson body = OJson::object();  // keys in ascending order
  body["p_host"] = "sketchup";
  body["p_path"] = item.key;
  body["p_product_id"] = product_id;
  body["p_size_mb"] = static_cast<double>(size) / 1048576.0;
  body["p_variant_id"] = variant_id ? OJson(*variant_id) : OJson(nullptr);
  body["p_version"] = version;
  // Registering sets the product's model for the host: sent again when its
  // answer was lost.
  auto res = send_repeatable(rpc_request(config, session.access_token, "register_host_model", body));
  if (outcome_open(res))
    return fail(outcome_unknown_text("SketchUp modelinin kaydının", "model kaydedilmiş",
                                     "Ürün listesini yenileyerek bakabilirsiniz"));
  if (!res) return fail(fmt::format("SketchUp modeli kaydedilemedi: {}", res.error()));
  if (!res->success()) return fail(format_rest_error("SketchUp modeli kaydedilemedi", res->status, utf8_lossy(res->body)));

  log_info(fmt::format("SketchUp modeli yüklendi: {} · {:.1f} MB", item.key, static_cast<double>(size) / 1048576.0));
  return size;
}

Result<AdminProductRow> find_brand_product(const BackendConfig& config, const Session& session,
                                           const std::string& brand_id, const std::string& product_id) {
  auto rows = admin_fetch_products(config, session.access_token, brand_id);
  if (!rows) return fail(rows.error());
  for (auto& row : *rows)
    if (row.id == product_id) return std::move(row);
  return fail("Ürün seçilen markaya ait değil");
}

}  // namespace tarn
