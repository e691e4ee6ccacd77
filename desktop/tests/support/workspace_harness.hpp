#pragma once
// The stand-in backend in-process with a signed-in member of brand "acme"
// who has two products, plus what workspace tests need: the workspace
// commands through the dispatcher, a second device of the same user that
// applies operations directly, and a restart of the stand-in on its port.
#include "core/uuid.hpp"
#include "support/catalog_harness.hpp"
#include "workspace/workspace_queue.hpp"
#include "workspace/workspace_records.hpp"

#include <chrono>
#include <thread>

namespace tarn::testing {

class WorkspaceBackend : public CatalogBackend {
 protected:
  void SetUp() override {
    CatalogBackend::SetUp();
    auto rows = seed("products", {product("AC-1", "2026-01-01T00:00:00Z"), product("AC-2", "2026-01-01T00:00:00Z")});
    product_ids = {rows[0]["id"].get<std::string>(), rows[1]["id"].get<std::string>()};
    session = state->session.get().value();
  }

  // A command's reply as JSON, or its failure text in `error`.
  struct Answer {
    bool ok = false;
    OJson value;
    std::string error;
  };
  Answer run(std::string_view name, const Json& args = Json::object()) {
    auto [ok, text] = call(name, args);
    if (!ok) return {false, nullptr, text};
    return {true, *parse_json_strict(text), {}};
  }
  OJson load() {
    auto a = run("workspace_load");
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  }
  // Queues a change and gives the queued payload.
  OJson mutate(const std::string& kind, const Json& payload) {
    auto a = run("workspace_mutate", {{"kind", kind}, {"payload", payload}});
    EXPECT_TRUE(a.ok) << a.error;
    return a.ok ? a.value["data"] : OJson();
  }

  // Another device of the same user applies an operation on the stand-in.
  Json other_device(const std::string& kind, const Json& payload, std::int64_t expected) {
    httplib::Headers h{{"apikey", server->anon_key()}, {"Authorization", "Bearer " + session.access_token}};
    Json body{{"p_id", new_uuid_v4()}, {"p_expected_revision", expected}, {"p_kind", kind}, {"p_payload", payload}};
    auto res = client->Post("/rest/v1/rpc/apply_workspace_operation", h, body.dump(), "application/json");
    if (!res) throw std::runtime_error("other device: no answer");
    return Json::parse(res->body);
  }

  // A rename here of a project that another device renames too, the other's
  // first: the next load meets them as a conflict (the workspace's revision
  // moved, and both touch the same row). The project is made by the other
  // device and known here before; its id.
  std::string conflicting_renames(const std::string& mine, const std::string& theirs) {
    const std::string id = new_uuid_v4();
    EXPECT_EQ(other_device("project_create", {{"id", id}, {"name", "Ortak"}}, load()["data"]["revision"])["status"],
              "applied");
    const std::int64_t base = load()["data"]["revision"];
    mutate("project_edit", {{"project_id", id}, {"name", mine}});
    EXPECT_EQ(other_device("project_edit", {{"project_id", id}, {"name", theirs}}, base)["status"], "applied");
    return id;
  }

  // Rows of a table as the stand-in holds them (no row rules).
  Json rows(const std::string& table, const Json& match = Json::object()) {
    return control("/__test/select", {{"table", table}, {"match", match}});
  }

  void stop_backend() { server->stop(); }
  void restart_backend() {
    const int port = server->port();
    server->stop();
    server.reset();
    localbackend::Options opts;
    opts.data_dir = home() / "backend";
    opts.print_codes = false;
    opts.port = port;
    server = std::make_unique<localbackend::Server>(opts);
    server->start();
  }

  // Waits until the stand-in has counted `n` requests of "METHOD /path".
  void wait_for_requests(const std::string& key, int n) {
    for (int i = 0; i < 1000 && requests(key) < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(requests(key), n) << key;
  }

  std::vector<fs::path> queue_files() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(workspace_ops_dir(session.user_id), ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path());
    return out;
  }

  static constexpr const char* kApply = "POST /rest/v1/rpc/apply_workspace_operation";
  std::vector<std::string> product_ids;
  Session session;
};

// The names of the projects in a load reply's data, in order.
inline std::vector<std::string> project_names(const OJson& reply) {
  std::vector<std::string> out;
  for (const auto& p : reply["data"]["projects"]) out.push_back(p["name"].get<std::string>());
  return out;
}

}  // namespace tarn::testing
