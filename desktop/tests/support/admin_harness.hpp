#pragma once
// The fixture of the administration, plug-in and support tests, on top of
// the accounts fixture (the stand-in in-process, a temporary data root in
// the local-test mode, the dispatcher with every command): brand "acme" with
// an administrator and a designer as members, one of them signed in through
// the program's own sign-in commands (the administrator at first), and the
// one application handle, which records the events sent to the page and
// answers the native dialogs from a script (`script_dialogs`).
//
//   class MyTest : public tarn::testing::AdminBackend {};
//   TEST_F(MyTest, ...) {
//     auto r = call("admin_list_products", {{"brand", "acme"}});
//     sign_in_as(designer());   // the same state, now the designer's session
//   }
#include "support/accounts_support.hpp"

#include <sstream>

namespace tarn::testing {

// A user of the stand-in: its address, id and platform role.
struct TestUser {
  std::string email;
  std::string id;
  std::string role;
};

class AdminBackend : public AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    if (HasFatalFailure()) return;
    dialog_script_ = home() / "dialogs.json";
    ::setenv("TARN_DIALOG_SCRIPT", dialog_script_.c_str(), 1);
    brand_id_ = add_brand("acme");
    admin_ = add_user("yonetici@tarn.test", "admin", "manager");
    designer_ = add_user("deniz@tarn.test", "user", "architect");
    sign_in_as(admin_);
  }

  const TestUser& admin() const { return admin_; }
  const TestUser& designer() const { return designer_; }
  const std::string& brand_id() const { return brand_id_; }
  RecordingHandle& handle() { return *handle_; }
  localbackend::Server& server() { return *server_; }

  // Signs the user in with an e-mail code through the sign-in commands, as
  // the page does; the state then holds the user's session, role and brands.
  void sign_in_as(const TestUser& user) {
    auto signed_in = sign_in(user.email);
    ASSERT_TRUE(signed_in.ok) << signed_in.text;
    ASSERT_EQ(signed_in.value["role"], user.role);
  }

  // A user with a platform role, the current legal texts accepted and an
  // active membership of brand "acme" in `brand_role`.
  TestUser add_user(const std::string& email, const std::string& role, const std::string& brand_role) {
    TestUser u{email, user_id(email), role};
    server_->set_role(email, role);
    accept_legal(u.id);
    add_membership(u.id, brand_id_, "active", brand_role);
    return u;
  }

  // The answers of the next native dialogs, in order: null cancels, a text
  // is one path, an array several.
  void script_dialogs(const OJson& answers) { write_text(dialog_script_, answers.dump()); }
  // The dialogs shown so far, as ScriptedDialogs recorded their requests.
  std::vector<OJson> dialogs_shown() {
    std::vector<OJson> out;
    std::istringstream lines(read_text(fs::path(dialog_script_.string() + ".requests")));
    for (std::string line; std::getline(lines, line);)
      if (auto v = parse_json_strict(line)) out.push_back(*v);
    return out;
  }

  std::string log_text() { return read_text(logs_dir() / ("app-" + utc_date(utc_now()) + ".log")); }

 private:
  std::string brand_id_;
  TestUser admin_, designer_;
  fs::path dialog_script_;
};

}  // namespace tarn::testing
