// The commands of every area that call the backend, walked through a proxy
// that plays a bad network (a hotel's login page and its redirect, a proxy's
// error page, resets before and after the server acted, answers cut or
// shorter than stated): what the user reads of each failure is Turkish words
// for what happened, never the HTTP client's or the JSON reader's English nor
// a page's HTML.
#include "backend/network_failure.hpp"
#include "support/workspace_harness.hpp"

#include <netproxy/proxy.hpp>

#include <regex>

using namespace tarn;
using namespace tarn::testing;

namespace {

class NetworkWalk : public WorkspaceBackend {
 protected:
  void SetUp() override {
    WorkspaceBackend::SetUp();
    // A manager of the brand and an administrator: every console's command
    // goes as far as the backend.
    auto brands = state->brands.get();
    for (auto& b : brands) b.membership_role = "manager";
    state->brands.set(brands);
    state->role.set("admin");
    proxy.start();
    for (const char* name : {"http_proxy", "no_proxy", "NO_PROXY", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
      const char* old = std::getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("http_proxy", proxy.base_url().c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    proxy.stop();
    WorkspaceBackend::TearDown();
  }

  // What the user reads of a command: its failure, or the warning of an
  // answer it gave from what is stored.
  std::string read_of(std::string_view command, const Json& args) {
    auto [ok, text] = call(command, args);
    if (!ok) return text;
    auto reply = parse_json_strict(text);
    if (reply && reply->is_object() && reply->contains("warning") && (*reply)["warning"].is_string())
      return (*reply)["warning"];
    return "(yanıt verdi)";
  }

  netproxy::Proxy proxy;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// The HTTP client's, the JSON reader's and a page's English: none of it is
// for the user. A status keeps its standard phrase in parentheses, which the
// page turns into words itself.
std::string english_in(const std::string& text) {
  static const std::regex status(R"(\(\d{3} [A-Za-z' -]+\))");
  static const std::regex english(
      R"(<|\b(error|failed|failure|timeout|timed|connection|reset|peer|couldn|could|decoding|expected|response|body|transfer|remaining|html|empty|reply|operation|recv|send|invalid|missing|field|line|column|eof|parsing|value|gateway)\b)",
      std::regex::icase);
  const std::string plain = std::regex_replace(text, status, "");
  std::smatch m;
  return std::regex_search(plain, m, english) ? m.str() : std::string();
}

}  // namespace

TEST_F(NetworkWalk, EveryAreasFailureOfTheWayReadsAsTurkishWords) {
  const Json project{{"name", "Otel"}};
  const std::vector<std::pair<std::string, Json>> commands = {
      {"catalog_sync", {{"brand", "acme"}}},
      {"workspace_load", Json::object()},
      {"project_create", project},
      {"memberships_refresh", Json::object()},
      {"profile_read", Json::object()},
      {"app_features", Json::object()},
      {"price_request_list", Json::object()},
      {"brand_admin_list_access", {{"brand", "acme"}}},
      {"admin_brand_list", Json::object()},
      {"admin_list_collections", {{"brand", "acme"}}},
      {"admin_list_users", Json::object()},
      {"admin_list_products", {{"brand", "acme"}}},
      {"plugins_catalog", Json::object()},
      {"plugin_admin_list", Json::object()},
      {"support_list", Json::object()},
      {"ai_pilot_chat", {{"brand", "acme"}, {"message", "Koltuk önerir misin?"}}},
  };
  struct Kind {
    const char* fault;
    std::string_view words;  // what the commands that pass the failure on say
  } kinds[] = {
      {R"({"kind":"portal","path":"*","count":0})", kWebPageWords},
      {R"({"kind":"portal_redirect","path":"*","count":0})", kWebPageWords},
      {R"({"kind":"error_page","path":"*","count":0})", kProxyErrorPageWords},
      {R"({"kind":"reset_before","path":"*","count":0})", kConnectionBrokeWords},
      {R"({"kind":"reset_after","path":"*","count":0})", kConnectionBrokeWords},
      {R"({"kind":"cut","path":"*","count":0,"bytes":0})", kAnswerCutWords},
      {R"({"kind":"short_length","path":"*","count":0,"bytes":-1})", kGarbledAnswerWords},
  };
  for (const auto& kind : kinds) {
    auto fault = netproxy::fault_from_json(kind.fault);
    ASSERT_TRUE(fault.fault) << fault.error;
    int said = 0;
    for (const auto& [command, args] : commands) {
      SCOPED_TRACE(std::string(kind.fault) + " " + command);
      proxy.clear_faults();
      proxy.add_fault(*fault.fault);
      const std::string text = read_of(command, args);
      EXPECT_EQ(english_in(text), "") << text;
      if (text.find(kind.words) != std::string::npos) ++said;
    }
    proxy.clear_faults();
    // The commands pass the failure on in those words, but for a few with a
    // Turkish sentence of their own (the assistant's) and a server's refusal
    // whose body the network cut.
    EXPECT_GE(said, static_cast<int>(commands.size()) - 3) << kind.fault;
  }
  // The way clear again: the commands answer.
  EXPECT_EQ(read_of("workspace_load", Json::object()), "(yanıt verdi)");
}
