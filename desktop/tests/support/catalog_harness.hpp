/*
 * Starts a local backend server for each test, seeds it over HTTP and builds the application
 * objects on top of it. Set-up runs in order of need: the running server gives the port, URL and
 * key, the seeded rows give the ids, and the state, runtime and dispatcher follow. Tests then send
 * commands through call(), which blocks until the reply arrives, while control() and its wrappers
 * reach the server's test routes directly, without passing through the application state.
 */
#pragma once
// The stand-in backend in-process with a signed-in member of brand "acme",
// an application state wired to it, the dispatcher, and an application
// handle that records the events sent to the page.
#include "backend/backend.hpp"
#include "catalog/catalog.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "app/startup.hpp"
#include "localbackend/server.hpp"
#include "core/paths.hpp"
#include "platform/credentials.hpp"
#include "accounts/session.hpp"
#include "support/recording_handle.hpp"
#include "support/test_support.hpp"

#include <httplib.h>

#include <future>
#include <mutex>
#include <thread>

namespace tarn::testing {

class CatalogBackend : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(ensure_app_dirs());
    localbackend::Options opts;
    opts.data_dir = home() / "backend";
    opts.print_codes = false;
    server = std::make_unique<localbackend::Server>(opts);
    server->start();
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    client->set_read_timeout(120, 0);  // a busy machine may answer slowly
    // The nested braces make an array of one object. The id is read back from the stored row,
    // because later rows and the local Brand must carry the same one.
    brand_id = seed("brands", {{{"slug", "acme"}, {"name", "Acme"}}})[0]["id"].get<std::string>();
    auto tokens = server->sign_in("ada@example.com");
    seed("brand_memberships",
         {{{"profile_id", tokens.user_id}, {"brand_id", brand_id}, {"status", "active"}, {"role", "architect"}}});
    state = std::make_unique<AppState>(BackendConfig{server->base_url(), server->anon_key()});
    // Set before store_refresh_token, which is handed this state.
    state->credentials = std::make_shared<MemoryCredentialStore>();
    ASSERT_TRUE(store_refresh_token(*state, tokens.refresh_token));
    // Signed in as a sign-in through the card leaves it: the legal texts
    // accepted (also for another state of this user that asks the backend).
    seed("legal_acceptances",
         {{{"profile_id", tokens.user_id}, {"kvkk_version", "2026-09-21"}, {"privacy_version", "2026-09-21"}}});
    state->session.set(Session{tokens.access_token, tokens.email, tokens.user_id, tokens.expires_at});
    state->legal.set(LegalStanding::Accepted);
    // The local copy must match the seeded row, above all in its id, which ties products and
    // memberships to the brand.
    Brand acme;
    acme.id = brand_id;
    acme.slug = "acme";
    acme.name = "Acme";
    state->brands.set({acme});
    state->app_handle.set(handle);
    runtime = std::make_unique<Runtime>(8, 2);
    dispatcher = std::make_unique<Dispatcher>(*state, *runtime);
    register_all_commands(*dispatcher);
  }
  void TearDown() override {
    // The dispatcher holds what it was given of the state and runtime, so it goes first. The
    // runtime goes before the state, since a task still running may use the state, and the server
    // stops after both so that such a task can still get its answer.
    dispatcher.reset();
    runtime.reset();  // waits for background tasks
    state.reset();
    server->stop();
    TempHome::TearDown();
  }

  // No answer or a status of 300 and above throws, so a failed seed cannot pass unnoticed. An
  // empty body gives a null Json, as parsing it would throw.
  Json control(const std::string& path, const Json& body) {
    auto res = client->Post(path, body.dump(), "application/json");
    if (!res || res->status >= 300) throw std::runtime_error("test control failed: " + path);
    return res->body.empty() ? Json() : Json::parse(res->body);
  }
  Json seed(const std::string& table, const Json& rows) { return control("/__test/seed", {{"table", table}, {"rows", rows}}); }
  // Bucket and key go into the query string as they are, so they must hold only characters that
  // need no escaping there.
  void put_object(const std::string& bucket, const std::string& key, const std::string& bytes) {
    auto res = client->Post(("/__test/object?bucket=" + bucket + "&key=" + key).c_str(), bytes, "application/octet-stream");
    if (!res || res->status != 201) throw std::runtime_error("object not stored");
  }
  void fault(const Json& f) { control("/__test/faults", f); }

  // A product row of the brand.
  Json product(const std::string& sku, const std::string& updated_at, bool active = true) {
    // Builds the row without storing it: pass it to seed() inside an array. The paths follow from
    // the sku, so "X-1" gives "acme/X-1/c.max", but no object is put there.
    return {{"brand_id", brand_id},       {"sku", sku},
            {"name", "Ürün " + sku},      {"collection", "Ada"},
            {"category", "Oturma"},       {"thumbnail_path", "acme/" + sku + "/thumb.webp"},
            {"models", {{"corona", {{"path", "acme/" + sku + "/c.max"}}}}},
            {"version", "1"},             {"updated_at", updated_at},
            {"is_active", active}};
  }

  // Dispatches and waits: ok and the reply text.
  std::pair<bool, std::string> call(std::string_view name, const Json& args) {
    // Shared with the callback, which may run on another thread: its own reference keeps the
    // promise alive until set_value has returned, even when the waiting caller has already gone
    // on.
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    bool handled = dispatcher->dispatch(name, to_ordered(args), handle,
                                        [done](bool ok, std::string text) { done->set_value({ok, std::move(text)}); });
    // Returns before get(), which has no time limit and would wait for a reply.
    if (!handled) return {false, "not handled"};
    return done->get_future().get();
  }

  // The key is the method, a blank and the path, as in "POST /functions/v1/get-file-url"; one not
  // counted gives 0.
  int requests(const std::string& key) {
    auto counts = server->request_counts();
    auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
  }

  std::string log_text() { return read_text(logs_dir() / ("app-" + utc_date(utc_now()) + ".log")); }

  std::unique_ptr<localbackend::Server> server;
  std::unique_ptr<httplib::Client> client;
  std::string brand_id;
  // Made with the fixture, before SetUp hands it to the state; call() passes the same one, so both
  // record in one place.
  std::shared_ptr<RecordingHandle> handle = std::make_shared<RecordingHandle>();
  // Members are destroyed in reverse order, so keep state, runtime and dispatcher declared in this
  // order, which matches TearDown.
  std::unique_ptr<AppState> state;
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<Dispatcher> dispatcher;
};

}  // namespace tarn::testing
