#pragma once
// Integration fixture: the stand-in backend in-process on an ephemeral port,
// a temporary data root, an application state with an in-memory credential
// store and an event recorder, and the dispatcher with every command.
#include "backend/backend.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "app/startup.hpp"
#include "core/paths.hpp"
#include "platform/credentials.hpp"
#include "accounts/session.hpp"
#include "support/recording_handle.hpp"
#include "support/test_support.hpp"

#include "localbackend/server.hpp"

#include <fmt/format.h>

#include <future>
#include <memory>
#include <mutex>
#include <random>

namespace tarn::testing {

struct CmdReply {
  bool ok = false;
  std::string text;  // the failure text, or the reply's JSON text
  OJson value;       // the reply, parsed (null on failure)
};

// The keys of a reply object, in their order.
inline std::vector<std::string> keys_of(const OJson& o) {
  std::vector<std::string> k;
  for (auto& [key, v] : o.items()) k.push_back(key);
  return k;
}

// Sends a command through `dispatcher` and waits for its reply.
inline CmdReply call_through(Dispatcher& dispatcher, const std::shared_ptr<AppHandle>& handle, std::string_view name,
                             const OJson& args = OJson::object()) {
  auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  bool handled = dispatcher.dispatch(name, args, handle,
                                     [done](bool ok, std::string text) { done->set_value({ok, std::move(text)}); });
  if (!handled) return {false, "not handled", nullptr};
  auto [ok, text] = done->get_future().get();
  CmdReply r{ok, text, nullptr};
  if (ok) r.value = *parse_json_strict(text);
  return r;
}

// Another copy of the program beside the fixture's, on the same data folder
// and the same credential store (one keyring): a state, a dispatcher and an
// event recorder of its own.
struct OtherCopy {
  std::unique_ptr<AppState> state;
  std::shared_ptr<RecordingHandle> handle = std::make_shared<RecordingHandle>();
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<Dispatcher> dispatcher;
  CmdReply call(std::string_view name, const OJson& args = OJson::object()) {
    return call_through(*dispatcher, handle, name, args);
  }
};

class AccountsTest : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ::setenv("KAVO_LOCAL_TEST", "1", 1);
    ASSERT_TRUE(ensure_app_dirs());
    lb_dir_ = home() / "backend";
    start_backend();
    state_ = make_state();
  }
  void TearDown() override {
    dispatcher_.reset();
    runtime_.reset();
    state_.reset();
    if (server_) server_->stop();
    server_.reset();
    TempHome::TearDown();
  }

  void start_backend() {
    localbackend::Options o;
    o.data_dir = lb_dir_;
    o.print_codes = false;
    o.seed_demo = seed_demo_;
    if (port_) o.port = port_;
    server_ = std::make_unique<localbackend::Server>(o);
    server_->start();
    port_ = server_->port();
    config_ = BackendConfig{server_->base_url(), server_->anon_key()};
  }
  // Set before SetUp: the stand-in starts with its demo data set.
  bool seed_demo_ = false;

  void stop_backend() {
    server_->stop();
    server_.reset();
  }

  // A fresh application state (a restart), sharing the credential store.
  std::unique_ptr<AppState> make_state() {
    dispatcher_.reset();
    runtime_.reset();
    auto s = std::make_unique<AppState>(config_);
    s->credentials = store_;
    s->app_handle.set(handle_);
    runtime_ = std::make_unique<Runtime>(8, 2);
    dispatcher_ = std::make_unique<Dispatcher>(*s, *runtime_);
    register_all_commands(*dispatcher_);
    return s;
  }
  void restart() { state_ = make_state(); }
  AppState& state() { return *state_; }

  CmdReply call(std::string_view name, const OJson& args = OJson::object()) {
    return call_through(*dispatcher_, handle_, name, args);
  }

  std::unique_ptr<OtherCopy> other_copy() {
    auto copy = std::make_unique<OtherCopy>();
    copy->state = std::make_unique<AppState>(config_);
    copy->state->credentials = store_;
    copy->state->app_handle.set(copy->handle);
    copy->runtime = std::make_unique<Runtime>(8, 2);
    copy->dispatcher = std::make_unique<Dispatcher>(*copy->state, *copy->runtime);
    register_all_commands(*copy->dispatcher);
    return copy;
  }

  // The stand-in's own routes (test control, raw REST) with the anonymous key.
  Result<HttpResponse> lb(std::string method, const std::string& path, const OJson& body = nullptr,
                          const std::string& token = {}) {
    auto req = anon_request(std::move(method), config_, path);
    if (!token.empty()) req = with_bearer(std::move(req), token);
    if (!body.is_null()) req = with_json_body(std::move(req), body);
    return req.send();
  }
  OJson seed(const std::string& table, const OJson& rows) {
    auto r = lb("POST", "/__test/seed", OJson{{"table", table}, {"rows", rows}});
    EXPECT_TRUE(r && r->status == 201) << (r ? r->body : r.error());
    return r ? *parse_json_strict(r->body) : OJson();
  }
  OJson select(const std::string& table, const OJson& match = OJson::object()) {
    auto r = lb("POST", "/__test/select", OJson{{"table", table}, {"match", match}});
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : r.error());
    return r ? *parse_json_strict(r->body) : OJson();
  }
  void fault(const OJson& f) {
    auto r = lb("POST", "/__test/faults", f);
    ASSERT_TRUE(r && r->status == 201) << (r ? r->body : r.error());
  }
  int requests(const std::string& key) {
    auto counts = server_->request_counts();
    auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
  }

  // A brand (returns its id) and an active membership of the user.
  std::string add_brand(const std::string& slug, const OJson& extra = OJson::object()) {
    OJson row{{"slug", slug}, {"name", slug + " Marka"}};
    for (auto& [k, v] : extra.items()) row[k] = v;
    return seed("brands", OJson::array({row}))[0]["id"];
  }
  void add_membership(const std::string& user_id, const std::string& brand_id, const std::string& status = "active",
                      const std::string& role = "architect") {
    seed("brand_memberships", OJson::array({OJson{{"profile_id", user_id},
                                                  {"brand_id", brand_id},
                                                  {"status", status},
                                                  {"role", role},
                                                  {"source", "admin"}}}));
  }
  void accept_legal(const std::string& user_id) {
    seed("legal_acceptances",
         OJson::array({OJson{{"profile_id", user_id}, {"kvkk_version", "2026-09-21"}, {"privacy_version", "2026-09-21"}}}));
  }
  // The stand-in's user id for an address (creating the user).
  std::string user_id(const std::string& email) { return server_->sign_in(email).user_id; }

  // Requests a code and signs in with it through the commands (of `copy`,
  // else of the fixture's copy).
  CmdReply sign_in(const std::string& email, OtherCopy* copy = nullptr) {
    auto send = [&](std::string_view name, const OJson& args) { return copy ? copy->call(name, args) : call(name, args); };
    auto requested = send("auth_request_code", OJson{{"email", email}});
    EXPECT_TRUE(requested.ok) << requested.text;
    auto code = server_->last_code(email);
    EXPECT_TRUE(code.has_value());
    return send("auth_login", OJson{{"email", email}, {"code", code.value_or("")}});
  }

  std::optional<std::string> stored_token() {
    return store_->peek(credential_service(), std::string(kRefreshTokenAccount));
  }

  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<RecordingHandle> handle_ = std::make_shared<RecordingHandle>();
  std::unique_ptr<localbackend::Server> server_;
  BackendConfig config_;
  fs::path lb_dir_;
  int port_ = 0;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace tarn::testing
