#pragma once
// Price requests and quotes: a user asks the brands of a project's items for
// prices (one request per brand, made by the backend), requesters and brand
// managers list and read requests, and a brand manager answers a request
// with a quote (draft, then published). The backend keeps everything; the
// commands check their arguments, call it and answer its rows as the fixed
// records below, every key written in order.
#include "accounts/session.hpp"
#include "backend/backend.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct PriceRequest {
  std::string id;
  std::string profile_id;
  std::optional<std::string> project_id;
  std::string brand_id;
  std::string snapshot_project_name;
  std::string status;  // submitted, reviewing, answered, closed
  std::optional<std::string> message;
  std::optional<std::string> manager_response;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> responded_at;

  static constexpr std::string_view record_name = "PriceRequest";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    using R = PriceRequest;
    return std::tuple{field("id", &R::id),
                      field("profile_id", &R::profile_id),
                      field("project_id", &R::project_id),
                      field("brand_id", &R::brand_id),
                      field("snapshot_project_name", &R::snapshot_project_name),
                      field("status", &R::status),
                      field("message", &R::message),
                      field("manager_response", &R::manager_response),
                      field("created_at", &R::created_at),
                      field("updated_at", &R::updated_at),
                      field("responded_at", &R::responded_at)};
  }
};

struct PriceRequestItem {
  std::string id;
  std::string request_id;
  std::optional<std::string> project_item_id;
  std::optional<std::string> product_id;
  std::optional<std::string> variant_id;
  std::string snapshot_sku;
  std::string snapshot_name;
  std::string snapshot_brand;
  std::optional<std::string> snapshot_variant;
  std::int32_t quantity = 0;
  std::optional<std::string> note;
  std::string created_at;

  static constexpr std::string_view record_name = "PriceRequestItem";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    using I = PriceRequestItem;
    return std::tuple{field("id", &I::id),
                      field("request_id", &I::request_id),
                      field("project_item_id", &I::project_item_id),
                      field("product_id", &I::product_id),
                      field("variant_id", &I::variant_id),
                      field("snapshot_sku", &I::snapshot_sku),
                      field("snapshot_name", &I::snapshot_name),
                      field("snapshot_brand", &I::snapshot_brand),
                      field("snapshot_variant", &I::snapshot_variant),
                      field("quantity", &I::quantity),
                      field("note", &I::note),
                      field("created_at", &I::created_at)};
  }
};

// The price of one request item; `unit_price` is decimal text, never a
// JSON number.
struct QuoteLine {
  std::string id;
  std::string unit_price;
  std::optional<std::string> note;

  static constexpr std::string_view record_name = "QuoteLine";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    return std::tuple{field("id", &QuoteLine::id), field("unit_price", &QuoteLine::unit_price),
                      field("note", &QuoteLine::note)};
  }
};

struct PriceQuote {
  std::string request_id;
  std::string currency;
  std::optional<std::string> note;
  bool tax_enabled = false;
  bool tax_included = false;
  double tax_rate = 0;  // percent
  std::optional<std::string> published_at;  // none: a draft
  std::string updated_at;
  std::vector<QuoteLine> lines;

  static constexpr std::string_view record_name = "PriceQuote";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    using record::field;
    using record::field_or_default;
    using Q = PriceQuote;
    return std::tuple{field("request_id", &Q::request_id),
                      field("currency", &Q::currency),
                      field("note", &Q::note),
                      field_or_default("tax_enabled", &Q::tax_enabled),
                      field_or_default("tax_included", &Q::tax_included),
                      field_or_default("tax_rate", &Q::tax_rate),
                      field("published_at", &Q::published_at),
                      field("updated_at", &Q::updated_at),
                      field_or_default("lines", &Q::lines)};
  }
};

// The words every refusal of a quote's save over a newer one holds (the
// editor tells that refusal from others by them).
inline constexpr std::string_view kQuoteChangedWords = "siz açtıktan sonra başka bir oturumda kaydedildi";

// "{label} ({status} {reason}): {body}" plus " [401]" on status 401.
std::string pricing_response_error(std::string_view label, const HttpResponse& response);

// GET price_request_items of the request, oldest first: every item, page
// after page.
Result<std::vector<PriceRequestItem>> fetch_price_request_items(const BackendConfig& config, const Session& session,
                                                               std::string_view request_id);
// GET price_requests with that id; none: "Talep bulunamadı veya erişim yok".
Result<PriceRequest> fetch_price_request(const BackendConfig& config, const Session& session,
                                         std::string_view request_id);
// POST rpc/read_price_quote; none when the request has no quote the user
// may read.
Result<std::optional<PriceQuote>> fetch_price_quote(const BackendConfig& config, const Session& session,
                                                    std::string_view request_id);

// Whether a unit price has the one form every reader prices: 1 to 12
// digits, optionally a point and one or two digits.
bool valid_unit_price(std::string_view text);

// The quote as `price_quote_save` would send it, checked in order after the
// request has been found to be the brand's (currency, quote limits, lines).
// `items`, when given (publishing), must be matched by exactly one line each.
struct QuoteDraft {
  std::string currency;
  std::vector<QuoteLine> lines;
  std::optional<std::string> note;
  bool publish = false;
  bool tax_enabled = false;
  bool tax_included = false;
  double tax_rate = 0;
};
Result<void> check_quote_draft(const QuoteDraft& draft);
// Exactly one line for each item and no line for anything else.
Result<void> check_quote_covers(const std::vector<QuoteLine>& lines, const std::vector<PriceRequestItem>& items);

class Dispatcher;
// price_request_create, price_request_list, price_request_counts, price_request_items,
// price_request_respond, price_quote_get, price_quote_save.
void register_price_request_commands(Dispatcher& dispatcher);

}  // namespace tarn
