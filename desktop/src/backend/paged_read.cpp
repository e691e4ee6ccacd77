#include "backend/paged_read.hpp"

#include "backend/network_failure.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <vector>

namespace tarn {

std::optional<std::uint64_t> content_range_total(std::string_view value) {
  for (char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  if (auto slash = value.rfind('/'); slash != std::string_view::npos) value.remove_prefix(slash + 1);
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t total = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), total);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;  // beyond 64 bits
  return total;
}

std::optional<std::uint64_t> counted_total(const HttpResponse& response) {
  auto range = response.header("content-range");
  return range ? content_range_total(*range) : std::nullopt;
}

HttpRequest with_query_param(HttpRequest request, std::string_view name, std::string_view value) {
  const auto fragment = request.url.find('#');
  std::string tail;
  if (fragment != std::string::npos) {
    tail = request.url.substr(fragment);
    request.url.erase(fragment);
  }
  request.url += request.url.find('?') == std::string::npos ? '?' : '&';
  request.url += name;
  request.url += '=';
  request.url += value;
  request.url += tail;
  return request;
}

HttpRequest with_exact_count(HttpRequest request) {
  for (auto& [name, value] : request.headers) {
    if (name.size() != 6) continue;
    std::string lower;
    for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower != "prefer") continue;
    if (value.find("count=") == std::string::npos) value += value.empty() ? "count=exact" : ", count=exact";
    return request;
  }
  return with_header(std::move(request), "Prefer", "count=exact");
}

namespace {

// The rows of one page read after the first, or none when the list moved
// (an offset past its end, another count, a page of another length).
using LaterPage = std::optional<OJson>;

// The pages after the first `out.rows`, `pages_at_once` side by side. Each
// asks for `page_length` rows (no more than the first page brought, so no
// more than the service gives at once) beginning with the last row of the
// page before it, so that each brings `page_length - 1` new rows and a list
// that moved between two pages shows at their edge. None: the list moved
// while it was read (another count, a page of another length, another row at
// an edge).
Result<std::optional<PagedRows>> read_rest_side_by_side(const HttpRequest& counted, const PagedReadOptions& options,
                                                        PagedRows out, std::uint64_t total,
                                                        std::uint64_t page_length) {
  const std::uint64_t step = page_length - 1;
  auto read_page = [&](std::uint64_t at) -> Result<LaterPage> {
    auto response = with_query_param(with_query_param(counted, "offset", std::to_string(at - 1)), "limit",
                                     std::to_string(page_length))
                        .send();
    if (!response) return fail(response.error());
    if (response->status == 416) return LaterPage{};
    if (!response->success()) return fail(options.refused(*response));
    auto rows = options.parse ? options.parse(*response) : response_json_value(*response);
    if (!rows) return fail(rows.error());
    if (!rows->is_array()) return fail(unreadable_answer(options.label, "JSON dizisi değil"));
    const auto count = counted_total(*response);
    if ((count && *count != total) || rows->size() != std::min(step, total - at) + 1) return LaterPage{};
    return LaterPage{std::move(*rows)};
  };
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t at = out.rows.size(); at < total; at += step) offsets.push_back(at);
  for (std::size_t first = 0; first < offsets.size(); first += options.pages_at_once) {
    const std::size_t n = std::min(options.pages_at_once, offsets.size() - first);
    std::vector<std::future<Result<LaterPage>>> pending;
    for (std::size_t k = 1; k < n; ++k) pending.push_back(std::async(std::launch::async, read_page, offsets[first + k]));
    std::vector<Result<LaterPage>> pages;
    pages.push_back(read_page(offsets[first]));
    for (auto& p : pending) pages.push_back(p.get());
    for (const auto& page : pages)
      if (!page) return fail(page.error());
    for (auto& page : pages) {
      if (!*page || (*page)->front() != out.rows.back()) return std::optional<PagedRows>{};
      for (auto row = std::next((*page)->begin()); row != (*page)->end(); ++row) out.rows.push_back(std::move(*row));
    }
  }
  if (out.rows.size() != total) return std::optional<PagedRows>{};
  out.total = total;
  return std::optional<PagedRows>{std::move(out)};
}

// One pass over the list. None: its count moved while it was read.
Result<std::optional<PagedRows>> read_pass(const HttpRequest& counted, const PagedReadOptions& options) {
  PagedRows out;
  std::optional<std::uint64_t> total;
  for (;;) {
    // Each page after the first begins with the last row already held: if
    // that row is no longer there, rows came or went before it (the count
    // alone misses one leaving while another arrives), and a row may have
    // slipped between the pages.
    const bool overlap = !out.rows.empty();
    const std::size_t offset = overlap ? out.rows.size() - 1 : 0;
    HttpRequest page = with_query_param(counted, "offset", std::to_string(offset));
    if (options.page_size)
      page = with_query_param(std::move(page), "limit", std::to_string(*options.page_size + (overlap ? 1 : 0)));
    auto response = page.send();
    if (!response) return fail(response.error());
    // An offset past the end: rows went away since the count was taken.
    if (response->status == 416 && total) return std::optional<PagedRows>{};
    if (!response->success()) return fail(options.refused(*response));
    auto rows = options.parse ? options.parse(*response) : response_json_value(*response);
    if (!rows) return fail(rows.error());
    if (!rows->is_array()) return fail(unreadable_answer(options.label, "JSON dizisi değil"));
    const auto count = counted_total(*response);
    if (total && count && *count != *total) return std::optional<PagedRows>{};
    if (!total) total = count;
    if (overlap) {
      if (rows->empty() || rows->front() != out.rows.back()) return std::optional<PagedRows>{};
      rows->erase(rows->begin());
    }
    if (total && *total > options.max_rows)
      return fail(options.beyond ? options.beyond(*total)
                                 : fmt::format("{}: sunucu {} satır bildirdi; en fazla {} satır okunabiliyor",
                                               options.label, *total, options.max_rows));
    for (auto& row : *rows) out.rows.push_back(std::move(row));
    if (out.rows.size() > options.max_rows)
      return fail(fmt::format("{}: en fazla {} satır okunabiliyor", options.label, options.max_rows));
    // Without a count (a service that sends none), an empty page ends it.
    if (rows->empty()) {
      if (total && out.rows.size() < *total) return std::optional<PagedRows>{};
      break;
    }
    if (total && out.rows.size() >= *total) {
      if (out.rows.size() > *total) return std::optional<PagedRows>{};
      break;
    }
    // The first page gave the count and the page's length: the rest side by side.
    if (options.pages_at_once > 1 && total && out.rows.size() == rows->size() && rows->size() >= 2)
      return read_rest_side_by_side(counted, options, std::move(out), *total, rows->size());
  }
  out.total = total.value_or(out.rows.size());
  return std::optional<PagedRows>{std::move(out)};
}

}  // namespace

Result<PagedRows> read_every_page(const HttpRequest& request, const PagedReadOptions& options) {
  const HttpRequest counted = with_exact_count(request);
  constexpr int kPasses = 3;
  for (int pass = 0; pass < kPasses; ++pass) {
    auto rows = read_pass(counted, options);
    if (!rows) return fail(rows.error());
    if (*rows) return std::move(**rows);
  }
  return fail(fmt::format("{}: liste okunurken sunucuda değişti; biraz sonra yeniden deneyin", options.label));
}

Result<OJson> read_all_rows(const HttpRequest& request, const PagedReadOptions& options) {
  auto read = read_every_page(request, options);
  if (!read) return fail(read.error());
  return std::move(read->rows);
}

}  // namespace tarn
