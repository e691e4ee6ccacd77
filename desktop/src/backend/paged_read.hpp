// Reading a whole list from the hosted service, past its row limit.
//
// The service answers at most a fixed number of rows to one read (1,000
// unless its owner set another figure), for a table read and for a
// procedure that returns a set alike. A list read that takes the first
// answer for the whole silently loses the rest, so every list read goes
// through here: it asks page after page (`offset`, with the service's exact
// count) until it holds as many rows as the service counts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend.hpp"
#include "core/json.hpp"

namespace tarn {

struct PagedReadOptions {
  // How a refused page is told (the caller's own error text for its read).
  std::function<std::string(const HttpResponse&)> refused;
  // What the list is called in the texts of an unreadable answer.
  std::string label;
  // The most rows taken in all: a list beyond this is refused, never cut.
  std::uint64_t max_rows = 500'000;
  // How a list the service counts beyond `max_rows` is refused (given the
  // count). Unset: a text of the list's label and the two figures.
  std::function<std::string(std::uint64_t)> beyond = nullptr;
  // Pages asked of the service at once: none when unset (the service's own
  // limit decides), else `limit` (a caller that wants smaller pages).
  std::optional<std::uint64_t> page_size = std::nullopt;
  // Pages asked side by side once the first page has given the service's
  // count (each no longer than the first, each checked against that count
  // and against the row at its edge); 1: one after another.
  std::size_t pages_at_once = 1;
  // How a page's body is read, when the caller reads it its own way (a
  // stricter reader, or one that refuses a page of rows it cannot take as
  // soon as that page comes): the page's rows as a JSON array, or why not.
  // Unset: response_json_value.
  std::function<Result<OJson>(const HttpResponse&)> parse = nullptr;
};

struct PagedRows {
  OJson rows = OJson::array();  // every row, in the read's order
  std::uint64_t total = 0;      // the service's count when the read began
};

// The whole answer of `request`: a GET of a table (its `order` must end in a
// unique column, so that pages neither overlap nor leave a gap) or a POST of
// a procedure that returns a set (in the order the procedure gives). Each
// page carries `offset` and `Prefer: count=exact` and, after the first,
// begins with the last row of the one before; a list whose count moves, or
// whose row at a page's edge is no longer the same, while it is read is read
// again from the start (three times at most, then refused with a text that
// says so).
Result<PagedRows> read_every_page(const HttpRequest& request, const PagedReadOptions& options);

// The same, for a caller that wants the rows alone.
Result<OJson> read_all_rows(const HttpRequest& request, const PagedReadOptions& options);

// The request with `name=value` added to its query.
HttpRequest with_query_param(HttpRequest request, std::string_view name, std::string_view value);

// The request asking the service for its exact count of the rows
// (`Prefer: count=exact`, joined to any `Prefer` it already carries).
HttpRequest with_exact_count(HttpRequest request);

// The total of a `Content-Range` value ("0-24/320"): the unsigned decimal
// after its last '/', one leading '+' allowed. None for "*", for anything
// else, and for a value holding other than printable ASCII and tabs.
std::optional<std::uint64_t> content_range_total(std::string_view value);

// The service's count in a reply's Content-Range ("0-999/5007", "*/0"); none
// when it sent none or "*".
std::optional<std::uint64_t> counted_total(const HttpResponse& response);

}  // namespace tarn
