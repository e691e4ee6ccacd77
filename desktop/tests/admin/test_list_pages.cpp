// The lists of the administration, accounts, support and plug-in screens
// against a service that answers at most a fixed number of rows to one
// read (here 100): every list comes whole, and a decision taken on a list
// (a name already taken) also sees the rows beyond the first answer.
#include "admin/brand_registry.hpp"
#include "support/admin_harness.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarn::testing {
namespace {

constexpr int kLimit = 100;
constexpr int kRows = 130;  // just over the limit

std::string uuid_of(int kind, int n) { return fmt::format("{:08}-0000-4000-8000-{:012}", kind, n); }

class ListPages : public AdminBackend {
 protected:
  // A product of "acme" with `count` option groups and variants.
  std::string product_with_setup(int count) {
    const std::string product =
        seed("products", OJson::array({OJson{{"brand_id", brand_id()}, {"sku", "AC-VAR-0001"}, {"name", "Koltuk"},
                                             {"collection", ""}, {"thumbnail_path", "acme/ac-var-0001.webp"},
                                             {"version", "1"}, {"is_active", true}}}))[0]["id"];
    OJson groups = OJson::array(), variants = OJson::array();
    for (int n = 0; n < count; ++n) {
      groups.push_back(OJson{{"product_id", product}, {"name", fmt::format("Grup {:03}", n)}, {"sort_order", n % 7}});
      variants.push_back(OJson{{"product_id", product}, {"name", fmt::format("Varyant {:03}", n)}});
    }
    seed("product_option_groups", groups);
    seed("product_variants", variants);
    return product;
  }
};

// Each list is read at the limit and with the limit lifted: the two answers
// are the same, and hold more rows than one answer of the service.
TEST_F(ListPages, EveryListComesWholePastTheRowLimit) {
  // Brands the designer is invited to, belongs to, and finds listed.
  OJson brands = OJson::array();
  for (int n = 0; n < kRows; ++n)
    brands.push_back(OJson{{"slug", fmt::format("marka-{:03}", n)}, {"name", fmt::format("Marka {:03}", n)},
                           {"discovery", "listed"}});
  OJson invites = OJson::array(), memberships = OJson::array();
  for (const auto& b : seed("brands", brands)) {
    invites.push_back(OJson{{"brand_id", b["id"]}, {"email", designer().email}, {"token", "tok-" + b["slug"].get<std::string>()}});
    memberships.push_back(OJson{{"profile_id", designer().id}, {"brand_id", b["id"]}, {"status", "active"},
                                {"role", "architect"}, {"source", "admin"}});
  }
  seed("brand_invites", invites);
  seed("brand_memberships", memberships);

  OJson profiles = OJson::array(), tickets = OJson::array(), plugins = OJson::array(), collections = OJson::array(),
        features = OJson::array();
  for (int n = 0; n < kRows; ++n) {
    profiles.push_back(OJson{{"id", uuid_of(1, n)}, {"email", fmt::format("kisi{:03}@tarn.test", n)}});
    tickets.push_back(OJson{{"profile_id", admin().id}, {"category", "other"}, {"subject", fmt::format("Konu {}", n)},
                            {"description", "Açıklama"}});
    plugins.push_back(OJson{{"slug", fmt::format("eklenti-{:03}", n)}, {"name", fmt::format("Eklenti {:03}", n)},
                            {"status", n % 10 == 0 ? "draft" : "published"},
                            {"published_at", n % 3 == 0 ? OJson(nullptr) : OJson("2026-05-01T10:00:00+00:00")}});
    collections.push_back(OJson{{"brand_id", brand_id()}, {"name", fmt::format("Koleksiyon {:03}", n)}, {"sort_order", n % 5}});
    features.push_back(OJson{{"name", fmt::format("ozellik_{:03}", n)}, {"enabled", n % 2 == 0}});
  }
  seed("profiles", profiles);
  const std::string ticket = seed("support_tickets", tickets)[0]["id"];
  OJson messages = OJson::array();
  for (int n = 0; n < kRows; ++n)
    messages.push_back(OJson{{"ticket_id", ticket}, {"sender_profile_id", admin().id}, {"body", fmt::format("Mesaj {}", n)}});
  seed("support_ticket_messages", messages);
  seed("plugins", plugins);
  seed("collections", collections);
  seed("app_features", features);
  const std::string product = product_with_setup(kRows);

  struct Case {
    std::string command;
    OJson args;
    bool as_designer;
    std::function<OJson(const OJson&)> list;  // the list within the reply
  };
  const auto whole = [](const OJson& v) { return v; };
  const auto member = [](const char* key) { return [key](const OJson& v) { return v[key]; }; };
  const std::vector<Case> cases = {
      {"admin_list_users", OJson::object(), false, whole},
      {"admin_brand_list", OJson::object(), false, whole},
      {"admin_list_collections", {{"brand", "acme"}}, false, whole},
      {"admin_variant_setup", {{"productId", product}}, false, member("variants")},
      {"admin_variant_setup", {{"productId", product}}, false, member("groups")},
      {"support_list", OJson::object(), false, whole},
      {"support_messages", {{"ticketId", ticket}}, false, whole},
      {"plugins_catalog", OJson::object(), false, member("plugins")},
      {"plugin_admin_list", OJson::object(), false, member("plugins")},
      {"app_features", OJson::object(), false, whole},
      {"invites_mine", OJson::object(), true, whole},
      {"join_discover", OJson::object(), true, whole},
      {"memberships_refresh", OJson::object(), true, member("memberships")},
  };
  bool designer_in = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    if (c.as_designer != designer_in) {
      sign_in_as(c.as_designer ? designer() : admin());
      designer_in = c.as_designer;
    }
    server().set_max_rows(0);
    auto all = call(c.command, c.args);
    ASSERT_TRUE(all.ok) << all.text;
    server().set_max_rows(kLimit);
    auto paged = call(c.command, c.args);
    ASSERT_TRUE(paged.ok) << paged.text;
    const OJson expected = c.list(all.value), got = c.list(paged.value);
    ASSERT_TRUE(expected.is_array());
    EXPECT_GT(expected.size(), static_cast<std::size_t>(kLimit));
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_EQ(got, expected);
  }
}

// The newest messages of a long conversation are there, the user's own
// reply among them once she sent it.
TEST_F(ListPages, AReplyToALongTicketIsInItsMessages) {
  sign_in_as(designer());
  const std::string ticket = seed("support_tickets", OJson::array({OJson{{"profile_id", designer().id},
                                                                         {"category", "other"},
                                                                         {"subject", "Uzun yazışma"},
                                                                         {"description", "Açıklama"}}}))[0]["id"];
  OJson messages = OJson::array();
  for (int n = 0; n < kRows; ++n)
    messages.push_back(OJson{{"ticket_id", ticket},
                             {"sender_profile_id", designer().id},
                             {"body", fmt::format("Mesaj {}", n)},
                             {"created_at", fmt::format("2026-03-01T10:{:02}:{:02}+00:00", n / 60, n % 60)}});
  seed("support_ticket_messages", messages);
  server().set_max_rows(kLimit);
  auto replied = call("support_reply", {{"ticketId", ticket}, {"body", "Yeni dosyayı denedim, oldu."}});
  ASSERT_TRUE(replied.ok) << replied.text;
  auto listed = call("support_messages", {{"ticketId", ticket}});
  ASSERT_TRUE(listed.ok) << listed.text;
  ASSERT_EQ(listed.value.size(), static_cast<std::size_t>(kRows + 1));
  EXPECT_EQ(listed.value[kRows - 1]["body"], fmt::format("Mesaj {}", kRows - 1));
  EXPECT_EQ(listed.value[kRows]["body"], "Yeni dosyayı denedim, oldu.");
  EXPECT_EQ(listed.value[kRows]["id"], replied.value["id"]);
}

// A name another row bears is refused also when that row lies beyond the
// first answer of the service (each name differs from the stored one only
// in case, which the service's own unique rules would let through).
TEST_F(ListPages, ANameTakenBeyondTheFirstAnswerIsRefused) {
  OJson brands = OJson::array(), collections = OJson::array();
  for (int n = 0; n < kRows; ++n) {
    brands.push_back(OJson{{"slug", fmt::format("marka-{:03}", n)}, {"name", fmt::format("Marka {:03}", n)}});
    collections.push_back(OJson{{"brand_id", brand_id()}, {"name", fmt::format("Kanat {:03}", n)}, {"sort_order", n}});
  }
  seed("brands", brands);
  seed("collections", collections);
  const std::string product = product_with_setup(kRows);
  server().set_max_rows(kLimit);

  const std::string last = fmt::format("{:03}", kRows - 1);
  struct Case {
    std::string command;
    OJson args;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"admin_save_brand",
       {{"name", "MARKA " + last}, {"slug", "yeni-marka"}, {"theme", OJson::object()}},
       fmt::format("{}: Marka {}", kBrandNameTakenText, last)},
      {"admin_create_collection",
       {{"brand", "acme"}, {"name", "KANAT " + last}},
       "koleksiyon oluşturulamadı — bu markada aynı isimde bir koleksiyon zaten var"},
      {"admin_option_group_add",
       {{"productId", product}, {"name", "GRUP " + last}, {"required", false}},
       fmt::format("Bu üründe \"Grup {}\" seçenek grubu zaten var", last)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(c.command, c.args).text, c.refusal);
  }
  EXPECT_EQ(select("brands", {{"slug", "yeni-marka"}}).size(), 0u);
  EXPECT_EQ(select("product_option_groups", {{"product_id", product}}).size(), static_cast<std::size_t>(kRows));
}

}  // namespace
}  // namespace tarn::testing
