#include "brand/price_requests.hpp"

#include "backend/paged_read.hpp"
#include "backend/write_keys.hpp"
#include "brand/brand_admin.hpp"
#include "catalog/catalog.hpp"
#include "catalog/catalog_sync.hpp"
#include "core/bounds.hpp"
#include "core/dispatcher.hpp"
#include "core/unicode_text.hpp"
#include "workspace/workspace.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace tarn {

std::string pricing_response_error(std::string_view label, const HttpResponse& response) {
  return http_error_text(response, label);
}

namespace {

// Sends a request on a new client: the client's own text when it cannot.
Result<HttpResponse> send(const HttpRequest& request) { return request.send_raw(); }

HttpRequest table_get(const SignedIn& who, std::string_view path) {
  return postgrest_request("GET", who.config, who.session.access_token, path);
}

// A 2xx body read as T; other statuses through pricing_response_error.
template <class T>
Result<T> read_reply(std::string_view label, const Result<HttpResponse>& response) {
  if (!response) return fail(response.error());
  if (!response->success()) return fail(pricing_response_error(label, *response));
  auto value = record::decode_text<T>(utf8_lossy(response->body));
  if (!value) return fail(unreadable_answer(label, value.error()));
  return value;
}

// Every row of a table read (its order ending in a unique column), page
// after page, read as T.
template <class T>
Result<std::vector<T>> read_every_row(std::string_view label, const HttpRequest& request) {
  PagedReadOptions options;
  options.label = std::string(label);
  options.refused = [label = std::string(label)](const HttpResponse& r) { return pricing_response_error(label, r); };
  auto rows = read_all_rows(request, options);
  if (!rows) return fail(rows.error());
  auto value = record::decode<std::vector<T>>(*rows);
  if (!value) return fail(unreadable_answer(label, value.error()));
  return value;
}

// The first `most` rows of a table read (its order ending in a unique
// column), page after page: the service answers one read at most its own
// limit of rows, which may be fewer than the list's. Read again from the
// start when its count moves meanwhile (rows would shift between pages).
template <class T>
Result<std::vector<T>> read_first_rows(std::string_view label, const HttpRequest& request, std::size_t most) {
  const HttpRequest counted = with_exact_count(request);
  for (int pass = 0; pass < 3; ++pass) {
    OJson rows = OJson::array();
    std::optional<std::uint64_t> total;
    bool moved = false;
    while (rows.size() < most && (!total || rows.size() < *total)) {
      HttpRequest page = with_query_param(counted, "offset", std::to_string(rows.size()));
      page = with_query_param(std::move(page), "limit", std::to_string(most - rows.size()));
      auto response = send(page);
      if (!response) return fail(response.error());
      if (response->status == 416 && total) {  // rows went away since the count
        moved = true;
        break;
      }
      if (!response->success()) return fail(pricing_response_error(label, *response));
      auto value = response_json_value(*response);
      if (!value) return fail(value.error());
      if (!value->is_array()) return fail(unreadable_answer(label, "JSON dizisi değil"));
      const auto count = counted_total(*response);
      if (total && count && *count != *total) {
        moved = true;
        break;
      }
      if (!total) total = count;
      if (value->empty()) break;
      for (auto& row : *value)
        if (rows.size() < most) rows.push_back(std::move(row));
    }
    if (moved) continue;
    auto decoded = record::decode<std::vector<T>>(rows);
    if (!decoded) return fail(unreadable_answer(label, decoded.error()));
    return decoded;
  }
  return fail(fmt::format("{}: liste okunurken sunucuda değişti; biraz sonra yeniden deneyin", label));
}

template <class T>
OJson encode_all(const std::vector<T>& rows) {
  OJson out = OJson::array();
  for (const T& r : rows) out.push_back(record::encode(r));
  return out;
}

}  // namespace

Result<std::vector<PriceRequestItem>> fetch_price_request_items(const BackendConfig& config, const Session& session,
                                                               std::string_view request_id) {
  // Oldest first; the id after the time keeps the pages of a request whose
  // items share a time apart.
  const std::string path = fmt::format("price_request_items?request_id={}&select=*&order={}",
                                       form_encode(fmt::format("eq.{}", request_id)), form_encode("created_at.asc,id.asc"));
  return read_every_row<PriceRequestItem>("Talep kalemleri alınamadı",
                                          postgrest_request("GET", config, session.access_token, path));
}

Result<PriceRequest> fetch_price_request(const BackendConfig& config, const Session& session,
                                         std::string_view request_id) {
  const std::string path =
      fmt::format("price_requests?id={}&select=*&limit=1", form_encode(fmt::format("eq.{}", request_id)));
  auto rows = read_reply<std::vector<PriceRequest>>(
      "Talep alınamadı", send(postgrest_request("GET", config, session.access_token, path)));
  if (!rows) return fail(rows.error());
  if (rows->empty()) return fail("Talep bulunamadı veya erişim yok");
  return std::move(rows->front());
}

Result<std::optional<PriceQuote>> fetch_price_quote(const BackendConfig& config, const Session& session,
                                                    std::string_view request_id) {
  OJson body = OJson::object();
  body["p_request_id"] = request_id;
  auto response = send(rpc_request(config, session.access_token, "read_price_quote", body));
  // No quote may also come as an empty body (204 No Content).
  if (response && response->success() && trim_whitespace(response->body).empty()) return std::optional<PriceQuote>();
  return read_reply<std::optional<PriceQuote>>("Teklif alınamadı", response);
}

bool valid_unit_price(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view cents = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() || whole.size() > 12 || !digits(whole)) return false;
  if (point == std::string_view::npos) return true;
  return !cents.empty() && cents.size() <= 2 && digits(cents);
}

Result<void> check_quote_draft(const QuoteDraft& d) {
  const bool currency_ok = d.currency.size() == 3 && std::all_of(d.currency.begin(), d.currency.end(), [](char c) {
                             return c >= 'A' && c <= 'Z';
                           });
  if (!currency_ok) return fail("Üç harfli para birimi seçin");
  const double hundredths = d.tax_rate * 100;
  const bool rate_ok = std::isfinite(d.tax_rate) && d.tax_rate >= 0 && d.tax_rate <= 100 &&
                       std::fabs(hundredths - std::round(hundredths)) <= 0.000001;
  if (!rate_ok) return fail("Vergi oranı 0 ile 100 arasında, en fazla iki ondalıklı olmalı");
  if (d.lines.size() > 200 || (d.note && code_point_count(*d.note) > 5000)) return fail("Teklif çok uzun");
  for (const QuoteLine& line : d.lines) {
    if (line.note && code_point_count(*line.note) > 2000) return fail("Kalem notu en fazla 2000 karakter olabilir");
    // Only the form the editor writes: a price every reader (the requester's
    // window, both PDFs) can turn into whole cents.
    if (!valid_unit_price(line.unit_price)) return fail("Birim fiyat geçersiz");
    if (!unit_price_within_bound(line.unit_price)) return fail(unit_price_range_text());
  }
  std::set<std::string_view> ids;
  for (const QuoteLine& line : d.lines)
    if (!ids.insert(line.id).second) return fail("Teklif kalemleri eksik");
  return {};
}

Result<void> check_quote_covers(const std::vector<QuoteLine>& lines, const std::vector<PriceRequestItem>& items) {
  if (lines.size() != items.size()) return fail("Teklif kalemleri eksik");
  std::set<std::string_view> wanted;
  for (const PriceRequestItem& item : items) wanted.insert(item.id);
  for (const QuoteLine& line : lines)
    if (wanted.erase(line.id) != 1) return fail("Teklif kalemleri eksik");
  return {};
}

namespace {

// What a price request whose answer was lost made, read back: `made` the
// requests found (one per brand of the chosen items), `none` when nothing
// was made, `unclear` when what is there cannot be told from the read.
struct MadeRequests {
  enum class Found { made, none, unclear } found = Found::none;
  std::vector<PriceRequest> requests;
};

// The user's own requests for the project with this message made since the
// stamp (by the service's clock), newest first.
Result<std::vector<PriceRequest>> requests_like(const SignedIn& who, const std::string& project,
                                                const std::optional<std::string>& message, const std::string& since) {
  const std::string path = fmt::format(
      "price_requests?select=*&profile_id={}&project_id={}&created_at={}&order={}",
      form_encode("eq." + who.session.user_id), form_encode("eq." + project), form_encode("gte." + since),
      form_encode("created_at.desc,id.desc"));
  auto rows = read_every_row<PriceRequest>("Fiyat talepleri alınamadı", table_get(who, path));
  if (!rows) return fail(rows.error());
  std::erase_if(*rows, [&](const PriceRequest& r) { return r.message != message; });
  return rows;
}

// The service keys a request only by its own id, so a create whose answer
// was lost is found among the user's own requests for the project made since
// its first send began, by the service's clock, that were not there before
// it: the same message, and items that are the chosen ones. The create makes
// one request per brand in one go, so a brand's newest such request is
// taken, and together they must hold all the chosen items. Failed when it
// cannot be read now.
Result<MadeRequests> requests_made_since(AppState& state, const SignedIn& who, const std::string& project,
                                         const std::vector<std::string>& item_ids,
                                         const std::optional<std::string>& message, const PendingWrite& write) {
  auto since = requests_like(who, project, message, made_since_stamp(state, write));
  if (!since) return fail(since.error());
  std::vector<PriceRequest> candidates;
  for (auto& r : *since)
    if (!write.existed_before(r.id)) candidates.push_back(std::move(r));
  MadeRequests out;
  if (candidates.empty()) return out;

  std::string ids;
  for (const auto& r : candidates) ids += (ids.empty() ? "" : ",") + r.id;
  const std::string items_path =
      fmt::format("price_request_items?select=request_id,project_item_id&request_id={}&order={}",
                  form_encode("in.(" + ids + ")"), form_encode("request_id.asc,id.asc"));
  PagedReadOptions whole;
  whole.label = "Talep kalemleri alınamadı";
  whole.refused = [](const HttpResponse& r) { return pricing_response_error("Talep kalemleri alınamadı", r); };
  auto rows = read_all_rows(table_get(who, items_path), whole);
  if (!rows) return fail(rows.error());
  std::map<std::string, std::set<std::string>> items_of;
  for (const auto& row : *rows) {
    if (!row.is_object()) continue;
    const auto request = row.find("request_id");
    const auto item = row.find("project_item_id");
    if (request == row.end() || !request->is_string()) continue;
    items_of[request->get<std::string>()].insert(item != row.end() && item->is_string()
                                                     ? ascii_lower(item->get<std::string>())
                                                     : std::string());
  }
  std::set<std::string> chosen;
  for (const auto& id : item_ids) chosen.insert(ascii_lower(id));
  // Newest first: a brand's first request whose items are all chosen ones.
  std::set<std::string> brands, covered;
  std::vector<PriceRequest> picked;
  for (auto& r : candidates) {
    const auto& of = items_of[r.id];
    const bool within = !of.empty() && std::all_of(of.begin(), of.end(), [&](const auto& i) { return chosen.contains(i); });
    if (!within || !brands.insert(r.brand_id).second) continue;
    covered.insert(of.begin(), of.end());
    picked.push_back(std::move(r));
  }
  if (picked.empty()) return out;
  if (covered != chosen) {
    out.found = MadeRequests::Found::unclear;
    return out;
  }
  // In the order the create answers them: by the first chosen item of each.
  auto first_item = [&](const PriceRequest& r) {
    const auto& of = items_of[r.id];
    for (std::size_t i = 0; i < item_ids.size(); ++i)
      if (of.contains(ascii_lower(item_ids[i]))) return i;
    return item_ids.size();
  };
  std::stable_sort(picked.begin(), picked.end(),
                   [&](const PriceRequest& a, const PriceRequest& b) { return first_item(a) < first_item(b); });
  out.found = MadeRequests::Found::made;
  out.requests = std::move(picked);
  return out;
}

CommandResult request_create(AppState& state, const Args& args) {
  const std::string project = args.text("projectId");
  const std::vector<std::string> items = args.texts("itemIds");
  const auto message = args.opt_text("message");
  auto who = require_signed_in(state);
  if (!who) return fail(who.error());
  if (items.empty() || items.size() > 200) return fail("1–200 proje kalemi seçin");
  if (message && code_point_count(*message) > 2000) return fail("Talep mesajı en fazla 2000 karakter olabilir");
  OJson body = OJson::object();
  body["p_project_id"] = project;
  body["p_item_ids"] = items;
  body["p_message"] = message ? OJson(*message) : OJson(nullptr);
  const std::string unknown = outcome_unknown_text("Fiyat talebinin", "talepler markalara ulaşmış",
                                                   "“Fiyat talepleri” listesinden bakabilirsiniz");
  // A create whose answer was lost is kept as pending with the time its
  // first send began, also for the user's next press of the same form: what
  // it made is read back before anything is sent again.
  auto pending = begin_pending_write(state, who->session.user_id, "price_request_create", body);
  if (!pending) return fail(pending.error());
  // The same request made just before (on purpose, or from another window)
  // is never taken for this one.
  auto noted = note_rows_before(state, *pending, [&](const std::string& since) -> Result<std::vector<std::string>> {
    auto like = requests_like(*who, project, message, since);
    if (!like) return fail(like.error());
    std::vector<std::string> ids;
    for (const auto& r : *like) ids.push_back(r.id);
    return ids;
  });
  if (!noted) return fail(noted.error());
  auto look = [&]() -> FoundWrite {
    auto made = requests_made_since(state, *who, project, items, message, *pending);
    if (!made) return fail(made.error());
    if (made->found == MadeRequests::Found::unclear)
      return fail("bulunan talepler seçilen kalemlerin hepsini tutmuyor");
    if (made->found == MadeRequests::Found::none) return std::optional<OJson>();
    return std::optional<OJson>(encode_all(made->requests));
  };
  auto sent = send_create_settled(
      state, *pending, rpc_request(who->config, who->session.access_token, "create_price_requests", body), look,
      "fiyat talebi");
  if (sent.unknown()) return fail(unknown);
  if (sent.found) return std::move(*sent.found);
  auto rows = read_reply<std::vector<PriceRequest>>("Fiyat talebi oluşturulamadı", *sent.answer);
  if (!rows) return fail(rows.error());
  return encode_all(*rows);
}

// The most requests a list holds (the newest).
constexpr std::size_t kRequestListRows = 200;

// The caller and the filter of a request list: a brand's requests for its
// manager (`managerBrand`), else the user's own.
struct RequestListScope {
  SignedIn who;
  std::string filter;
};
Result<RequestListScope> request_list_scope(AppState& state, const Args& args) {
  const auto slug = args.opt_text("managerBrand");
  std::optional<std::string> brand_id;
  if (slug) {
    if (auto allowed = require_brand_manager(state, *slug); !allowed) return fail(allowed.error());
    auto id = brand_id_by_slug(state, *slug);
    if (!id) return fail(id.error());
    brand_id = std::move(*id);
  }
  auto who = require_signed_in(state);
  if (!who) return fail(who.error());
  std::string filter = brand_id ? fmt::format("brand_id={}", form_encode("eq." + *brand_id))
                                : fmt::format("profile_id={}", form_encode("eq." + who->session.user_id));
  return RequestListScope{std::move(*who), std::move(filter)};
}

CommandResult request_list(AppState& state, const Args& args) {
  auto scope = request_list_scope(state, args);
  if (!scope) return fail(scope.error());
  const auto& [who_, filter] = *scope;
  const SignedIn* who = &who_;
  // The newest 200 (the list's own bound), read past the service's row
  // limit; the id after the time keeps the pages apart. How many the list
  // leaves out is price_request_counts'.
  const std::string path =
      fmt::format("price_requests?select=*&order={}&{}", form_encode("created_at.desc,id.desc"), filter);
  auto rows = read_first_rows<PriceRequest>("Fiyat talepleri alınamadı", table_get(*who, path), kRequestListRows);
  if (!rows) return fail(rows.error());
  return encode_all(*rows);
}

// How many requests the list of `price_request_list` is cut from, and how
// many of them wait for the brand (`submitted` or `reviewing`): the
// service's own counts, over every request and not the newest 200 alone.
CommandResult request_counts(AppState& state, const Args& args) {
  auto scope = request_list_scope(state, args);
  if (!scope) return fail(scope.error());
  const auto& [who_, filter] = *scope;
  const SignedIn* who = &who_;
  auto count = [&](const std::string& more) -> Result<std::uint64_t> {
    const std::string path = fmt::format("price_requests?select=id&{}{}&limit=1", filter, more);
    auto response = send(with_exact_count(table_get(*who, path)));
    if (!response) return fail(response.error());
    if (!response->success()) return fail(pricing_response_error("Fiyat talebi sayısı alınamadı", *response));
    auto total = counted_total(*response);
    if (!total) return fail(unreadable_answer("Fiyat talebi sayısı alınamadı", "sayı yok"));
    return *total;
  };
  auto total = count("");
  if (!total) return fail(total.error());
  auto waiting = count("&status=" + form_encode("in.(submitted,reviewing)"));
  if (!waiting) return fail(waiting.error());
  OJson reply = OJson::object();
  reply["total"] = *total;
  reply["open"] = *waiting;
  return reply;
}

CommandResult request_items(AppState& state, const Args& args) {
  const std::string request = args.text("requestId");
  auto who = require_signed_in(state);
  if (!who) return fail(who.error());
  auto items = fetch_price_request_items(who->config, who->session, request);
  if (!items) return fail(items.error());
  return encode_all(*items);
}

CommandResult request_respond(AppState& state, const Args& args) {
  const std::string request = args.text("requestId");
  const std::string status = args.text("status");
  const auto response = args.opt_text("response");
  if (auto allowed = require_brand_manager_role(state); !allowed) return fail(allowed.error());
  auto who = require_signed_in(state);
  if (!who) return fail(who.error());
  if (status != "reviewing" && status != "answered" && status != "closed") return fail("Talep durumu geçersiz");
  if (response && code_point_count(*response) > 5000) return fail("Yanıt en fazla 5000 karakter olabilir");
  OJson body = OJson::object();
  body["p_request_id"] = request;
  body["p_status"] = status;
  body["p_response"] = response ? OJson(*response) : OJson(nullptr);
  // It sets the request's status and answer: sent again when its answer was
  // lost.
  auto sent = send_repeatable(rpc_request(who->config, who->session.access_token, "respond_price_request", body));
  if (outcome_open(sent))
    return fail(outcome_unknown_text("Talep yanıtının", "yanıt kaydedilmiş",
                                     "Talepler listesini yenileyerek bakabilirsiniz"));
  auto row = read_reply<PriceRequest>("Talep yanıtlanamadı", std::move(sent));
  if (!row) return fail(row.error());
  return record::encode(*row);
}

CommandResult quote_get(AppState& state, const Args& args) {
  const std::string request = args.text("requestId");
  auto who = require_signed_in(state);
  if (!who) return fail(who.error());
  auto quote = fetch_price_quote(who->config, who->session, request);
  if (!quote) return fail(quote.error());
  if (!*quote) return nullptr;
  return record::encode(**quote);
}

// Whether the quote stored for the request is the draft as it was sent: the
// same currency, note, tax and lines, published when the draft was to be.
bool quote_is_draft(const PriceQuote& quote, const QuoteDraft& draft) {
  auto same_lines = [&] {
    if (quote.lines.size() != draft.lines.size()) return false;
    for (std::size_t i = 0; i < quote.lines.size(); ++i)
      if (record::encode(quote.lines[i]) != record::encode(draft.lines[i])) return false;
    return true;
  };
  return quote.currency == draft.currency && quote.note == draft.note && quote.tax_enabled == draft.tax_enabled &&
         quote.tax_included == draft.tax_included && quote.tax_rate == draft.tax_rate &&
         quote.published_at.has_value() == draft.publish && same_lines();
}

// The request as it stands, when its stored quote is the draft; none when
// it is not, or when that cannot be read now.
std::optional<PriceRequest> saved_as_sent(const BackendConfig& config, const Session& session,
                                          std::string_view request_id, const QuoteDraft& draft) {
  auto quote = fetch_price_quote(config, session, request_id);
  if (!quote || !*quote || !quote_is_draft(**quote, draft)) return std::nullopt;
  auto request = fetch_price_request(config, session, request_id);
  if (!request) return std::nullopt;
  log_info(fmt::format("teklif zaten gönderildiği gibi kayıtlı: {}", request_id));
  return std::move(*request);
}

// The stamp of a stored quote as the editor names what it saw: the empty
// text for none.
std::string quote_stamp(const std::optional<PriceQuote>& quote) { return quote ? quote->updated_at : std::string(); }

// The words of a save not applied over a quote that changed since its
// editor read it, with what the quote now is as far as it tells (nothing
// in it says who saved it). `lead` says what became of the save.
std::string quote_changed_text(std::string_view lead, const std::optional<PriceQuote>& now) {
  if (!now) return fmt::format("{}: bu teklif {}; teklif artık sunucuda yok.", lead, kQuoteChangedWords);
  return fmt::format("{}: bu teklif {} (şimdi {}, {}, {} kalem fiyatlı). Güncel teklifi yükleyip yeniden kaydedin.",
                     lead, kQuoteChangedWords, now->published_at ? "yayımlanmış" : "taslak", now->currency,
                     now->lines.size());
}

CommandResult quote_save(AppState& state, const Args& args) {
  const std::string slug = args.text("brand");
  const std::string request_id = args.text("requestId");
  auto lines = args.decode<std::vector<QuoteLine>>("lines");
  if (!lines) return fail(lines.error());
  QuoteDraft draft{args.text("currency"),         std::move(*lines),          args.opt_text("note"),
                   args.boolean("publish"),       args.boolean("taxEnabled"), args.boolean("taxIncluded"),
                   args.number("taxRate")};
  // The stamp of the quote the editor showed when it was opened ("": none).
  const auto seen = args.opt_text("seenUpdatedAt");
  if (auto allowed = require_brand_manager(state, slug); !allowed) return fail(allowed.error());
  auto brand_id = brand_id_by_slug(state, slug);
  if (!brand_id) return fail(brand_id.error());
  auto who = require_signed_in(state);
  if (!who) return fail(who.error());
  auto request = fetch_price_request(who->config, who->session, request_id);
  if (!request) return fail(request.error());
  if (request->brand_id != *brand_id) return fail("Talep seçilen markaya ait değil");
  if (auto checked = check_quote_draft(draft); !checked) return fail(checked.error());
  if (draft.publish) {
    // A published quote must price every item once: the requester's totals
    // and both PDFs are computed from exactly these lines.
    auto items = fetch_price_request_items(who->config, who->session, request_id);
    if (!items) return fail(items.error());
    if (auto covered = check_quote_covers(draft.lines, *items); !covered) return fail(covered.error());
  }
  // The procedure stores whatever it is sent, over any quote: the quote is
  // read again just before, and a save from an editor that showed another
  // quote than the one stored now is never sent over it. Only another save
  // that reaches the server between this read and the save below (about
  // one round trip) is not seen.
  auto stored = fetch_price_quote(who->config, who->session, request_id);
  if (!stored) return fail(stored.error());
  if (seen && quote_stamp(*stored) != *seen) {
    // The same quote stored already is this save done (a second press
    // after a lost answer, the editor not read again since).
    if (*stored && quote_is_draft(**stored, draft)) {
      auto now = fetch_price_request(who->config, who->session, request_id);
      if (!now) return fail(now.error());
      return record::encode(*now);
    }
    log_info(fmt::format("teklif başka bir oturumda değişmiş, kaydedilmedi: {}", request_id));
    return fail(quote_changed_text("Teklif kaydedilmedi", *stored));
  }
  OJson body = OJson::object();
  body["p_request_id"] = request_id;
  body["p_currency"] = draft.currency;
  body["p_lines"] = encode_all(draft.lines);
  body["p_note"] = draft.note ? OJson(*draft.note) : OJson(nullptr);
  body["p_publish"] = draft.publish;
  body["p_tax_enabled"] = draft.tax_enabled;
  body["p_tax_included"] = draft.tax_included;
  body["p_tax_rate"] = draft.tax_rate;
  const HttpRequest save = rpc_request(who->config, who->session.access_token, "save_price_quote", body);
  // A save whose answer was lost is settled by reading the quote back: the
  // quote as sent is the save done; the quote as it was before is a save
  // not done, sent once more; another quote is someone else's save, never
  // overwritten by a second send.
  auto sent = send(save);
  for (int sends = 1; outcome_open(sent); ++sends) {
    auto back = fetch_price_quote(who->config, who->session, request_id);
    if (back && *back && quote_is_draft(**back, draft)) {
      if (auto now = fetch_price_request(who->config, who->session, request_id)) {
        log_info(fmt::format("teklif gönderildiği gibi kayıtlı: {}", request_id));
        return record::encode(*now);
      }
    } else if (back && quote_stamp(*back) != quote_stamp(*stored)) {
      return fail(quote_changed_text("Kaydınız sunucudaki teklifte yok", *back));
    } else if (back && sends < 2) {
      sent = send(save);
      continue;
    }
    return fail(outcome_unknown_text("Teklifin kaydının", "teklif kaydedilmiş", "Talebi yeniden açarak bakabilirsiniz"));
  }
  // A refusal of a save whose quote is stored as sent already (published
  // by a first press whose answer was lost) is that save done.
  if (sent && !sent->success() && sent->status < 500)
    if (auto saved = saved_as_sent(who->config, who->session, request_id, draft)) return record::encode(*saved);
  auto row = read_reply<PriceRequest>("Teklif kaydedilemedi", sent);
  if (!row) return fail(row.error());
  return record::encode(*row);
}

}  // namespace

void register_price_request_commands(Dispatcher& d) {
  d.attach("price_request_create", [](CallContext& ctx, const Args& args) { return request_create(ctx.state, args); });
  d.attach("price_request_list", [](CallContext& ctx, const Args& args) { return request_list(ctx.state, args); });
  d.attach("price_request_counts", [](CallContext& ctx, const Args& args) { return request_counts(ctx.state, args); });
  d.attach("price_request_items", [](CallContext& ctx, const Args& args) { return request_items(ctx.state, args); });
  d.attach("price_request_respond",
           [](CallContext& ctx, const Args& args) { return request_respond(ctx.state, args); });
  d.attach("price_quote_get", [](CallContext& ctx, const Args& args) { return quote_get(ctx.state, args); });
  d.attach("price_quote_save", [](CallContext& ctx, const Args& args) { return quote_save(ctx.state, args); });
}

}  // namespace tarn
