// The administrators' product list: the strict row reader and its writer,
// the Content-Range total, and the commands through the dispatcher against
// the stand-in.
#include "admin/admin.hpp"
#include "support/admin_harness.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include <algorithm>

namespace tarn {
namespace {

// The reader and the writer tests share this row, so an edit here also changes the text the writer
// test expects. It mixes shapes on purpose: whole and fractional sizes, nulls, an empty list, vray
// ahead of corona, a corona model without size_mb, and a brand_id that must not turn up in the
// output.
constexpr const char* kRow = R"({
  "id": "5f0c2b1e-6a3d-4e8f-9b21-0c7d8e9fa123", "sku": "AC-KLT-0001", "name": "Koltuk", "collection": "Ada",
  "category": "Oturma", "subcategory": null, "w_cm": 120, "d_cm": 80.5, "h_cm": null, "materials": ["Meşe"],
  "colors": [], "tags": ["yeni"], "poly_count": 1200, "version": "3", "is_active": true, "is_draft": false,
  "updated_at": "2026-01-31T10:20:30.123+00:00", "thumbnail_path": "acme/ac-klt-0001.webp", "health_status": "healthy",
  "health_score": 100, "health_approved_at": null, "brand_id": "not read",
  "models": {"vray": {"path": "acme/ac-klt-0001_vray.max", "size_mb": 12}, "corona": {"path": "acme/ac-klt-0001_corona.max"}},
  "host_models": {"sketchup": {"version": "5", "size_mb": 3.25, "path": "acme/ac-klt-0001.skp"}}})";

// The reader takes the text of a whole list, so the row is wrapped in an array and dumped first.
// front() relies on one element in giving one row out.
Result<AdminProductRow> read_one(const OJson& row) {
  auto rows = read_admin_product_rows(OJson::array({row}).dump());
  if (!rows) return fail(rows.error());
  return rows->front();
}

// Each case spoils one key of an otherwise good row, so a refusal can only come from that key.
// Null and absent are different inputs: materials as null is refused, while a row without
// materials reads and gets an empty list.
TEST(AdminProductRows, TheReaderIsStrictWhereTheRowSaysSo) {
  struct Case {
    const char* key;
    OJson value;  // discarded: the key is removed
    bool reads;
  };
  // A discarded value is distinct from null in the JSON library, which lets the table tell "remove
  // the key" from "set the key to null".
  const OJson absent = OJson::value_t::discarded;
  const std::vector<Case> cases = {
      {"thumbnail_path", nullptr, false}, {"collection", nullptr, false}, {"materials", nullptr, false},
      {"poly_count", 12.5, false},        {"id", absent, false},          {"name", nullptr, true},
      {"w_cm", nullptr, true},            {"is_draft", absent, true},     {"health_status", absent, true},
      {"models", absent, true},           {"materials", absent, true},
  };
  const OJson base = *parse_json_strict(kRow);
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} = {}", c.key, c.value.is_discarded() ? "absent" : c.value.dump()));
    OJson row = base;
    if (c.value.is_discarded()) row.erase(c.key);
    else row[c.key] = c.value;
    auto read = read_one(row);
    // This has to be an ASSERT: the lines below look into the row or the error, and a wrong
    // outcome would leave nothing there to look at.
    ASSERT_EQ(read.has_value(), c.reads) << (read ? "read" : read.error());
    if (!c.reads) {
      EXPECT_EQ(read.error(), kGarbledAnswerWords);
      continue;
    }
    const std::string_view key = c.key;
    // Each check has the form "another key, or the default holds", so it only bites in the case of
    // its own key. With w_cm all five pass by their left side; with materials only the fourth
    // looks at the row.
    EXPECT_TRUE(key != "is_draft" || !read->is_draft);
    EXPECT_TRUE(key != "health_status" || read->health_status.empty());
    EXPECT_TRUE(key != "models" || read->models.empty());
    EXPECT_TRUE(key != "materials" || read->materials.empty());
    EXPECT_TRUE(key != "name" || !read->name);
  }
  // The top level must be a list; even an empty object is refused and not taken for an empty list.
  EXPECT_EQ(read_admin_product_rows("{}").error(), kGarbledAnswerWords);
}

TEST(AdminProductRows, TheWriterKeepsFieldOrderFloatsAndMapOrder) {
  auto row = read_one(*parse_json_strict(kRow));
  ASSERT_TRUE(row) << row.error();
  // The text is compared whole, so field order counts. Sizes are floats and gain a decimal (120
  // becomes 120.0, size_mb 12 becomes 12.0), while poly_count stays 1200. The missing size_mb is
  // written as null, and corona comes before vray although the input has them the other way round.
  EXPECT_EQ(to_text(admin_product_row_json(*row)),
            R"({"id":"5f0c2b1e-6a3d-4e8f-9b21-0c7d8e9fa123","sku":"AC-KLT-0001","name":"Koltuk","collection":"Ada",)"
            R"("category":"Oturma","subcategory":null,"w_cm":120.0,"d_cm":80.5,"h_cm":null,"materials":["Meşe"],)"
            R"("colors":[],"tags":["yeni"],"poly_count":1200,"version":"3","is_active":true,"is_draft":false,)"
            R"("updated_at":"2026-01-31T10:20:30.123+00:00","thumbnail_path":"acme/ac-klt-0001.webp",)"
            R"("health_status":"healthy","health_score":100,"health_approved_at":null,)"
            R"("models":{"corona":{"path":"acme/ac-klt-0001_corona.max","size_mb":null},)"
            R"("vray":{"path":"acme/ac-klt-0001_vray.max","size_mb":12.0}},)"
            R"("host_models":{"sketchup":{"path":"acme/ac-klt-0001.skp","size_mb":3.25,"version":"5"}}})");
  // JSON has no way to write infinity, so the value must come out as null for the text to stay
  // readable.
  row->w_cm = std::numeric_limits<double>::infinity();
  EXPECT_EQ(admin_product_row_json(*row)["w_cm"].dump(), "null");
}

// The total is what follows the slash, or the whole value when there is no slash, with one leading
// plus allowed. A star, an empty total or any stray byte gives no total. 18446744073709551615 is
// the largest 64-bit value and still reads; one more gives no total instead of wrapping round to
// 0.
TEST(AdminProductRows, ContentRangeTotal) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"0-24/320", 320},  {"*/0", 0},          {"0-0/*", std::nullopt}, {"+17", 17}, {"0-1/+2001", 2001},
      {"0-1/12a", std::nullopt}, {"", std::nullopt}, {"0-1/", std::nullopt},
      {"0-1/18446744073709551615", 18446744073709551615ull}, {"0-1/18446744073709551616", std::nullopt},
      {"0-1/\t5", std::nullopt}, {"0-1/5\x01", std::nullopt}, {"0-1/5\xc3\xa9", std::nullopt},
  };
  for (const auto& [value, total] : cases) EXPECT_EQ(content_range_total(value), total) << value;
}

// ---- the commands against the stand-in -------------------------------------------------

class AdminProductList : public testing::AdminBackend {
 protected:
  // Products of brand "acme" numbered from `first`; the name and collection
  // orders differ from the insertion order.
  void seed_products(int first, int count) {
    OJson rows = OJson::array();
    // 37 and 2003 share no factor, so names stay distinct for numbers below 2003, while
    // collections repeat every 13. Product 1 becomes "Urun 0037" in "Koleksiyon 07" and product 2
    // "Urun 0074" in "Koleksiyon 01", so 2 is listed ahead of 1.
    for (int n = first; n < first + count; ++n)
      rows.push_back(OJson{{"brand_id", brand_id()},
                           {"sku", fmt::format("AC-PRD-{:04}", n)},
                           {"name", fmt::format("Urun {:04}", (n * 37) % 2003)},
                           {"collection", fmt::format("Koleksiyon {:02}", (n * 7) % 13)},
                           {"thumbnail_path", fmt::format("acme/ac-prd-{:04}.webp", n)},
                           {"version", "1"},
                           {"is_active", true}});
    // Seeding adds to the rows already there; the tests build a brand of 2001 from two calls with
    // adjoining number ranges.
    seed("products", rows);
  }
  testing::CmdReply list() { return call("admin_list_products", OJson{{"brand", "acme"}}); }
};

TEST_F(AdminProductList, StatusAnswersTheRole) {
  EXPECT_EQ(call("admin_status").text, R"({"is_admin":true,"role":"admin"})");
  sign_in_as(designer());
  EXPECT_EQ(call("admin_status").text, R"({"is_admin":false,"role":"user"})");
}

// The fixture's one application handle answers native dialogs from its script.
TEST_F(AdminProductList, TheFixturesHandleAnswersDialogsFromTheScript) {
  script_dialogs(OJson::array({"/paketler/koltuk.zip", nullptr}));
  EXPECT_EQ(call("pick_zip_file").text, R"("/paketler/koltuk.zip")");
  EXPECT_EQ(call("pick_image_file").text, "null");  // cancelled
  // The titles show which command used which scripted answer: answers are handed out in order, one
  // for each dialog.
  auto shown = dialogs_shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]["title"], "Ürün ZIP'ini seçin");
  EXPECT_EQ(shown[1]["title"], "Hero görselini seçin");
}

TEST_F(AdminProductList, ListsTwoThousandInTheBackendsOrderAndRefusesMore) {
  seed_products(0, 2000);
  auto listed = list();
  ASSERT_TRUE(listed.ok) << listed.text;
  ASSERT_EQ(listed.value.size(), 2000u);
  // The pairs are compared with a sorted copy of themselves, which checks the order by collection,
  // then name, without spelling out 2000 rows.
  std::vector<std::pair<std::string, std::string>> got, sorted;
  for (const auto& r : listed.value) got.emplace_back(r["collection"], r["name"]);
  sorted = got;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(got, sorted);
  // One key for each field of the row as the writer test spells it out; a field added to the row
  // changes this number.
  EXPECT_EQ(listed.value[0].size(), 23u);
  // The seeded rows give no is_draft, yet the listed row carries it as false.
  EXPECT_EQ(listed.value[0]["is_draft"], false);

  // One row over the limit refuses the whole list; it is not cut to the first 2000, and the
  // message gives the real count.
  seed_products(2000, 1);
  EXPECT_EQ(list().text, "bu markada 2001 ürün var; yönetim listesi tek seferde en fazla 2000 satır gösterebiliyor");
}

TEST_F(AdminProductList, ADesignerIsRefusedBeforeAnyRequest) {
  sign_in_as(designer());
  // The count is taken after the sign-in and compared with the one after the call, so only a
  // request made by the list itself could raise it.
  const int before = requests("GET /rest/v1/products");
  EXPECT_EQ(list().text, "bu işlem için yönetici yetkisi gerekir");
  EXPECT_EQ(requests("GET /rest/v1/products"), before);
}

TEST_F(AdminProductList, OneRefusedTokenRefreshesOnceASecondIsReported) {
  seed_products(0, 3);
  const OJson expired{{"path", "/rest/v1/products"}, {"method", "GET"}, {"status", 401}, {"body", R"({"message":"JWT expired"})"}};
  OJson once = expired;
  // The fault answers one request: the first GET gets 401, the session is refreshed, and the
  // second GET reaches the real rows.
  once["count"] = 1;
  fault(once);
  auto listed = list();
  ASSERT_TRUE(listed.ok) << listed.text;
  EXPECT_EQ(listed.value.size(), 3u);
  EXPECT_EQ(requests("POST /auth/v1/token"), 1);
  EXPECT_NE(log_text().find("[ERROR] 401 alındı, oturum zorla yenileniyor: ürünler alınamadı (401 Unauthorized): "
                            "JWT expired [401]"),
            std::string::npos);

  OJson twice = expired;
  // Now the retry is refused as well. The second 401 goes to the caller and starts no further
  // refresh.
  twice["count"] = 2;
  fault(twice);
  EXPECT_EQ(list().text, "ürünler alınamadı (401 Unauthorized): JWT expired [401]");
  // The counters run over the whole test: each list call made one refresh and two GETs, hence 2
  // and 4.
  EXPECT_EQ(requests("POST /auth/v1/token"), 2);
  EXPECT_EQ(requests("GET /rest/v1/products"), 4);
}

TEST_F(AdminProductList, TheTotalDecidesWhatIsListed) {
  seed_products(0, 3);
  // No count ("*"): a first answer may be a part, so pages are read on
  // until one comes back empty (the faked row, then the stand-in's from
  // offset 1).
  OJson one = OJson::array({*parse_json_strict(kRow)});
  fault(OJson{{"path", "/rest/v1/products"}, {"status", 200}, {"body", one.dump()}, {"headers", {{"Content-Range", "0-0/*"}}}});
  auto listed = list();
  ASSERT_TRUE(listed.ok) << listed.text;
  // One faked row plus the two seeded rows from offset 1 on; the seeded row at offset 0 is not
  // asked for, so the sum is 3 and not 4.
  EXPECT_EQ(listed.value.size(), 3u);

  // A backend that sends fewer rows than it counted is not taken for the
  // whole brand: the rest is read page after page.
  server().set_max_rows(2);
  // The answer now holds 2 rows against a total of 3, so one more page has to bring the last row.
  listed = list();
  ASSERT_TRUE(listed.ok) << listed.text;
  EXPECT_EQ(listed.value.size(), 3u);
}

// Against a service that answers 100 rows at a time, a brand of 250
// products is listed whole, in the list's order and each product once; the
// list's own cap of 2,000 still refuses a larger brand.
TEST_F(AdminProductList, ABrandLargerThanOneAnswerIsListedWholeUpToTheCap) {
  seed_products(0, 250);
  server().set_max_rows(100);
  auto listed = list();
  ASSERT_TRUE(listed.ok) << listed.text;
  ASSERT_EQ(listed.value.size(), 250u);
  // The id is the last sort key, so the order would stay defined even for products that share
  // collection and name.
  std::vector<std::tuple<std::string, std::string, std::string>> got;
  std::set<std::string> skus;
  for (const auto& r : listed.value) {
    got.emplace_back(r["collection"], r["name"], r["id"]);
    skus.insert(r["sku"].get<std::string>());
  }
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  // Together with the row count of 250 this rules out a page boundary that repeats one product and
  // skips another.
  EXPECT_EQ(skus.size(), 250u);

  // 250 and 1751 make 2001, one over the cap, while an answer still carries at most 100 rows. The
  // count in the message is therefore not the size of one answer.
  seed_products(250, 1751);
  EXPECT_EQ(list().text, "bu markada 2001 ürün var; yönetim listesi tek seferde en fazla 2000 satır gösterebiliyor");
}

}  // namespace
}  // namespace tarn
