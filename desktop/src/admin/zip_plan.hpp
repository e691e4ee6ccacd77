#pragma once
// The two pure steps between extracting a product package and uploading it:
// the upload plan (which extracted file goes to which bucket under which
// object path, or why the package is refused) and the static model checks
// stored with the product as its health (validator "static-1").
//
//   auto items = plan_zip_uploads(files, work_dir, slug, form.sku, form.model_renderers(), form.outside_images());
//   ... convert_upload_images ...
//   StaticCheckResult health = run_static_checks(converted.items, form, work_dir);
#include "admin/product_form.hpp"
#include "backend/storage.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

inline constexpr std::size_t kMaxProductImages = 10;
inline constexpr std::uint64_t kLargeModelBytes = 1'073'741'824;  // 1 GiB; exactly 1 GiB passes
inline constexpr std::string_view kStaticValidatorVersion = "static-1";

// The upload items of one package, in upload order: the models, the
// thumbnail, the product images (01, 02 ...), the textures. `files` are the
// extracted files' full paths in extraction order, below `work_dir`;
// `models` maps a ".max" file's path inside the package to its renderer;
// `outside_images`, when given, are the product images instead of the
// package's own. One message when the package cannot be imported.
Result<std::vector<UploadItem>> plan_zip_uploads(const std::vector<std::filesystem::path>& files,
                                                 const std::filesystem::path& work_dir, std::string_view slug,
                                                 std::string_view sku,
                                                 const std::map<std::string, std::string>& models,
                                                 const std::vector<std::string>& outside_images);

struct StaticCheck {
  std::string severity;  // "blocker" or "warning"
  std::string code;
  std::string message;
  bool operator==(const StaticCheck&) const = default;
};

struct StaticCheckResult {
  std::vector<StaticCheck> checks;  // in the order the checks run
  std::string status;               // "healthy", "warning" or "blocked"
  std::int32_t score = 0;           // 100, 75 or 0
  // The keys of the items whose picture did not check (each picture named
  // by one "image_invalid" check), so that no caller decodes them again.
  std::vector<std::string> unreadable_pictures;
};

// Looks at the planned (and converted) files and the form: the model's
// size, the pictures' content, the textures' sizes and names, the polygon
// count and the dimensions. Never fails. Each picture file is judged once,
// also when it is planned twice (the first image is the thumbnail too), and
// a picture that does not read is named once, by its path in the package
// (below `package_root`, the folder it was extracted to), or by its file
// name alone when it came from outside the package (the checks are stored
// on the server; the picture's path is the administrator's own).
StaticCheckResult run_static_checks(const std::vector<UploadItem>& items, const ProductForm& form,
                                    const std::filesystem::path& package_root);
// The same checks with the pictures' content judged by `picture_reads` (the
// bulk scan reads their headers from the package without extracting it).
StaticCheckResult run_static_checks(const std::vector<UploadItem>& items, const ProductForm& form,
                                    const std::filesystem::path& package_root,
                                    const std::function<bool(const UploadItem&)>& picture_reads);
// The checks once the import knows the stored product: a draft form that
// leaves the polygon count out over a stored product that has one keeps
// that count (`polygon_count_kept`), so the product is not without one.
void settle_static_checks(StaticCheckResult& result, bool polygon_count_kept);

// A check as a generic JSON object: "code", "message", "severity".
OJson static_check_json(const StaticCheck& check);
OJson static_checks_json(const std::vector<StaticCheck>& checks);

}  // namespace tarn
