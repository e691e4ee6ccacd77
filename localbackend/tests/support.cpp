#include "support.hpp"

#include <fmt/format.h>

#include <random>

namespace lbtest {

namespace fs = std::filesystem;

std::string Reply::header(const std::string& k) const {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), k.c_str()) == 0) return value;
  return {};
}

Backend::Backend(localbackend::Options opts) {
  std::random_device rd;
  dir_ = fs::temp_directory_path() / fmt::format("lbtest-{:08x}{:08x}", rd(), rd());
  fs::create_directories(dir_);
  if (opts.data_dir.empty()) opts.data_dir = dir_;
  opts.print_codes = false;
  server_ = std::make_unique<localbackend::Server>(opts);
  server_->start();
}

Backend::~Backend() {
  server_->stop();
  server_.reset();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

namespace {
Reply to_reply(const httplib::Result& r) {
  Reply out;
  if (!r) return out;
  out.status = r->status;
  out.raw = r->body;
  out.headers = r->headers;
  out.body = json::parse(r->body, nullptr, false);
  if (out.body.is_discarded()) out.body = nullptr;
  return out;
}
}  // namespace

Reply Backend::call(const std::string& method, const std::string& path, const std::string& token,
                    const std::string& body, httplib::Headers extra) {
  httplib::Client cli(url());
  cli.set_read_timeout(120, 0);
  httplib::Headers h = std::move(extra);
  if (!h.count("apikey")) h.emplace("apikey", server_->anon_key());
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  const std::string type = "application/json";
  if (method == "GET") return to_reply(cli.Get(path, h));
  if (method == "POST") return to_reply(cli.Post(path, h, body, type));
  if (method == "PATCH") return to_reply(cli.Patch(path, h, body, type));
  if (method == "PUT") return to_reply(cli.Put(path, h, body, type));
  if (method == "DELETE") return to_reply(cli.Delete(path, h, body, type));
  throw std::logic_error("method " + method);
}

Reply Backend::fetch(const std::string& address, httplib::Headers extra) {
  httplib::Client cli(url());
  cli.set_read_timeout(120, 0);
  return to_reply(cli.Get(path_of(address), extra));
}

json Backend::seed(const std::string& table, const json& rows) {
  Reply r = post("/__test/seed", json{{"table", table}, {"rows", rows}});
  EXPECT_EQ(r.status, 201) << r.raw;
  return r.body;
}

std::string Backend::token_for(const std::string& email, const std::string& role) {
  Reply r = post("/__test/sign-in", json{{"email", email}, {"role", role}});
  EXPECT_EQ(r.status, 200) << r.raw;
  return r.body["access_token"];
}

std::string path_of(const std::string& address) {
  auto scheme = address.find("://");
  auto slash = address.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : address.substr(slash);
}

std::string urlencode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

Catalogue make_catalogue(Backend& b) {
  Catalogue c;
  c.designer = b.token_for("deniz@example.test");
  c.admin = b.token_for("admin@example.test", "admin");
  json brands = b.seed("brands", json::array({json{{"slug", "alpha"}, {"name", "Alpha"}, {"discovery", "listed"},
                                                   {"join_code", "ALPHA-1"}},
                                              json{{"slug", "beta"}, {"name", "Beta"}, {"discovery", "invite_only"}}}));
  c.alpha = brands[0]["id"];
  c.beta = brands[1]["id"];
  json me = b.post("/__test/select", json{{"table", "profiles"}, {"match", {{"email", "deniz@example.test"}}}}).body;
  b.seed("brand_memberships", json{{"profile_id", me[0]["id"]}, {"brand_id", c.alpha}, {"status", "active"}, {"source", "invite"}});
  auto product = [&](const std::string& brand, const std::string& sku, int w) {
    json p = b.seed("products", json{{"brand_id", brand},
                                    {"sku", sku},
                                    {"name", "Ürün " + sku},
                                    {"w_cm", w},
                                    {"materials", {"meşe"}},
                                    {"models", {{"corona", {{"path", "m/" + sku + "_corona.max"}, {"size_mb", 0.1}}}}},
                                    {"host_models", {{"sketchup", {{"path", "m/" + sku + ".skp"}, {"version", "3"}}}}},
                                    {"model_path", "m/" + sku + ".max"},
                                    {"thumbnail_path", "t/" + sku + ".webp"},
                                    {"images", {"i/" + sku + "_1.webp"}},
                                    {"texture_path", "tex/" + sku + "/"}})[0];
    json g = b.seed("product_option_groups", json{{"product_id", p["id"]}, {"name", "Kumaş"}, {"required", true}})[0];
    json v = b.seed("product_option_values", json{{"group_id", g["id"]}, {"name", "Keten"}})[0];
    json variant = b.seed("product_variants", json{{"product_id", p["id"]}, {"name", "Keten"}, {"health_status", "ok"}})[0];
    b.seed("product_variant_values", json{{"variant_id", variant["id"]}, {"option_value_id", v["id"]}});
    return std::make_pair(p["id"].get<std::string>(), variant["id"].get<std::string>());
  };
  auto a1 = product(c.alpha, "AL-1", 120);
  product(c.alpha, "AL-2", 80);
  c.alpha_product = a1.first;
  c.alpha_variant = a1.second;
  c.beta_product = product(c.beta, "BE-1", 60).first;
  product(c.beta, "BE-2", 90);
  return c;
}

}  // namespace lbtest
