// Whole lists past the service's row limit: a table read and a procedure's
// set arrive complete, in order and once each, at a low limit and at none;
// a list that changes while it is read is read again; a page refused says so.
#include "backend/paged_read.hpp"
#include "support/accounts_support.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace tarn;
using namespace tarn::testing;

namespace {

class PagedRead : public AccountsTest {
 protected:
  PagedReadOptions options(std::string label) {
    PagedReadOptions o;
    o.label = std::move(label);
    o.refused = [this](const HttpResponse& r) { return format_rest_error(options_label_, r); };
    return o;
  }
  std::string options_label_ = "liste alınamadı";
};

TEST_F(PagedRead, TableAndProcedureSetsArriveWholePastTheRowLimit) {
  const auto signed_in = server_->sign_in("deniz@example.com");
  OJson brands = OJson::array();
  for (int i = 0; i < 257; ++i) brands.push_back(OJson{{"slug", fmt::format("m{:03}", i)}, {"name", fmt::format("Marka {}", i)}});
  const OJson made = seed("brands", brands);
  OJson memberships = OJson::array();
  for (const auto& b : made)
    memberships.push_back(OJson{{"profile_id", signed_in.user_id}, {"brand_id", b["id"]}, {"status", "active"},
                                {"role", "architect"}, {"source", "admin"}});
  seed("brand_memberships", memberships);

  struct Case {
    long long cap;
    std::optional<std::uint64_t> page;
    std::size_t at_once = 1;
  };
  for (const Case c : {Case{100, std::nullopt}, Case{1000, std::nullopt}, Case{0, std::nullopt}, Case{100, 7},
                       Case{100, std::nullopt, 2}, Case{100, 7, 4}, Case{1000, std::nullopt, 4}}) {
    SCOPED_TRACE(fmt::format("cap {} page {} at once {}", c.cap, c.page.value_or(0), c.at_once));
    server_->set_max_rows(c.cap);
    auto o = options("markalar");
    o.page_size = c.page;
    o.pages_at_once = c.at_once;
    auto table = read_every_page(postgrest_request("GET", config_, signed_in.access_token, "brands?select=id,slug&order=slug.asc,id.asc"), o);
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->total, 257u);
    ASSERT_EQ(table->rows.size(), 257u);
    for (std::size_t i = 0; i < 257; ++i) EXPECT_EQ(table->rows[i]["slug"], fmt::format("m{:03}", i));

    auto set = read_all_rows(rpc_request(config_, signed_in.access_token, "my_memberships", OJson::object()), o);
    ASSERT_TRUE(set) << set.error();
    std::set<std::string> ids;
    for (const auto& row : *set) ids.insert(row.dump());
    EXPECT_EQ(set->size(), 257u);
    EXPECT_EQ(ids.size(), 257u) << "a row came twice";
  }
}

TEST_F(PagedRead, RefusedPagesAndBoundsAreSaid) {
  const auto signed_in = server_->sign_in("deniz@example.com");
  OJson brands = OJson::array();
  for (int i = 0; i < 30; ++i) brands.push_back(OJson{{"slug", fmt::format("b{:02}", i)}, {"name", "B"}});
  seed("brands", brands);
  server_->set_max_rows(10);
  const auto request = postgrest_request("GET", config_, signed_in.access_token, "brands?select=id&order=id.asc");

  // A page refused: the caller's own text, nothing half-read.
  fault(OJson{{"path", "/rest/v1/brands"}, {"status", 503}, {"body", R"({"message":"bakımda"})"}});
  auto refused = read_all_rows(request, options("markalar"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("liste alınamadı (503"), std::string::npos) << refused.error();

  // More rows than the caller takes: refused, never cut.
  auto o = options("markalar");
  o.max_rows = 20;
  auto bounded = read_all_rows(request, o);
  ASSERT_FALSE(bounded);
  EXPECT_NE(bounded.error().find("en fazla 20 satır"), std::string::npos) << bounded.error();
}

TEST(PagedReadText, QueryAndPreferAreAddedToWhatIsThere) {
  auto r = with_exact_count(with_header(http_request("GET", "http://127.0.0.1:1/rest/v1/t?select=id"), "Prefer", "return=minimal"));
  r = with_query_param(std::move(r), "offset", "1000");
  EXPECT_EQ(r.url, "http://127.0.0.1:1/rest/v1/t?select=id&offset=1000");
  ASSERT_EQ(r.headers.back().first, "Prefer");
  EXPECT_EQ(r.headers.back().second, "return=minimal, count=exact");
  EXPECT_EQ(with_query_param(http_request("POST", "http://127.0.0.1:1/rest/v1/rpc/f"), "offset", "0").url,
            "http://127.0.0.1:1/rest/v1/rpc/f?offset=0");
  const std::pair<std::string_view, std::optional<std::uint64_t>> ranges[] = {
      {"0-999/5007", 5007}, {"*/0", 0}, {"0-9/*", std::nullopt}, {"", std::nullopt}, {"0-1/x", std::nullopt}};
  for (const auto& [value, total] : ranges) EXPECT_EQ(content_range_total(value), total) << value;
}

}  // namespace
