// The panel's guards and the replies and log lines it derives itself.
#include "brand/brand_admin.hpp"

#include <gtest/gtest.h>

using namespace tarn;

namespace {

Brand brand(std::string slug, std::string role) {
  Brand b;
  // The id has to be built before the next line moves the slug away: brand("lume", "architect")
  // gets the id "lume-id".
  b.id = slug + "-id";
  b.slug = std::move(slug);
  b.membership_role = std::move(role);
  return b;
}

}  // namespace

// Each row goes through both guards. They part only in the third row, where managing lume
// satisfies the role guard but gives no right over nordvik.
TEST(BrandAdminGuards, AdministratorManagerOfTheBrandOfAnotherAndDesigner) {
  struct Case {
    const char* who;
    std::string role;
    std::vector<Brand> brands;
    bool brand_guard;  // require_brand_manager for "nordvik"
    bool role_guard;   // require_brand_manager_role
  };
  // The administrator row has no brands at all, so the role alone must open both guards; the
  // manager row has the plain role "user", so its membership must.
  const std::vector<Case> cases{
      {"administrator without the brand", "admin", {}, true, true},
      {"manager of nordvik", "user", {brand("lume", "architect"), brand("nordvik", "manager")}, true, true},
      {"architect at nordvik, manager of lume", "user", {brand("nordvik", "architect"), brand("lume", "manager")}, false,
       true},
      {"designer", "user", {brand("nordvik", "architect")}, false, false},
      {"nobody signed in", "architect", {}, false, false},
  };
  for (const auto& c : cases) {
    // A new state for each row, so no role or brand carries over from the row before.
    AppState state(std::nullopt);
    state.role.set(c.role);
    state.brands.set(c.brands);
    auto by_brand = require_brand_manager(state, "nordvik");
    EXPECT_EQ(by_brand.has_value(), c.brand_guard) << c.who;
    // The error may be read only when the guard refused; a result that holds a value has none.
    if (!by_brand) {
      EXPECT_EQ(by_brand.error(), "bu marka için yönetici yetkiniz yok") << c.who;
    }
    auto by_role = require_brand_manager_role(state);
    EXPECT_EQ(by_role.has_value(), c.role_guard) << c.who;
    if (!by_role) {
      EXPECT_EQ(by_role.error(), "bu işlem için marka yöneticisi yetkisi gerekir") << c.who;
    }
  }
  // The slug must match exactly.
  AppState state(std::nullopt);
  // No role is set here, so the nordvik membership is all that could open the guard: "Nordvik"
  // differs from it by case, "nordvik " by a trailing blank.
  state.brands.set({brand("nordvik", "manager")});
  EXPECT_FALSE(require_brand_manager(state, "Nordvik"));
  EXPECT_FALSE(require_brand_manager(state, "nordvik "));
}

TEST(BrandAdminReplies, InviteAddressDecisionAndCount) {
  // Pairs of the address given and the one expected; a missing, empty or all-blank address comes
  // out as no address.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> addresses{
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\n ", std::nullopt},
      {"\u00a0ofis@example.test\u3000", "ofis@example.test"},  // Unicode blanks too
      {"  A b@example.test ", "A b@example.test"},            // only the ends
  };
  for (const auto& [given, expected] : addresses) EXPECT_EQ(invite_address(given), expected) << given.value_or("(none)");

  // A text reply is returned as it came; for null or an array the decision asked for stands in, so
  // ["rejected"] gives "reject".
  EXPECT_EQ(decision_reply(OJson("active"), "approve"), "active");
  EXPECT_EQ(decision_reply(OJson(nullptr), "approve"), "approve");
  EXPECT_EQ(decision_reply(OJson::array({"rejected"}), "reject"), "reject");

  // Whole numbers pass unchanged, negative ones too; 2.5 is not rounded, "3" not parsed and [3]
  // not unwrapped, each giving 0.
  EXPECT_EQ(pending_count_reply(OJson(3)), 3);
  EXPECT_EQ(pending_count_reply(OJson(-2)), -2);
  for (const OJson& other : {OJson(nullptr), OJson(2.5), OJson("3"), OJson::array({3})})
    EXPECT_EQ(pending_count_reply(other), 0) << other.dump();

  // Only an array yields a row: a bare object gives null, even with the same fields.
  EXPECT_EQ(first_row_or_null(OJson::array({OJson{{"join_code", "X"}}, 2})), (OJson{{"join_code", "X"}}));
  for (const OJson& other : {OJson::array(), OJson::object(), OJson(nullptr), OJson{{"join_code", "X"}}})
    EXPECT_TRUE(first_row_or_null(other).is_null()) << other.dump();
}

TEST(BrandAdminLog, LinesNameIdsOnly) {
  // The invite line is told only whether there was an address, so the address itself cannot reach
  // the log.
  EXPECT_EQ(invite_log_line("b-1", true), "davet oluşturuldu: b-1 (adresli)");
  EXPECT_EQ(invite_log_line("b-1", false), "davet oluşturuldu: b-1 (adressiz)");
  EXPECT_EQ(decision_log_line("m-7", "rejected"), "üyelik kararı: m-7 → rejected");
  EXPECT_EQ(discovery_log_line("b-1", "listed", false), "keşif ayarı: b-1 → listed (açık: false)");
  EXPECT_EQ(discovery_log_line("b-1", "code", true), "keşif ayarı: b-1 → code (açık: true)");
  EXPECT_EQ(join_code_log_line("b-1"), "katılma kodu yenilendi: b-1");
}
