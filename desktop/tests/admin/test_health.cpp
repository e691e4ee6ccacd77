// 3ds Max health reports: the parser, the checks with their status and
// score, the renderer comparison, and the import, history and approval
// commands against the stand-in.
#include "admin/health.hpp"
#include "support/admin_harness.hpp"
#include "support/through_proxy.hpp"

#include <sys/resource.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

namespace tarn {
namespace {

// Joins the header to the body with one newline, so a test can write only the key lines. A value
// follows its key after a tab, and a body may leave out the last line end.
std::string report(const std::string& body, const std::string& head = "TARN_HEALTH_1") { return head + "\n" + body; }

// Keeps the order of the checks, so a comparison against a list pins their sequence as well as
// their presence.
std::vector<std::string> codes(const OJson& checks) {
  std::vector<std::string> out;
  for (const auto& c : checks) out.push_back(c["code"]);
  return out;
}

TEST(MaxHealthReport, TheParserReadsHeaderSizeAndKeysInItsOrder) {
  // The header and its newline take 14 bytes, so header plus tail comes to 1,048,577 bytes, one
  // more than the parser accepts.
  const std::string big_tail(1'048'577 - 14, 'x');
  // The rows show the order of refusal: first line, then size, then required keys. An oversized
  // text with a wrong header gets the header message. A blank line before the header is not
  // skipped, keys must match in case and without a trailing space, and a value of blanks counts as
  // missing.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "Tarn Library sağlık raporu değil"},
      {"\nTARN_HEALTH_1\nSKU\tA\nMODEL_VERSION\t1", "Tarn Library sağlık raporu değil"},
      {"TARN_HEALTH_2\nSKU\tA\nMODEL_VERSION\t1", "Tarn Library sağlık raporu değil"},
      {"TARN_HEALTH_1\n" + big_tail, "Sağlık raporu çok büyük"},
      {"TARN_HEALTH_X\n" + big_tail, "Tarn Library sağlık raporu değil"},
      {report("sku\tA\nMODEL_VERSION\t1"), "Raporun SKU veya sürümü eksik"},
      {report("SKU \tA\nMODEL_VERSION\t1"), "Raporun SKU veya sürümü eksik"},
      {report("SKU\t  \nMODEL_VERSION\t1"), "Raporun SKU veya sürümü eksik"},
  };
  // Guards the arithmetic behind the tail: one byte less would be within the limit, and the row
  // would then be refused for its missing keys instead.
  ASSERT_EQ(refused[3].first.size(), 1'048'577u);
  for (const auto& [text, message] : refused) {
    auto r = parse_max_health_report(text);
    ASSERT_FALSE(r) << text.substr(0, 40);
    EXPECT_EQ(r.error(), message) << text.substr(0, 40);
  }
  // Exactly the limit is accepted.
  std::string at_limit = report("SKU\tA\r\nMODEL_VERSION\t1\n");
  // The padding follows the last newline, so it forms a line of its own without a tab and leaves
  // the SKU and version values as they were.
  at_limit += std::string(1'048'576 - at_limit.size(), ' ');
  EXPECT_TRUE(parse_max_health_report(at_limit));

  // One odd form per line: blanks around a value, a plus sign, a zero, an empty value, a key
  // without a tab, a value holding a second tab, and a repeated key. Only the first tab splits key
  // from value, and of two MAX_VERSION lines the later one wins.
  std::string lines = "SKU\t  AC-KLT-0001 \r\nMODEL_VERSION\t7\nOBJECT_COUNT\t+12\nBITMAP_COUNT\t0\nRENDERER\t\n"
                      "LOAD_FAILED\nVALIDATOR_ERROR\tbir\tiki\nMAX_VERSION\t2024\nMAX_VERSION\t2025\n";
  // Blanks around the header and even a doubled byte order mark before it are tolerated.
  auto r = parse_max_health_report(" \xEF\xBB\xBF\xEF\xBB\xBFTARN_HEALTH_1 \r\n" + lines);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->sku, "AC-KLT-0001");
  EXPECT_EQ(r->object_count, 12u);
  EXPECT_EQ(r->bitmap_count, 0u);
  EXPECT_EQ(r->renderer, "");  // present and empty
  EXPECT_FALSE(r->load_failed);  // no tab: ignored
  EXPECT_EQ(r->validator_error, "bir\tiki");
  EXPECT_EQ(r->max_version, "2025");
  // The last entry is 2 to the power 64, one above the largest unsigned 64-bit value, so overflow
  // is treated like malformed text and not wrapped to 0.
  for (const char* bad : {"-1", "12a", "", "+", "18446744073709551616"}) {
    // A bad count does not refuse the report. It only leaves the field empty, which is distinct
    // from a reported 0.
    auto n = parse_max_health_report(report(fmt::format("SKU\tA\nMODEL_VERSION\t1\nOBJECT_COUNT\t{}", bad)));
    EXPECT_FALSE(n->object_count) << bad;
  }
}

TEST(MaxHealthReport, ChecksStatusAndScore) {
  // 150 lines are more than a verdict lists: the cases below expect only the first 100 as checks.
  std::string missing;
  for (int i = 0; i < 150; ++i) missing += fmt::format("MISSING_TEXTURE\tdoku-{}.png\n", i);
  // The renderer keys and the expected renderer are separate inputs to the verdict; the cases here
  // leave the expected one empty.
  struct Case {
    std::string text;
    std::vector<std::string> keys;
    std::string expected;
    std::string status;
    int score;
    std::size_t checks;
  };
  // In the first case 100 texture checks and one renderer mismatch make 101. The second has no
  // mismatch, but its load failure takes the extra place; the tab after LOAD_FAILED makes it count
  // although its value is empty. The score follows the status and not the number of findings: 100,
  // 70 or 0. The third case omits BITMAP_COUNT and gets no check for it, while the explicit 0 in
  // the fourth does.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBFTARN_HEALTH_1\nSKU\tA\nMODEL_VERSION\t1\nOBJECT_COUNT\t+12\nRENDERER\tV-Ray 6\n" + missing,
       {"corona"}, "", "warning", 70, 101},
      {report("SKU\tA\nMODEL_VERSION\t1\nOBJECT_COUNT\t3\nLOAD_FAILED\t\n" + missing), {}, "", "blocked", 0, 101},
      {report("SKU\tA\nMODEL_VERSION\t1\nOBJECT_COUNT\t3\nRENDERER\tCorona 12"), {"corona"}, "", "healthy", 100, 0},
      {report("SKU\tA\nMODEL_VERSION\t1\nOBJECT_COUNT\t0\nBITMAP_COUNT\t0"), {}, "", "blocked", 0, 2},
  };
  for (const auto& c : cases) {
    auto r = parse_max_health_report(c.text);
    ASSERT_TRUE(r) << r.error();
    const auto v = health_verdict(*r, c.keys, c.expected);
    EXPECT_EQ(v.status, c.status) << c.text.substr(0, 60);
    EXPECT_EQ(v.score, c.score);
    EXPECT_EQ(v.checks.size(), c.checks);
  }
  auto first = health_verdict(*parse_max_health_report(cases[0].text), {"corona"}, "");
  // Compares the whole serialized entry, so a renamed, added or reordered key fails here too.
  EXPECT_EQ(first.checks[0].dump(), R"({"code":"texture_missing","message":"Doku bulunamadı: doku-0.png","severity":"warning"})");
  // Indexes 99 and 100 show that the cap keeps the first hundred textures in report order, and
  // that the renderer check comes after them without being cut off.
  EXPECT_EQ(first.checks[99]["message"], "Doku bulunamadı: doku-99.png");
  EXPECT_EQ(first.checks[100]["message"], "Ürünün modelleri Corona için; raporlanan dosyada algılanan renderer V-Ray 6");
  auto blocked = health_verdict(*parse_max_health_report(cases[1].text), {}, "");
  // The load failure leads the list, ahead of the hundred texture warnings.
  EXPECT_EQ(codes(blocked.checks).front(), "load_failed");
  EXPECT_EQ(codes(health_verdict(*parse_max_health_report(cases[3].text), {}, "").checks),
            (std::vector<std::string>{"scene_empty", "bitmap_none"}));
}

TEST(MaxHealthReport, RendererComparison) {
  struct Case {
    std::vector<std::string> keys;
    std::string expected;
    std::optional<std::string> reported;
    // Empty means that no check is expected at all, as opposed to a check with some other text.
    std::optional<std::string> message;
  };
  // Only the renderer family is compared: a reported V-Ray 6 Hotfix 2 satisfies the key vray, and
  // V-Ray 5 satisfies an expected V-Ray 6. A renderer that was not reported counts as a mismatch
  // wherever there is something to compare with, and is shown as bilinmiyor. With neither keys nor
  // an expected renderer, nothing is checked.
  const std::vector<Case> cases = {
      {{"corona", "vray"}, "", std::nullopt, "Ürünün modelleri Corona / V-Ray için; raporlanan dosyada algılanan renderer bilinmiyor"},
      {{"vray"}, "", "V-Ray 6 Hotfix 2", std::nullopt},
      {{"vray"}, "", "Arnold", "Ürünün modelleri V-Ray için; raporlanan dosyada algılanan renderer Arnold"},
      {{}, "V-Ray 6", "V-Ray 5", std::nullopt},
      {{}, "V-Ray 6", "Corona 12", "Beklenen renderer vray, modelde algılanan Corona 12"},
      {{}, "V-Ray 6", std::nullopt, "Beklenen renderer vray, modelde algılanan bilinmiyor"},
      {{}, "", "Corona 12", std::nullopt},  // brand not in the list: no check
  };
  for (const auto& c : cases) {
    auto entry = check_renderer(c.keys, c.expected, c.reported);
    // Must stop the test on a mismatch, because the message is dereferenced below on the strength
    // of the entry being present.
    ASSERT_EQ(entry.has_value(), c.message.has_value()) << c.reported.value_or("-");
    if (entry) {
      EXPECT_EQ((*entry)["message"], *c.message);
    }
  }
}

// Gives each test a seeded product of its own, with its id in product_, and a way to place report
// files where the scripted dialogs can point.
class HealthAdmin : public testing::AdminBackend {
 protected:
  void SetUp() override {
    AdminBackend::SetUp();
    // A fatal assertion in the base setup only returns from that function, so without this check
    // seeding would go on against a backend that did not come up.
    if (HasFatalFailure()) return;
    // Version 4 and the lone corona model are what the reports are matched against: a report must
    // name version 4, and one naming V-Ray gives a renderer mismatch.
    product_ = seed("products", OJson::array({OJson{{"brand_id", brand_id()},
                                                     {"sku", "AC-KLT-0001"},
                                                     {"name", "Koltuk"},
                                                     {"version", "4"},
                                                     {"health_status", "healthy"},
                                                     {"models", {{"corona", {{"path", "acme/k_corona.max"}}}}}}}))[0]["id"];
  }
  // Binary mode keeps the line ends as given. The temporary stream closes at the end of its
  // statement, so the file is complete before the path is returned. Writing the same name again
  // replaces the earlier content.
  std::string write_report(const std::string& name, const std::string& text) {
    const fs::path p = home() / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  OJson product_args() { return OJson{{"brand", "acme"}, {"productId", product_}}; }
  std::string product_;
};

TEST_F(HealthAdmin, AProductReportIsRecordedReadBackAndItsWarningApproved) {
  const std::string warned = write_report("rapor.txt", report("SKU\tAC-KLT-0001\nMODEL_VERSION\t4\nOBJECT_COUNT\t9\n"
                                                              "MAX_VERSION\t2025\nRENDERER\tV-Ray 6\n"));
  // The dialogs are answered in this order, one for each import below: cancelled, a report for
  // another SKU, then the matching one. The second has the right version and differs only in
  // letter case, so the SKU comparison is exact.
  script_dialogs(OJson::array({nullptr, write_report("baska.txt", report("SKU\tac-klt-0001\nMODEL_VERSION\t4")), warned}));
  EXPECT_EQ(call("admin_import_max_health", product_args()).text, "null");
  EXPECT_EQ(call("admin_import_max_health", product_args()).text, "Raporun SKU veya sürümü seçilen ürünle eşleşmiyor");
  auto row = call("admin_import_max_health", product_args());
  ASSERT_TRUE(row.ok) << row.text;
  EXPECT_EQ(dialogs_shown()[0]["title"], "3ds Max sağlık raporu seç");
  // Corona models against a reported V-Ray 6 give a single warning, hence 70. The product is then
  // inactive and unapproved until the approval call further down.
  EXPECT_EQ(row.value["health_status"], "warning");
  EXPECT_EQ(row.value["health_score"], 70);
  EXPECT_TRUE(row.value["health_approved_at"].is_null());
  EXPECT_EQ(row.value["is_active"], false);

  auto history = call("admin_health_history", OJson{{"productId", product_}});
  ASSERT_TRUE(history.ok) << history.text;
  ASSERT_EQ(history.value.size(), 1u);
  // Pins the exact set of fields in the reply and their order.
  EXPECT_EQ(testing::keys_of(history.value[0]), (std::vector<std::string>{"id", "status", "score", "validator_version", "model_version",
                                                                  "max_version", "renderer_detected", "checks", "checked_at"}));
  EXPECT_EQ(history.value[0]["renderer_detected"], "V-Ray 6");
  EXPECT_EQ(history.value[0]["checks"][0]["code"], "renderer_mismatch");

  ASSERT_TRUE(call("admin_approve_health_warning", OJson{{"productId", product_}}).ok);
  // Reads the stored row itself, to show that approval both stamps the time and makes the product
  // active.
  auto approved = select("products", OJson{{"id", product_}})[0];
  EXPECT_TRUE(approved["health_approved_at"].is_string());
  EXPECT_EQ(approved["is_active"], true);
  auto again = call("admin_approve_health_warning", OJson{{"productId", "00000000-0000-4000-8000-000000000000"}});
  // Only the program's own prefix and the HTTP status are pinned; the reason after the colon is
  // left open.
  EXPECT_TRUE(again.text.starts_with("Uyarı onaylanamadı (400 Bad Request): ")) << again.text;
}

TEST_F(HealthAdmin, TheHistoryAnswersTheNewestThirty) {
  OJson rows = OJson::array();
  // Each month takes 28 rows, so every day number is valid: row 27 falls on day 28 of month 1, row
  // 28 on day 1 of month 2, row 44 on day 17 of month 2. Time rises with the index, so
  // model_version doubles as the age rank.
  for (int i = 0; i < 45; ++i)
    rows.push_back(OJson{{"product_id", product_}, {"status", "healthy"}, {"score", 100}, {"validator_version", "static-1"},
                         {"model_version", std::to_string(i)},
                         {"checked_at", fmt::format("2026-0{}-{:02}T10:00:00.000+00:00", 1 + i / 28, 1 + i % 28)}});
  seed("product_health_checks", rows);
  auto history = call("admin_health_history", OJson{{"productId", product_}});
  ASSERT_TRUE(history.ok) << history.text;
  ASSERT_EQ(history.value.size(), 30u);
  EXPECT_EQ(history.value[0]["model_version"], "44");
  // Thirty rows counted down from 44 end at 15; rows 0 to 14 are left out.
  EXPECT_EQ(history.value[29]["model_version"], "15");
  EXPECT_TRUE(history.value[0]["max_version"].is_null());

  // Asked with the total, the panel learns how many older checks it leaves out.
  auto counted = call("admin_health_history", OJson{{"productId", product_}, {"withTotal", true}});
  ASSERT_TRUE(counted.ok) << counted.text;
  // With withTotal the reply becomes an object whose entries equal the plain array, still cut at
  // thirty, while the total counts all 45.
  EXPECT_EQ(counted.value["entries"], history.value);
  EXPECT_EQ(counted.value["total"], 45);
}

TEST_F(HealthAdmin, AVariantReportNeedsItsOwnModelAndIsApproved) {
  const std::string variant = seed("product_variants", OJson::array({OJson{{"product_id", product_}, {"name", "Keten"}}}))[0]["id"];
  const OJson args{{"brand", "acme"}, {"productId", product_}, {"variantId", variant}};
  // The SKU is the product's, but the version is that of the variant's own model and not the
  // product's 4, so an import that compared with the product's version would refuse it.
  const std::string text = report("SKU\tAC-KLT-0001\nMODEL_VERSION\t1700000000000\nOBJECT_COUNT\t3\nRENDERER\tCorona 12\n"
                                  "MISSING_TEXTURE\tkumas.png");
  script_dialogs(OJson::array({write_report("v.txt", text)}));
  // The variant was seeded without a model, so even a well-formed report is refused.
  EXPECT_EQ(call("admin_variant_import_max_health", args).text, "Varyanta ayrı model yüklenmemiş");

  auto models = OJson{{"corona", {{"path", "acme/variants/x/1700000000000_corona.max"}}}};
  // Gives the variant its own model straight in the table, and sets it inactive so that the later
  // change to active can only come from the approval.
  auto patched = lb("POST", "/__test/update", OJson{{"table", "product_variants"}, {"match", {{"id", variant}}},
                                                    {"set", {{"model_path", "acme/variants/x/1700000000000_corona.max"},
                                                             {"model_version", "1700000000000"}, {"models", models},
                                                             {"is_active", false}}}});
  ASSERT_TRUE(patched && patched->status == 200) << (patched ? patched->body : patched.error());
  script_dialogs(OJson::array({nullptr, write_report("v.txt", text)}));
  // A cancelled dialog answers false here, where the product import answers null.
  EXPECT_EQ(call("admin_variant_import_max_health", args).text, "false");
  auto recorded = call("admin_variant_import_max_health", args);
  ASSERT_TRUE(recorded.ok) << recorded.text;
  // The reply names what was recorded: the state and its findings.
  EXPECT_EQ(recorded.value["status"], "warning");
  EXPECT_EQ(recorded.value["score"], 70);
  ASSERT_EQ(recorded.value["checks"].size(), 1u);
  EXPECT_EQ(recorded.value["checks"][0]["message"], "Doku bulunamadı: kumas.png");
  EXPECT_EQ(dialogs_shown()[1]["title"], "Varyant 3ds Max sağlık raporunu seç");
  auto row = select("product_variants", OJson{{"id", variant}})[0];
  EXPECT_EQ(row["health_status"], "warning");
  // Recording a warning leaves the variant inactive; the approval below, which needs only the
  // variant's id, turns it on.
  EXPECT_EQ(row["is_active"], false);
  ASSERT_TRUE(call("admin_variant_approve_health", OJson{{"variantId", variant}}).ok);
  EXPECT_EQ(select("product_variants", OJson{{"id", variant}})[0]["is_active"], true);
}

// A product's report whose answer was lost after the service recorded it:
// once, and the program's own second send too, it is found in the history
// and answered as recorded, sent once; with the history's read lost as well,
// its outcome is said to be not known and the next import of the same
// report finds it. The same report imported again, its send lost before the
// service got it, is not taken for the earlier rows: sent once more. The
// history holds one row more each time.
TEST_F(HealthAdmin, AProductReportWhoseAnswerWasLostIsRecordedOnce) {
  testing::ThroughProxy net;
  const std::string path = "/rest/v1/rpc/record_product_max_health";
  const std::string text = report("SKU\tAC-KLT-0001\nMODEL_VERSION\t4\nOBJECT_COUNT\t9\nMISSING_TEXTURE\ta.png\n");
  struct Case {
    const char* name;
    // How many matching POSTs the fault may hit.
    int lost;
    bool read_lost;
    // The send never reached the service (the same report's rows of the
    // cases before are in the history): sent once more.
    bool never_reached = false;
  };
  // The order matters: the last case needs the rows of the first three in the history, since it
  // shows that identical older rows are not mistaken for the new send.
  const Case cases[] = {{"lost once", 1, false},
                        {"lost twice", 2, false},
                        {"lost, and the read too", 2, true},
                        {"the same report again, never reached the service", 1, false, true}};
  // Lives outside the loop because the history is not emptied between cases; it reaches 4 at the
  // end.
  std::size_t rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net.proxy.reset_counts();
    // The two kinds differ in what the service saw: reset_before drops the request before it
    // arrives, reset_after drops only the answer to a request already recorded.
    net.proxy.add_fault({c.never_reached ? netproxy::FaultKind::reset_before : netproxy::FaultKind::reset_after, path,
                         "POST", c.lost});
    if (c.read_lost) {
      // Hits the second history read, the one that looks for the row after the answer was lost, so
      // the program cannot tell whether the send was recorded.
      netproxy::Fault read{netproxy::FaultKind::reset_before, "/rest/v1/product_health_checks", "GET", 1};
      read.pass = 1;  // the read of the rows there before the send
      net.proxy.add_fault(read);
    }
    // The second answer is for the repeated import, which only the lost-read case makes.
    script_dialogs(OJson::array({write_report("r.txt", text), write_report("r.txt", text)}));
    auto first = call("admin_import_max_health", product_args());
    // Drops faults that were not used up. In the lost-twice case one POST is seen, so its second
    // fault is still waiting and would otherwise hit a later case.
    net.proxy.clear_faults();
    ++rows;
    EXPECT_EQ(select("product_health_checks", OJson{{"product_id", product_}}).size(), rows);
    // The proxy also counts a request it reset, so a send that never arrived shows as 2: the lost
    // one and its repeat.
    EXPECT_EQ(net.proxy.seen()["POST " + path], c.never_reached ? 2 : 1);
    if (c.read_lost) {
      ASSERT_FALSE(first.ok);
      EXPECT_NE(first.text.find("sonucu bilinmiyor"), std::string::npos) << first.text;
      // Replaces the failed reply, so the checks after this block judge the repeated import.
      // Neither the row count nor the POST count may rise through it.
      first = call("admin_import_max_health", product_args());
      EXPECT_EQ(select("product_health_checks", OJson{{"product_id", product_}}).size(), rows);
      EXPECT_EQ(net.proxy.seen()["POST " + path], 1);
    }
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(first.value["health_status"], "warning");
  }
}

// A large file chosen by mistake is refused by its first bytes and its size,
// without being loaded: the peak resident size barely moves.
TEST_F(HealthAdmin, AHugeReportIsRefusedWithoutBeingRead) {
  const fs::path p = home() / "buyuk.txt";
  {
    std::ofstream(p, std::ios::binary) << "TARN_HEALTH_1\nSKU\tAC-KLT-0001\n";
  }
  // The start of the file is a valid header with a matching SKU, so only the size can cause the
  // refusal. The added range takes up little or no disk space where the file system supports
  // sparse files.
  fs::resize_file(p, 256ull * 1024 * 1024);  // a sparse tail
  struct rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  script_dialogs(OJson::array({p.string()}));
  EXPECT_EQ(call("admin_import_max_health", product_args()).text, "Sağlık raporu çok büyük");
  ::getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is a high-water mark, so even a buffer freed at once would show. The bound is
  // 10,240, against the 262,144 that loading the whole file would need.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 10 * 1024);  // kilobytes
}

}  // namespace
}  // namespace tarn
