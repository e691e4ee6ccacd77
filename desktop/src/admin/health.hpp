#pragma once
// Model health: the 3ds Max health report a validation script writes
// ("TARN_HEALTH_1", then key-tab-value lines), the checks, status and score
// built from it, the renderer comparison, and the commands that import a
// report for a product or a variant, read a product's history of checks and
// approve a warning.
#include "backend/write_keys.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/record.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

inline constexpr std::size_t kMaxHealthReportBytes = 1'048'576;  // 1 MiB, itself allowed
inline constexpr std::size_t kMaxMissingTextures = 100;
inline constexpr int kHealthHistoryLimit = 30;

struct MaxHealthReport {
  std::string sku;
  std::string model_version;
  std::optional<std::string> max_version;
  std::optional<std::string> renderer;
  std::optional<std::uint64_t> object_count;
  std::optional<std::uint64_t> bitmap_count;
  std::vector<std::string> missing_textures;  // the first 100, in file order
  std::optional<std::string> validator_error;
  bool load_failed = false;
};

// Reads a report: the header test first ("Tarn Library sağlık raporu
// değil"), then the size test ("Sağlık raporu çok büyük"), then the keys,
// then "Raporun SKU veya sürümü eksik".
Result<MaxHealthReport> parse_max_health_report(std::string_view text);

// The report file the administrator chose, read without loading more than
// the limit and one byte: a larger file gives its first
// kMaxHealthReportBytes + 1 bytes, enough for the parser's header and size
// tests. "Rapor okunamadı: {}" when it cannot be read or is not UTF-8.
Result<std::string> read_health_report_file(const std::filesystem::path& path);

// The renderer_mismatch warning, if any: `keys` are the renderer ids of the
// product's or variant's models (ascending), `expected` the brand's renderer
// setting, `reported` the report's RENDERER.
std::optional<OJson> check_renderer(const std::vector<std::string>& keys, std::string_view expected,
                                    const std::optional<std::string>& reported);

// The checks of a report, in their fixed order, with the status ("healthy",
// "warning", "blocked") and the score (100, 70, 0).
struct HealthVerdict {
  OJson checks = OJson::array();
  std::string status;
  int score = 0;
};
HealthVerdict health_verdict(const MaxHealthReport& report, const std::vector<std::string>& keys,
                             std::string_view expected);

// A row of the product's health history whose answer was lost, looked for
// among the rows checked since `since_stamp` (made_since_stamp): one whose
// columns named in `wanted` hold those values (a column the row lacks reads
// as null), whose validator is not `not_validator` when one is given, and
// that is none of `there_before` (the same report may be recorded again on
// purpose). The row found, none, or the read's failure text.
Result<std::optional<OJson>> health_check_made_since(const BackendConfig& config, std::string_view access_token,
                                                     const std::string& product_id, const OJson& wanted,
                                                     const std::string& since_stamp, const std::set<std::string>& there_before,
                                                     std::string_view not_validator = {});
// The ids of the rows such a look would take, there before `write`'s first
// send (rows_there_before): read now for a new write.
Result<std::set<std::string>> health_checks_there_before(AppState& state, PendingWrite& write,
                                                         const BackendConfig& config, std::string_view access_token,
                                                         const std::string& product_id, const OJson& wanted,
                                                         std::string_view not_validator = {});

// One stored check of a product's history.
struct HealthCheckRow {
  std::string id;
  std::string status;
  std::int32_t score = 0;
  std::string validator_version;
  std::string model_version;
  std::optional<std::string> max_version;
  std::optional<std::string> renderer_detected;
  OJson checks;
  std::string checked_at;

  static constexpr std::string_view record_name = "HealthCheckRow";
  static constexpr auto fields() {
    using record::field;
    using R = HealthCheckRow;
    return std::tuple{field("id", &R::id),
                      field("status", &R::status),
                      field("score", &R::score),
                      field("validator_version", &R::validator_version),
                      field("model_version", &R::model_version),
                      field("max_version", &R::max_version),
                      field("renderer_detected", &R::renderer_detected),
                      field("checks", &R::checks),
                      field("checked_at", &R::checked_at)};
  }
};

class Dispatcher;
// admin_import_max_health, admin_variant_import_max_health,
// admin_health_history, admin_approve_health_warning,
// admin_variant_approve_health.
void register_health_admin_commands(Dispatcher& dispatcher);

}  // namespace tarn
