// Whole lists past the service's row limit: a table read and a procedure's
// set arrive complete, in order and once each, at a low limit and at none;
// a list that changes while it is read is read again; a page refused says so.
#include "backend/paged_read.hpp"
#include "support/accounts_support.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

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
                                {"role", "manager"}, {"source", "admin"}});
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
  OJson memberships = OJson::array();
  for (const auto& b : seed("brands", brands))
    memberships.push_back(OJson{{"profile_id", signed_in.user_id}, {"brand_id", b["id"]}, {"status", "active"},
                                {"role", "manager"}, {"source", "admin"}});
  seed("brand_memberships", memberships);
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

// A list served three rows a page, in id order, that changes after its first
// page is read: one row before the page edge leaves and a later one arrives,
// so its count stays the same while every row after the edge moves up one.
TEST(PagedReadMoves, ARowLeavingWhileAnotherArrivesIsNotSkipped) {
  for (const std::size_t at_once : {std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE(fmt::format("{} pages at once", at_once));
    std::mutex m;
    std::vector<int> ids{1, 2, 3, 4, 5, 6, 7, 9, 10, 11};
    int pages = 0;
    httplib::Server server;
    server.Get("/rest/v1/t", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m);
      if (++pages == 2) {
        ids.erase(ids.begin());  // 1 leaves
        ids.push_back(12);       // 12 arrives
      }
      const std::size_t from = std::stoul(req.get_param_value("offset"));
      std::size_t n = 3;
      if (req.has_param("limit")) n = std::min<std::size_t>(n, std::stoul(req.get_param_value("limit")));
      OJson page = OJson::array();
      for (std::size_t i = from; i < ids.size() && i < from + n; ++i) page.push_back(OJson{{"id", ids[i]}});
      res.set_header("Content-Range", page.empty() ? fmt::format("*/{}", ids.size())
                                                   : fmt::format("{}-{}/{}", from, from + page.size() - 1, ids.size()));
      res.set_content(page.dump(), "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    PagedReadOptions o;
    o.label = "liste";
    o.refused = [](const HttpResponse& r) { return format_rest_error("liste alınamadı", r); };
    o.pages_at_once = at_once;
    auto read = read_all_rows(http_request("GET", fmt::format("http://127.0.0.1:{}/rest/v1/t?select=id&order=id.asc", port)), o);
    server.stop();
    thread.join();
    ASSERT_TRUE(read) << read.error();
    std::vector<int> got;
    for (const auto& row : *read) got.push_back(row["id"].get<int>());
    EXPECT_EQ(got, (std::vector<int>{2, 3, 4, 5, 6, 7, 9, 10, 11, 12})) << "a row slipped between two pages";
  }
}

// Rows added while the list is read, ordered before the rows already read:
// taken as it came, the second page would repeat rows and miss the new
// ones. The list is read again from the start and comes whole, each row
// once.
TEST_F(PagedRead, RowsAddedWhileTheListIsReadAreReadAgainWhole) {
  const auto signed_in = server_->sign_in("deniz@example.com");
  OJson brands = OJson::array();
  for (int i = 0; i < 130; ++i) brands.push_back(OJson{{"slug", fmt::format("m{:03}", i)}, {"name", "M"}});
  // The brands the user reads are hers.
  const auto belong = [&](const OJson& made) {
    OJson memberships = OJson::array();
    for (const auto& b : made)
      memberships.push_back(OJson{{"profile_id", signed_in.user_id}, {"brand_id", b["id"]}, {"status", "active"},
                                  {"role", "manager"}, {"source", "admin"}});
    seed("brand_memberships", memberships);
  };
  belong(seed("brands", brands));
  server_->set_max_rows(100);
  // The first two pages wait a while at the server, the second long enough
  // for the rows to come in before it is answered.
  fault(OJson{{"path", "/rest/v1/brands"}, {"method", "GET"}, {"delay_ms", 1500}, {"count", 2}});
  server_->reset_request_counts();
  const auto request =
      postgrest_request("GET", config_, signed_in.access_token, "brands?select=id,slug&order=slug.asc,id.asc");
  auto reading = std::async(std::launch::async, [&] { return read_every_page(request, options("markalar")); });
  for (int waited = 0; waited < 600 && server_->request_counts()["GET /rest/v1/brands"] < 2; ++waited) {
    if (reading.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) {
      auto early = reading.get();
      FAIL() << "read before the second page: " << (early ? early->rows.dump().substr(0, 300) : early.error());
    }
  }
  ASSERT_GE(server_->request_counts()["GET /rest/v1/brands"], 2);
  OJson added = OJson::array();
  for (int i = 0; i < 10; ++i) added.push_back(OJson{{"slug", fmt::format("a{:03}", i)}, {"name", "A"}});
  belong(seed("brands", added));

  auto read = reading.get();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->total, 140u);
  ASSERT_EQ(read->rows.size(), 140u);
  std::set<std::string> slugs;
  for (const auto& row : read->rows) slugs.insert(row["slug"].get<std::string>());
  EXPECT_EQ(slugs.size(), 140u) << "a row came twice";
  EXPECT_EQ(read->rows[0]["slug"], "a000");
  EXPECT_EQ(read->rows[139]["slug"], "m129");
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
