// In-process stand-in server and small HTTP helpers for the tests.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "localbackend/server.hpp"

namespace lbtest {

using json = nlohmann::json;

struct Reply {
  int status = 0;
  json body;        // parsed when the body is JSON, else null
  std::string raw;  // body as received
  httplib::Headers headers;
  std::string header(const std::string& k) const;
};

class Backend {
 public:
  explicit Backend(localbackend::Options opts = {});
  ~Backend();

  localbackend::Server& server() { return *server_; }
  std::string url() const { return server_->base_url(); }
  std::filesystem::path dir() const { return dir_; }

  // A request with the anonymous key, and the bearer token when given.
  Reply call(const std::string& method, const std::string& path, const std::string& token = {},
             const std::string& body = {}, httplib::Headers extra = {});
  Reply get(const std::string& path, const std::string& token = {}, httplib::Headers extra = {}) {
    return call("GET", path, token, {}, std::move(extra));
  }
  Reply post(const std::string& path, const json& body, const std::string& token = {}, httplib::Headers extra = {}) {
    return call("POST", path, token, body.dump(), std::move(extra));
  }
  Reply patch(const std::string& path, const json& body, const std::string& token = {}, httplib::Headers extra = {}) {
    return call("PATCH", path, token, body.dump(), std::move(extra));
  }
  // A plain GET of a full address (signed or public storage), without any header.
  Reply fetch(const std::string& address, httplib::Headers extra = {});

  // Rows put in place by the test-control route (no row rules).
  json seed(const std::string& table, const json& rows);
  std::string token_for(const std::string& email, const std::string& role = "user");

 private:
  std::filesystem::path dir_;
  std::unique_ptr<localbackend::Server> server_;
};

// Path and query of a full address on the server.
std::string path_of(const std::string& address);
std::string urlencode(const std::string& s);

// A small catalogue: brand "alpha" (user is an active member) and brand
// "beta" (not a member), each with two products, variants and option groups.
struct Catalogue {
  std::string alpha, beta;               // brand ids
  std::string alpha_product, beta_product;
  std::string alpha_variant;
  std::string designer, admin;           // access tokens
};
Catalogue make_catalogue(Backend& b);

}  // namespace lbtest
