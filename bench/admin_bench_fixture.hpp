/*
 * Starts a local server, seeds one brand through its HTTP test endpoint, signs an administrator in
 * and copies the resulting brand, session and role into an application state. The dispatcher works
 * on that state, so a benchmark needs only a constructed object and its blocking call function.
 */
#pragma once
// The stand-in with brand "acme" and a signed-in administrator, and the
// dispatcher with every command on an application state that holds them:
// what the administration benchmarks share.
//
//   tarn::bench::AdminBench b(root / "backend", /*multipart=*/false, 0);
//   b.call("admin_bulk_scan", {{"brand", "acme"}, {"folder", dir}});
#include "app/startup.hpp"
#include "core/dispatcher.hpp"
#include "core/runtime.hpp"
#include "localbackend/server.hpp"
#include "platform/credentials.hpp"

#include <httplib.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

namespace tarn::bench {

inline localbackend::Options admin_bench_options(const std::filesystem::path& data_dir, bool multipart,
                                                 std::uint64_t upload_limit) {
  localbackend::Options o;
  o.data_dir = data_dir;
  o.print_codes = false;
  o.multipart = multipart;
  // Zero keeps the default limit of the options.
  if (upload_limit) o.upload_limit = upload_limit;
  return o;
}

// Members are initialised in declaration order, and each builds on earlier ones: reordering them
// would break construction.
struct AdminBench {
  localbackend::Server server;
  httplib::Client control;
  std::string brand_id;
  localbackend::Tokens tokens;
  AppState state;
  Runtime runtime{8, 2};
  Dispatcher dispatcher{state, runtime};

  // The comma expression starts the server before its port is read for the client. The role is
  // likewise set before the sign-in.
  AdminBench(const std::filesystem::path& data_dir, bool multipart, std::uint64_t upload_limit)
      : server(admin_bench_options(data_dir, multipart, upload_limit)),
        control("127.0.0.1", (server.start(), server.port())),
        brand_id(seed_brand()),
        tokens((server.set_role("admin@bench.test", "admin"), server.sign_in("admin@bench.test"))),
        state(BackendConfig{server.base_url(), server.anon_key()}) {
    state.credentials = std::make_shared<MemoryCredentialStore>();
    state.session.set(Session{tokens.access_token, tokens.email, tokens.user_id, tokens.expires_at});
    Brand acme;
    acme.id = brand_id;
    acme.slug = "acme";
    acme.name = "Acme";
    state.brands.set({acme});
    state.role.set("admin");
    register_all_commands(dispatcher);
  }
  // The body runs before members are destroyed, so the server stops while the dispatcher and
  // runtime still exist.
  ~AdminBench() { server.stop(); }

  // The command's reply text; a failure ends the benchmark.
  std::string call(std::string_view name, const OJson& args) {
    // The callback shares ownership of the promise; get() blocks until it delivers the reply.
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    dispatcher.dispatch(name, args, nullptr, [done](bool ok, std::string text) { done->set_value({ok, std::move(text)}); });
    auto [ok, text] = done->get_future().get();
    if (!ok) {
      fmt::print(stderr, "{} failed: {}\n", name, text);
      std::exit(1);
    }
    return text;
  }

 private:
  std::string seed_brand() {
    auto seeded = control.Post("/__test/seed", R"({"table":"brands","rows":[{"slug":"acme","name":"Acme"}]})",
                               "application/json");
    // The reply is an array of stored rows; the single seeded row is at index 0.
    return Json::parse(seeded->body)[0]["id"];
  }
};

}  // namespace tarn::bench
