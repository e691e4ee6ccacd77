// The assistant's commands through the dispatcher: the chat against the
// stand-in's tarn-ai function (its own matching, pass-through answers from
// the fault route, the limits, the forced refresh after a 401), and the
// visual-search commands against a fake local service.
#include "assistant/ai_pilot.hpp"

#include "assistant/fake_ai_service.hpp"
#include "catalog/catalog.hpp"
#include "support/admin_harness.hpp"

#include <chrono>
#include <map>

using namespace tarn;
using namespace tarn::testing;

namespace {

// Fixture for the dispatcher tests: an administrator's backend holding two armchairs and a chair,
// plus a fake local service. As a member, fake_ is listening before SetUp runs, so its port is
// known when the address goes into the environment variable.
class AiPilot : public AdminBackend {
 protected:
  void SetUp() override {
    AdminBackend::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so it is checked here before
    // anything is seeded into a backend that did not come up.
    if (HasFatalFailure()) return;
    auto rows = seed("products",
                     OJson::array({product("AC-1", "Alva Koltuk", "Koltuk", 110, {"Deri"}, {"Siyah"}),
                                   product("AC-2", "Alva Geniş Koltuk", "Koltuk", 140, {"Deri"}, {"Siyah"}),
                                   product("AC-3", "Mira Sandalye", "Sandalye", 50, {"Meşe"}, {"Bej"})}));
    // Ids are kept in the order seed returns them. The tests count on it: ids_[0] is the 110 cm
    // armchair, ids_[1] the 140 cm one and ids_[2] the chair.
    for (const auto& r : rows) ids_.push_back(r["id"]);
    ::setenv(std::string(kAiPilotBaseVariable).c_str(), fake_.base().c_str(), 1);
  }
  // The variable belongs to the whole process and fake_ is destroyed after this, so it is cleared
  // to keep a dead port from reaching a later test.
  void TearDown() override {
    ::unsetenv(std::string(kAiPilotBaseVariable).c_str());
    AdminBackend::TearDown();
  }

  OJson product(const std::string& sku, const std::string& name, const std::string& category, double w,
                std::vector<std::string> materials, std::vector<std::string> colors) {
    return OJson{{"brand_id", brand_id()}, {"sku", sku},     {"name", name},           {"category", category},
                 {"w_cm", w},              {"d_cm", 80},     {"h_cm", 80},             {"materials", materials},
                 {"colors", colors},       {"is_active", true}};
  }

  // Sends one message through the dispatcher. A null previous leaves the key out of the arguments
  // altogether, which is how a first question looks.
  CmdReply chat(const std::string& message, const OJson& previous = nullptr) {
    OJson args{{"brand", "acme"}, {"message", message}};
    if (!previous.is_null()) args["previous"] = previous;
    return call("ai_pilot_chat", args);
  }

  // Counts occurrences of the text in the log, not lines: two on one line count twice. The search
  // resumes one byte after each hit, and the log is read once so that it cannot change during the
  // count.
  std::size_t count_lines(const std::string& needle) {
    std::size_t n = 0;
    const std::string log = log_text();
    for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  }

  std::vector<std::string> ids_;
  FakeAiService fake_;
};

TEST_F(AiPilot, StandInMatchesProductsAndOtherwiseGivesTheStandardAnswer) {
  auto black = chat("Siyah deri koltuk önerir misin?");
  ASSERT_TRUE(black.ok) << black.text;
  EXPECT_EQ(black.value["kind"], "products");
  // Both armchairs are black leather, so both match. Comparing arrays also fixes the order of the
  // results.
  EXPECT_EQ(black.value["results"], OJson::array({ids_[0], ids_[1]}));
  EXPECT_EQ(black.value["filters"]["materials"], OJson::array({"Deri"}));

  // The previous answer's filters narrow the next question.
  auto narrow = chat("120 cm'den dar olanlar", black.value["filters"]);
  ASSERT_TRUE(narrow.ok) << narrow.text;
  // The new question names only a width. The kind, colour and material come from the filters
  // passed back, and of the two armchairs only the 110 cm one is under 120.
  EXPECT_EQ(narrow.value["results"], OJson::array({ids_[0]}));

  // A question about another kind of product is a new search by its own
  // terms: the leather and the width limit of the armchairs do not carry over.
  auto chair = chat("40 cm'den yüksek sandalye", narrow.value["filters"]);
  ASSERT_TRUE(chair.ok) << chair.text;
  EXPECT_EQ(chair.value["kind"], "products");
  EXPECT_EQ(chair.value["results"], OJson::array({ids_[2]}));
  // The filters are compared whole, so a leftover material or width limit would fail here. The
  // chair is 80 cm high and passes the 40 cm minimum. The outer parentheses keep the macro from
  // splitting its arguments at the commas inside the braces.
  EXPECT_EQ(chair.value["filters"], (OJson{{"category", {"Sandalye"}}, {"min_h_cm", 40}}));

  // Terms that match nothing say so, not that only searches are answered.
  auto wide = chat("200 cm'den geniş koltuk");
  ASSERT_TRUE(wide.ok) << wide.text;
  EXPECT_EQ(wide.value["kind"], "products");
  // The widest armchair seeded is 140 cm, so nothing passes 200. The kind stays "products" with an
  // empty list, which tells an empty search from a question that was not understood.
  EXPECT_EQ(wide.value["results"], OJson::array());
  EXPECT_EQ(wide.value["message"], "Aktif markada bu ölçütlere uyan ürün bulunamadı. Ölçüyü veya malzemeyi değiştirerek yeniden sorun.");

  auto none = chat("Bugün hava nasıl?");
  ASSERT_TRUE(none.ok) << none.text;
  EXPECT_EQ(none.value["llm_status"], "not_configured");
  EXPECT_TRUE(none.value["message"].is_string());

  // The example question's answer names the panel's button.
  auto how = chat("3ds Max'e nasıl aktarırım?");
  ASSERT_TRUE(how.ok) << how.text;
  EXPECT_NE(how.value["message"].get<std::string>().find("“Sahneye çek”"), std::string::npos) << how.value.dump();
}

// Seat counts and sub-kinds narrow the kind asked for: "3 kişilik" is the
// three-seat sofas, not every sofa; "yemek masası" the dining tables.
TEST_F(AiPilot, StandInNarrowsBySeatsAndSubKinds) {
  // Pieces share size, material and colour, so only name, category and subcategory can tell them
  // apart in the cases below.
  auto piece = [&](const std::string& sku, const std::string& name, const std::string& category,
                   const std::string& sub) {
    OJson p = product(sku, name, category, 200, {"Keten"}, {"Bej"});
    p["subcategory"] = sub;
    return p;
  };
  auto rows = seed("products", OJson::array({piece("SF-3", "Alva Üçlü Kanepe", "Kanepe", "Üçlü"),
                                              piece("SF-2", "Alva İkili Kanepe", "Kanepe", "İkili"),
                                              piece("SF-C", "Alva Köşe Kanepe", "Kanepe", "Köşe"),
                                              piece("BD-2", "Alva Yatak", "Yatak", "Çift kişilik"),
                                              piece("TB-D", "Alva Yemek Masası", "Masa", "Yemek masası"),
                                              piece("TB-W", "Alva Çalışma Masası", "Masa", "Çalışma masası"),
                                              piece("TB-12", "Alva Toplantı Masası 12 Kişilik", "Toplantı masası", ""),
                                              piece("TB-8", "Alva Toplantı Masası 8 Kişilik", "Toplantı masası", "")}));
  std::map<std::string, std::string> id;
  for (const auto& r : rows) id[r["sku"]] = r["id"];
  // Turns SKUs into the array of ids expected, in the order given. The results are compared in
  // that order too, so a case lists its SKUs as they were seeded.
  auto ids = [&](std::initializer_list<const char*> skus) {
    OJson out = OJson::array();
    for (const char* s : skus) out.push_back(id[s]);
    return out;
  };
  struct Case {
    const char* question;
    bool after_sofas;  // asked after "kanepe", with that answer's filters
    OJson want;
  };
  // A count without a kind searches across kinds: "2 kişilik" finds the two-seat sofa and the
  // double bed. Where the pieces of a kind do state their seats, a count none of them has gives an
  // empty list, as with four-seat sofas or a ten-seat meeting table.
  const Case cases[] = {
      {"3 kişilik kanepe", false, ids({"SF-3"})},
      {"üç kişilik kanepe önerir misin", false, ids({"SF-3"})},
      {"3'lü kanepe", false, ids({"SF-3"})},
      {"üçlü kanepe", false, ids({"SF-3"})},
      {"3 kişilik", true, ids({"SF-3"})},
      {"2 kişilik kanepe", false, ids({"SF-2"})},
      {"2 kişilik", false, ids({"SF-2", "BD-2"})},
      {"4 kişilik kanepe", false, OJson::array()},
      {"yemek masası", false, ids({"TB-D"})},
      // Counts past eight, in digits.
      {"12 kişilik toplantı masası", false, ids({"TB-12"})},
      {"10 kişilik toplantı masası", false, OJson::array()},
      // A kind whose pieces never say how many they seat (an armchair
      // seats one; the dining table's seats are not written): the count
      // cannot narrow it, and finds its pieces, not nothing.
      {"tekli koltuk", false, OJson::array({ids_[0], ids_[1]})},
      {"6 kişilik yemek masası", false, ids({"TB-D"})},
      {"kanepe", false, ids({"SF-3", "SF-2", "SF-C"})},
  };
  // Asked once, before the loop, so the follow-up case starts from these filters and no case
  // depends on the one before it.
  auto sofas = chat("kanepe");
  ASSERT_TRUE(sofas.ok) << sofas.text;
  for (const auto& c : cases) {
    // chat drops a null previous, so the cases not asked after the sofas send no filters at all.
    auto r = chat(c.question, c.after_sofas ? sofas.value["filters"] : OJson(nullptr));
    ASSERT_TRUE(r.ok) << c.question << ": " << r.text;
    EXPECT_EQ(r.value["kind"], "products") << c.question;
    EXPECT_EQ(r.value["results"], c.want) << c.question << ": " << r.value.dump();
  }
}

TEST_F(AiPilot, FunctionAnswersAndErrorStatuses) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string expected;  // the reply's JSON text, or the error text
  };
  // A readable 200 comes back as it was, whatever its shape or unknown keys. An unreadable body
  // gives the same text with 200 and with 502, so that check wins over the status. For a readable
  // error, only a string under "error" is shown; a number there, or a "message" instead, falls
  // back to the general text.
  const std::vector<Case> cases = {
      {200, R"("düz metin")", true, R"("düz metin")"},
      {200, "[1,2]", true, "[1,2]"},
      {200, R"({"kind":"x","zz":1})", true, R"({"kind":"x","zz":1})"},
      {502, "<html>Bad Gateway</html>", false, "Tarn AI yanıtı okunamadı"},
      {200, "{kırık", false, "Tarn AI yanıtı okunamadı"},
      {400, R"({"error":"Mesaj geçersiz"})", false, "Mesaj geçersiz"},
      {400, R"({"error":5})", false, "Tarn AI isteği tamamlanamadı"},
      {500, R"({"message":"x"})", false, "Tarn AI isteği tamamlanamadı"},
  };
  for (const auto& c : cases) {
    fault({{"path", "/functions/v1/tarn-ai"}, {"status", c.status}, {"body", c.body}, {"count", 1}});
    auto r = chat("merhaba");
    EXPECT_EQ(r.ok, c.ok) << c.body;
    EXPECT_EQ(r.text, c.expected) << c.body;
  }
}

TEST_F(AiPilot, MessageAndPreviousLimits) {
  // Counting starts here, and the totals checked below run on through the test without another
  // reset.
  server().reset_request_counts();
  // The letter ğ takes two bytes in UTF-8, so this message is 8000 bytes long and still accepted:
  // the limit counts characters.
  auto longest = chat([] {
    std::string s;
    for (int i = 0; i < 4000; ++i) s += "ğ";
    return s;
  }());
  EXPECT_TRUE(longest.ok) << longest.text;
  // Three spaces are a valid message. They are not trimmed to an empty one before the length
  // check, and the count below shows that they were sent.
  EXPECT_TRUE(chat("   ").ok);
  EXPECT_EQ(requests("POST /functions/v1/tarn-ai"), 2);
  // The two lengths just outside the range, 0 and 4001. Both are refused before a request is made,
  // as the final count confirms.
  for (const std::string& bad : {std::string(), std::string(4001, 'a')}) {
    auto r = chat(bad);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Mesaj 1–4000 karakter olmalı");
  }

  // {"k":"aaa…"} of exactly 4096 bytes is sent back as filters by the stand-in.
  auto previous = [](std::size_t bytes) { return OJson{{"k", std::string(bytes - 8, 'a')}}; };
  // The empty form {"k":""} takes 8 bytes, so a size of 4096 means 4088 letters. This checks that
  // sum, since the two cases at the limit are only meaningful if it is exact.
  ASSERT_EQ(previous(4096).dump().size(), 4096u);
  auto sent = chat("deri", previous(4096));
  ASSERT_TRUE(sent.ok) << sent.text;
  EXPECT_EQ(sent.value["filters"]["k"], previous(4096)["k"]);
  auto refused = chat("deri", previous(4097));
  EXPECT_EQ(refused.text, "Önceki arama bilgisi çok büyük");
  // A previous value that is not an object, here an array and a string, is left out without an
  // error: the chat succeeds and its filters hold no "k".
  for (const OJson& ignored : {OJson::array({OJson{{"k", 1}}}), OJson("metin")}) {
    auto r = chat("deri", ignored);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_FALSE(r.value["filters"].contains("k"));
  }
  // The two messages sent earlier, the 4096-byte filters and the two ignored values make five. The
  // 4097-byte one was refused without a request.
  EXPECT_EQ(requests("POST /functions/v1/tarn-ai"), 5);
}

TEST_F(AiPilot, TrailingSlashesOfTheBaseAddress) {
  EXPECT_EQ(tarn_ai_url("http://h:1///"), "http://h:1/functions/v1/tarn-ai");
  auto session = current_session(state());
  ASSERT_TRUE(session);
  server().reset_request_counts();
  // Calls the request function directly with a configuration of its own, because the dispatcher
  // would use the address the fixture set up.
  const BackendConfig slashed{config_.supabase_url + "///", config_.supabase_anon_key};
  auto r = assistant_chat_request(slashed, session->access_token, brand_id(), "Siyah deri koltuk", nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["kind"], "products");
  EXPECT_EQ(requests("POST /functions/v1/tarn-ai"), 1);
}

TEST_F(AiPilot, UnauthorizedRefreshesOnceAndSendsOnceMore) {
  server().reset_request_counts();
  // Only the first send meets the 401. The session is then refreshed with one token request and
  // the same question sent again, which makes two sends in all.
  fault({{"path", "/functions/v1/tarn-ai"}, {"status", 401}, {"body", R"({"error":"E"})"}, {"count", 1}});
  auto r = chat("Siyah deri koltuk");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(requests("POST /functions/v1/tarn-ai"), 2);
  EXPECT_EQ(requests("POST /auth/v1/token"), 1);
  EXPECT_EQ(count_lines("[ERROR] 401 alındı, oturum zorla yenileniyor: E [401]"), 1u);

  server().reset_request_counts();
  // Five faults are more than the two sends allowed, so the second is refused as well. The counts
  // show that it ends there: no third send, no second refresh, and the error reaches the caller.
  fault({{"path", "/functions/v1/tarn-ai"}, {"status", 401}, {"body", R"({"error":"E"})"}, {"count", 5}});
  auto twice = chat("Siyah deri koltuk");
  EXPECT_FALSE(twice.ok);
  EXPECT_EQ(twice.text, "E [401]");
  EXPECT_EQ(requests("POST /functions/v1/tarn-ai"), 2);
  EXPECT_EQ(requests("POST /auth/v1/token"), 1);
}

TEST_F(AiPilot, StandInChecksTokenAndMembership) {
  auto session = current_session(state());
  ASSERT_TRUE(session);
  // Posts to the function without going through the chat command, so the raw status can be seen
  // with no refresh or retry in between. An empty token skips with_bearer.
  auto post = [&](const std::string& token, const std::string& brand) {
    auto req = anon_request("POST", config_, "/functions/v1/tarn-ai");
    if (!token.empty()) req = with_bearer(std::move(req), token);
    return with_json_body(std::move(req), OJson{{"brand_id", brand}, {"message", "deri"}}).send();
  };
  auto member = post(session->access_token, brand_id());
  ASSERT_TRUE(member);
  EXPECT_EQ(member->status, 200);
  // The token is valid but its user is not a member of the new brand, so the answer is 403.
  // Without a user's token it is 401, the status that makes the chat refresh its session.
  auto stranger = post(session->access_token, add_brand("other"));
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->status, 403);
  EXPECT_TRUE((*parse_json_strict(stranger->body))["error"].is_string());
  auto nobody = post("", brand_id());
  ASSERT_TRUE(nobody);
  EXPECT_EQ(nobody->status, 401);
}

TEST_F(AiPilot, StatusReadsTheHealthAnswer) {
  {
    ::setenv(std::string(kAiPilotBaseVariable).c_str(), "http://127.0.0.1:9", 1);
    // Without a backend configuration the chat cannot be ready, and nothing is expected to listen
    // on port 9, so both halves of the status are negative. The variable is put back afterwards
    // because the rest of the test asks the fake.
    AppState offline(std::nullopt);
    EXPECT_EQ(ai_pilot_status(offline).dump(), R"({"chatReady":false,"local":null,"visualReady":false})");
    ::setenv(std::string(kAiPilotBaseVariable).c_str(), fake_.base().c_str(), 1);
  }
  // A JSON answer is enough for visualReady, even with status 500 and "ok" false. The body is
  // handed on under "local" for the page to read.
  fake_.answer("/health", {500, R"({"ok":false})"});
  auto r = call("ai_pilot_status");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.text, R"({"chatReady":true,"local":{"ok":false},"visualReady":true})");

  fake_.answer("/health", {200, "ready", "text/plain"});
  EXPECT_EQ(call("ai_pilot_status").text, R"({"chatReady":true,"local":null,"visualReady":false})");

  // The fake answers after 4.5 s. The upper bound of 4.3 s shows that the status gave up before
  // that answer came, and the lower bound of 2.8 s that it did wait instead of failing at once.
  fake_.answer("/health", {200, "{}", "application/json", 4500});
  const auto start = std::chrono::steady_clock::now();
  auto silent = call("ai_pilot_status");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(silent.value["visualReady"], false);
  EXPECT_GE(waited, std::chrono::milliseconds(2800));
  EXPECT_LT(waited, std::chrono::milliseconds(4300));
}

// The page asks for the status every 30 seconds: a computer without the
// local service gets one line for it, and another only when that changes.
TEST_F(AiPilot, StatusLogsTheLocalServiceOnlyWhenItsStandingChanges) {
  const std::string variable(kAiPilotBaseVariable);
  const std::string absent = "yerel AI servisine ulaşılamıyor";
  const std::string answering = "yerel AI servisi yanıt veriyor";
  const std::string unreadable = "yerel AI servisinin sağlık yanıtı okunamadı";
  // The assertion inside ends only this lambda, not the test; the line counts that follow still
  // run.
  auto ask = [&](int times) {
    for (int i = 0; i < times; ++i) ASSERT_TRUE(call("ai_pilot_status").ok);
  };
  // A port no other test asks (each address is followed on its own).
  const std::string closed = "http://127.0.0.1:7";
  ::setenv(variable.c_str(), closed.c_str(), 1);
  ask(4);
  EXPECT_EQ(count_lines(absent), 1u) << log_text();
  // The request layer's general failure line must stay out of the log, or each poll would add one.
  // The single line written carries the failed address instead, as checked next.
  EXPECT_EQ(count_lines("ağ isteği başarısız"), 0u) << log_text();
  EXPECT_NE(log_text().find("GET " + closed + "/health: "), std::string::npos) << log_text();

  ::setenv(variable.c_str(), fake_.base().c_str(), 1);
  // Another address starts with no known standing, so its first good answer is logged and the next
  // two are not.
  ask(3);
  EXPECT_EQ(count_lines(answering), 1u) << log_text();
  fake_.answer("/health", {200, "ready", "text/plain"});
  ask(3);
  EXPECT_EQ(count_lines(unreadable), 1u) << log_text();
  fake_.answer("/health", {200, R"({"ok":true})"});
  ask(1);
  // The log is never cleared during the test, so counts add up: one line from the first good
  // answers and one for the return from the unreadable state.
  EXPECT_EQ(count_lines(answering), 2u) << log_text();

  // The service goes away.
  fake_.answer("/health", {200, "{}", "application/json", 4500});
  // The answer comes later than the status waits, so each of these asks lasts the full time-out.
  // The second "absent" line belongs to this address; the first was the closed port's.
  ask(2);
  EXPECT_EQ(count_lines(absent), 2u) << log_text();
  EXPECT_EQ(count_lines("ağ isteği başarısız"), 0u) << log_text();
}

TEST_F(AiPilot, IndexSendsOnlyProductsWithCachedThumbnails) {
  // Both products carry the same thumbnail_path, so that field cannot explain why one is sent and
  // the other is not. The cached file decides.
  auto make = [](std::string id, std::string sku) {
    Product p;
    p.id = std::move(id);
    p.sku = std::move(sku);
    p.name = "Ürün";
    p.category = "Koltuk";
    p.version = "1";
    p.thumbnail_path = "th/main.png";
    p.updated_at = "2026-01-01T00:00:00Z";
    p.is_active = true;
    return p;
  };
  ASSERT_TRUE(write_local_catalog({"acme", {make("p1", "AC-1"), make("p2", "AC-2")}}));
  fake_.answer("/index", {200, R"({"indexed":0})"});
  ASSERT_TRUE(call("ai_pilot_index", {{"brand", "acme"}}).ok);
  // With no thumbnail on disk the request is still made, with an empty product list.
  EXPECT_EQ(fake_.received("/index").back(), R"({"brand":"acme","products":[]})");

  fs::create_directories(brand_thumbs_dir("acme"));
  // The cached file is named after the SKU in lower case: AC-2 is looked for as ac-2.png. No
  // ac-1.png exists, so p1 is missing from the body below.
  const fs::path thumb = brand_thumbs_dir("acme") / "ac-2.png";
  write_text(thumb, "png");
  fake_.answer("/index", {200, R"({"indexed":1,"skipped":1})"});
  auto r = call("ai_pilot_index", {{"brand", "acme"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, R"({"indexed":1,"skipped":1})");
  EXPECT_EQ(*parse_json_strict(fake_.received("/index").back()),
            (OJson{{"brand", "acme"},
                   {"products", OJson::array({OJson{{"category", "Koltuk"}, {"id", "p2"}, {"sku", "AC-2"},
                                                    {"thumbnail", thumb.string()}}})}}));

  struct Case {
    FakeAiService::Answer answer;
    std::string text;
  };
  // A string under "error" is shown as it is, another JSON error body gives the general text, and
  // a 200 that is not JSON gives the decoding text.
  for (const auto& c : std::vector<Case>{{{503, R"({"error":"Model yükleniyor"})"}, "Model yükleniyor"},
                                         {{500, R"({"detail":"x"})"}, "AI servisi hata verdi"},
                                         {{200, "tamam", "text/plain"}, std::string(kDecodeErrorText)}}) {
    fake_.answer("/index", c.answer);
    EXPECT_EQ(call("ai_pilot_index", {{"brand", "acme"}}).text, c.text);
  }
  EXPECT_EQ(call("ai_pilot_index", {{"brand", "yok"}}).text, "marka bulunamadı");
  ::setenv(std::string(kAiPilotBaseVariable).c_str(), "http://127.0.0.1:9", 1);
  EXPECT_EQ(call("ai_pilot_index", {{"brand", "acme"}}).text,
            "Yerel AI servisine bağlanılamadı. ai-pilot servisini başlatın.");
}

TEST_F(AiPilot, SearchChecksModeThenSize) {
  // The limit applies to the base64 text as received, not to the picture it decodes to: exactly
  // this many characters pass and one more is refused.
  const std::string limit(kSearchImageMaxBytes, 'A');
  auto search = [&](const std::string& mode, const std::string& image) {
    return call("ai_pilot_search", {{"brand", "acme"}, {"mode", mode}, {"imageBase64", image}});
  };
  // Both faults are present here, and the mode is the one reported. Modes are matched with their
  // case, so "Visual" is not "visual".
  EXPECT_EQ(search("Visual", limit + "A").text, "Geçersiz AI arama modu");
  EXPECT_EQ(search("visual", limit + "A").text, "Görsel 8 MB sınırını aşıyor");
  // Neither refusal reached the service. This has to be checked before the valid search below,
  // which does.
  EXPECT_TRUE(fake_.received("/search").empty());
  fake_.answer("/search", {200, R"({"results":["p1"],"message":"1"})"});
  auto r = search("moodboard", limit);
  ASSERT_TRUE(r.ok) << r.text;
  auto sent = parse_json_strict(fake_.received("/search").back());
  EXPECT_EQ((*sent)["image_base64"].get<std::string>().size(), kSearchImageMaxBytes);
  EXPECT_EQ((*sent)["mode"], "moodboard");
  EXPECT_EQ((*sent)["brand"], "acme");

  // Logging out comes last because the commands above need the session. The image is small and the
  // mode valid, so the missing session is all that is left to refuse.
  call("auth_logout");
  EXPECT_EQ(search("visual", "AAAA").text, "oturum yok");
  EXPECT_EQ(call("ai_pilot_index", {{"brand", "acme"}}).text, "oturum yok");
}

TEST_F(AiPilot, ReadImage) {
  const fs::path dir = home() / "drop";
  // A folder with a picture's extension passes the check on the name and must be refused as a file
  // without usable content.
  fs::create_directories(dir / "folder.png");
  write_text(dir / "photo.JPG", "\xff\xd8\xff");
  write_text(dir / "a.webp", "RIFF");
  write_text(dir / "empty.png", "");
  // One byte over the limit, beside a file of exactly the limit: the bound itself is allowed.
  write_text(dir / "big.jpeg", std::string(kDroppedImageMaxBytes + 1, 'x'));
  write_text(dir / "max.jpeg", std::string(kDroppedImageMaxBytes, 'x'));
  write_text(dir / "note.gif", "GIF");
  write_text(dir / "noext", "x");
  struct Case {
    std::string name;
    std::string expected;  // the data URL's start, or the error text
    bool ok;
  };
  // The type comes from the extension in either case, so photo.JPG becomes image/jpeg; its bytes
  // FF D8 FF encode to "/9j/". An unsupported or absent extension has its own text, and so does a
  // file that does not exist.
  const std::vector<Case> cases = {
      {"photo.JPG", "data:image/jpeg;base64,/9j/", true},
      {"a.webp", "data:image/webp;base64,UklGRg==", true},
      {"max.jpeg", "data:image/jpeg;base64,eHh4", true},
      {"empty.png", "Görsel boş veya 8 MB sınırını aşıyor", false},
      {"big.jpeg", "Görsel boş veya 8 MB sınırını aşıyor", false},
      {"folder.png", "Görsel boş veya 8 MB sınırını aşıyor", false},
      {"missing.png", "Görsel okunamadı", false},
      {"note.gif", "JPG, PNG veya WebP seçin", false},
      {"noext", "JPG, PNG veya WebP seçin", false},
  };
  for (const auto& c : cases) {
    auto r = call("ai_pilot_read_image", {{"path", (dir / c.name).string()}});
    // Fatal on a mismatch, because the branch below reads dataUrl and that is present only in a
    // successful reply.
    ASSERT_EQ(r.ok, c.ok) << c.name << ": " << r.text;
    if (c.ok) {
      EXPECT_EQ(r.value.size(), 1u);
      EXPECT_TRUE(r.value["dataUrl"].get<std::string>().starts_with(c.expected)) << c.name;
    } else {
      EXPECT_EQ(r.text, c.expected) << c.name;
    }
  }
  call("auth_logout");
  EXPECT_EQ(call("ai_pilot_read_image", {{"path", (dir / "photo.JPG").string()}}).text, "oturum yok");
}

// Lengths 0 to 3 cover each padding: one byte left over gives two signs, two bytes give one, and a
// full group of three none.
TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  // FB FF splits into the six-bit values 62, 63 and 60, which are "+", "/" and "8". It reaches the
  // two characters in which the standard alphabet differs from the URL-safe one.
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

}  // namespace
