// Functions: get-file-url, log-event, check-update.
#include <fmt/format.h>

#include "backend.hpp"
#include "rest.hpp"

namespace localbackend {

namespace fs = std::filesystem;

namespace {

// Writes the reply but does not end the handler. Because it returns void, handlers write `return
// fn_error(...)` to answer and leave in one statement.
void fn_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, json{{"error", message}});
}

// A null result means the 401 is already in the response, so the handler must return without
// writing another. Otherwise the pointer refers into `ctx` and is valid only as long as it is.
const Caller* signed_in_or_401(FunctionContext& ctx) {
  if (!ctx.caller.signed_in) {
    fn_error(ctx.call.res, 401, "Missing or invalid authorization");
    return nullptr;
  }
  return &ctx.caller;
}

// SQL NULL and unparsable text both give the fallback: the `false` argument makes the parser
// return a discarded value instead of throwing. Valid JSON is returned as it is, whatever its
// type.
json parse_stored(const DbValue& v, json fallback) {
  if (std::holds_alternative<std::monostate>(v)) return fallback;
  json j = json::parse(value_text(v), nullptr, false);
  return j.is_discarded() ? fallback : j;
}

// The key is checked before it is turned into a path. The `error_code` overload makes a file
// system error read as "not there" instead of throwing.
bool object_exists(Backend& b, const std::string& bucket, const std::string& key) {
  if (!safe_object_key(key)) return false;
  std::error_code ec;
  return fs::is_regular_file(object_path(b, bucket, key), ec);
}

// get-file-url: signed addresses for a product's files, only for products of
// brands the caller may use.
void get_file_url(FunctionContext& ctx) {
  const Caller* caller = signed_in_or_401(ctx);
  if (!caller) return;
  Backend& b = ctx.call.b;
  auto& res = ctx.call.res;
  const json& body = ctx.body;
  if (!body.is_object() || !body.contains("sku") || !body["sku"].is_string() || !body.contains("kind") ||
      !body["kind"].is_string())
    return fn_error(res, 400, "sku and kind are required");
  const std::string sku = body["sku"], kind = body["kind"];
  // A missing member and one that is not a string both count as absent, so `"renderer": null`
  // behaves like no renderer at all.
  auto text_member = [&](const char* k) -> std::optional<std::string> {
    if (body.contains(k) && body[k].is_string()) return body[k].get<std::string>();
    return std::nullopt;
  };
  const auto variant_id = text_member("variant_id");
  const auto renderer = text_member("renderer");
  const auto host = text_member("host");

  // Held until the handler returns, so the product and variant rows are read under one lock.
  std::lock_guard lock(b.db->mutex());
  // The caller's read rule becomes part of the WHERE clause. Placeholders are positional and the
  // SKU's comes first, so the SKU goes in front of the rule's own parameters: a rule with [x]
  // binds [sku, x].
  Predicate rule = b.schema.table("products")->read(*caller);
  std::vector<DbValue> params = rule.params;
  params.insert(params.begin(), sku);
  auto p = b.db->query_one(
      "SELECT p.id, p.model_path, p.models, p.host_models, p.texture_path, p.thumbnail_path, p.images, p.version "
      "FROM products p "
      "JOIN brands br ON br.id = p.brand_id WHERE p.sku = ? AND br.is_deleted = 0 AND (" + rule.render("p") +
          ") ORDER BY p.rowid LIMIT 1",
      params);
  // A product hidden by the rule gets the same answer as one that does not exist.
  if (!p) return fn_error(res, 404, "Ürün bulunamadı");
  // Columns are read by their position in the SELECT, from 0 for the id to 7 for the version.
  // Changing that list means changing the indexes here and below.
  const std::string product_id = value_text((*p)[0]);
  const std::string product_model = value_text((*p)[1]);
  const json product_models = parse_stored((*p)[2], json::object());
  const json product_hosts = parse_stored((*p)[3], json::object());

  std::optional<std::vector<DbValue>> v;
  if (variant_id) {
    if (!is_uuid(*variant_id)) return fn_error(res, 400, "variant_id is not a UUID");
    // Matching on the product id as well keeps a variant of another product from being served
    // under this SKU.
    v = b.db->query_one(
        "SELECT model_path, models, host_models, texture_path, model_version FROM product_variants "
        "WHERE id = ? AND product_id = ?",
        {lower_ascii(*variant_id), product_id});
    if (!v) return fn_error(res, 404, "Varyant bulunamadı");
  }
  const int ttl = b.opts.signed_url_ttl;
  // Every kind except textures answers through here. `extra` is taken by value, so each caller
  // passes its own members and the address is added to them.
  auto answer_object = [&](const std::string& bucket, const std::string& key, json extra) {
    if (key.empty() || !object_exists(b, bucket, key)) return fn_error(res, 404, "Dosya bulunamadı");
    extra["url"] = signed_object_url(b, bucket, key, ttl);
    send_json(res, 200, extra);
  };

  if (kind == "model") {
    if (host) {
      if (*host != "sketchup") return fn_error(res, 400, "unknown host");
      // The variant's entry wins, and the product's is used only while this is still null. A
      // variant entry that is present but has no usable path ends in the 404 and does not fall
      // back.
      json entry;
      if (v) {
        json vh = parse_stored((*v)[2], json::object());
        if (vh.contains("sketchup")) entry = vh["sketchup"];
      }
      if (entry.is_null() && product_hosts.contains("sketchup")) entry = product_hosts["sketchup"];
      if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string())
        return fn_error(res, 404, "SketchUp modeli yok");
      return answer_object("models", entry["path"], json{{"host", "sketchup"}, {"version", entry.value("version", json())}});
    }
    json models = product_models;
    std::string plain = product_model;
    // The version of the file handed out, as the hosted service names it.
    json version = std::holds_alternative<std::monostate>((*p)[7]) ? json() : json(value_text((*p)[7]));
    if (v) {
      json vm = parse_stored((*v)[1], json::object());
      // A variant with a model path or a non-empty model map replaces path, map and version
      // together. The three must switch as one, or a variant's file would be reported with the
      // product's version.
      const bool own = !std::holds_alternative<std::monostate>((*v)[0]) || !vm.empty();
      if (own) {
        models = vm;
        plain = value_text((*v)[0]);
        version = std::holds_alternative<std::monostate>((*v)[4]) ? json() : json(value_text((*v)[4]));
      }
    }
    // A named renderer must have its own entry; the plain model is not offered in its place.
    if (renderer) {
      if (!models.contains(*renderer) || !models[*renderer].is_object() || !models[*renderer].contains("path"))
        return fn_error(res, 404, fmt::format("{} modeli yok", *renderer));
      return answer_object("models", models[*renderer]["path"], json{{"renderer", *renderer}, {"version", version}});
    }
    // Without a plain path, the first entry of the map serves as the default.
    if (plain.empty() && !models.empty() && models.begin()->is_object()) plain = models.begin()->value("path", "");
    return answer_object("models", plain, json{{"renderer", nullptr}, {"version", version}});
  }
  if (kind == "image" || kind == "thumb") {
    if (kind == "thumb") return answer_object("thumbs", value_text((*p)[5]), json::object());
    const json images = parse_stored((*p)[6], json::array());
    if (!body.contains("index") || !body["index"].is_number_integer()) return fn_error(res, 400, "index is required");
    const long long index = body["index"];
    // Indexes start at zero: with three images, 0 to 2 are valid and 3 gives the 404.
    if (index < 0 || index >= static_cast<long long>(images.size()) || !images[index].is_string())
      return fn_error(res, 404, "Görsel bulunamadı");
    return answer_object("images", images[index], json::object());
  }
  if (kind == "textures") {
    std::string prefix;
    json version = nullptr;
    if (v && !std::holds_alternative<std::monostate>((*v)[3])) {
      prefix = value_text((*v)[3]);
      std::string trimmed = prefix;
      while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
      // The version is the last segment of the variant's prefix: "a/b/v3/" is trimmed to "a/b/v3"
      // and gives "v3". A prefix without a slash is used whole.
      version = trimmed.substr(trimmed.rfind('/') == std::string::npos ? 0 : trimmed.rfind('/') + 1);
    } else if (!std::holds_alternative<std::monostate>((*p)[4])) {
      prefix = value_text((*p)[4]);
    }
    json files = json::array();
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    std::error_code ec;
    // An empty or refused prefix, or a missing directory, leaves the list empty and still answers
    // 200.
    if (!prefix.empty() && safe_object_key(prefix)) {
      const fs::path root = object_path(b, "textures", prefix);
      std::vector<std::string> rels;
      if (fs::is_directory(root, ec))
        for (const auto& e : fs::recursive_directory_iterator(root, ec))
          if (e.is_regular_file()) rels.push_back(fs::relative(e.path(), root).generic_string());
      // Directory iteration has no defined order, so sorting keeps the reply stable.
      std::sort(rels.begin(), rels.end());
      for (const auto& rel : rels)
        files.push_back(json{{"path", rel}, {"url", signed_object_url(b, "textures", prefix + "/" + rel, ttl)}});
    }
    json reply{{"files", files}};
    // Set only when the textures come from the variant; the product's own are sent without it.
    if (!version.is_null()) reply["texture_version"] = version;
    return send_json(res, 200, reply);
  }
  fn_error(res, 400, "unknown kind: " + kind);
}

// log-event: stores the events of the body, one row each. Every send is
// stored: a batch sent twice is counted twice.
void log_event(FunctionContext& ctx) {
  const Caller* caller = signed_in_or_401(ctx);
  if (!caller) return;
  Backend& b = ctx.call.b;
  if (!ctx.body.is_object() || !ctx.body.contains("events") || !ctx.body["events"].is_array())
    return fn_error(ctx.call.res, 400, "events must be an array");
  // One transaction covers the batch, and the commit is reached only after the loop has inserted
  // every event.
  Transaction tx(*b.db);
  for (const auto& e : ctx.body["events"]) {
    // Missing or non-text fields are stored as NULL and the event is kept; its full JSON goes into
    // `payload`. The profile id comes from the caller, not from the event.
    auto field = [&](const char* k) -> DbValue {
      if (e.is_object() && e.contains(k) && e[k].is_string()) return e[k].get<std::string>();
      return std::monostate{};
    };
    b.db->execute(
        "INSERT INTO usage_events (profile_id, action, sku, app_version, error_code, max_version, created_at, payload) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {caller->user_id, field("action"), field("sku"), field("app_version"), field("error_code"),
         field("max_version"), field("created_at"), e.dump()});
  }
  tx.commit();
  send_json(ctx.call.res, 200, json{{"accepted", ctx.body["events"].size()}});
}

// Compares dotted versions numerically ("0.1.10" > "0.1.9"); a
// pre-release suffix sorts before the plain version.
int compare_versions(const std::string& a, const std::string& b) {
  auto split = [](const std::string& v) {
    std::string core = v.substr(0, v.find_first_of("-+"));
    std::vector<long long> out;
    size_t pos = 0;
    // `<=` lets an empty last part count too: "1." gives 1, 0 and an empty string gives a single
    // 0.
    while (pos <= core.size()) {
      auto d = core.find('.', pos);
      std::string part = core.substr(pos, d == std::string::npos ? std::string::npos : d - pos);
      // A part that is empty or holds a non-digit counts as 0, so "1.x.3" reads as 1, 0, 3.
      // Cutting at 15 digits keeps `stoll` within range.
      out.push_back(part.empty() || part.find_first_not_of("0123456789") != std::string::npos ? 0 : std::stoll(part.substr(0, 15)));
      if (d == std::string::npos) break;
      pos = d + 1;
    }
    return out;
  };
  auto x = split(a), y = split(b);
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    // Missing parts count as 0, which makes "1.2" equal to "1.2.0".
    long long p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  // Reached only when the numbers are equal: "1.0.0-beta" sorts before "1.0.0". Two versions that
  // both have a suffix compare as equal.
  bool xa = a.find('-') != std::string::npos, ya = b.find('-') != std::string::npos;
  if (xa != ya) return xa ? -1 : 1;
  return 0;
}

// check-update: answers the newest staged release above `current` for the
// platform, or 204 when there is none.
void check_update(FunctionContext& ctx) {
  Backend& b = ctx.call.b;
  const auto& req = ctx.call.req;
  std::string platform = req.get_param_value("platform");
  std::string current = req.get_param_value("current");
  // Members of a JSON body override the query parameters, which remain the defaults.
  if (ctx.body.is_object()) {
    platform = ctx.body.value("platform", platform);
    current = ctx.body.value("current", current);
  }
  if (current.empty()) return fn_error(ctx.call.res, 400, "current version is required");
  auto rows = b.db->query(
      "SELECT version, notes, pub_date, url, signature, is_mandatory FROM app_releases WHERE platform = ? OR platform = 'any'",
      {platform});
  // Points into `rows`, which must stay unchanged while it is used. With current 0.1.9 and
  // releases 0.1.8, 0.2.0 and 0.1.10, it ends on 0.2.0; between equal versions the first row
  // stays.
  const std::vector<DbValue>* best = nullptr;
  for (const auto& r : rows)
    if (compare_versions(value_text(r[0]), current) > 0 && (!best || compare_versions(value_text(r[0]), value_text((*best)[0])) > 0))
      best = &r;
  if (!best) {
    ctx.call.res.status = 204;
    return;
  }
  const auto& r = *best;
  // `is_mandatory` must be stored as an integer, since `std::get` throws on any other type. The
  // columns below are left out of the manifest when NULL.
  json manifest{{"version", value_text(r[0])}, {"is_mandatory", std::get<std::int64_t>(r[5]) != 0}};
  if (!std::holds_alternative<std::monostate>(r[1])) manifest["notes"] = value_text(r[1]);
  if (!std::holds_alternative<std::monostate>(r[2])) manifest["pub_date"] = value_text(r[2]);
  if (!std::holds_alternative<std::monostate>(r[3])) manifest["url"] = value_text(r[3]);
  if (!std::holds_alternative<std::monostate>(r[4])) manifest["signature"] = value_text(r[4]);
  send_json(ctx.call.res, 200, manifest);
}

}  // namespace

// The handlers are local to this file, so they can be reached from outside only through these
// entries.
void register_core_functions(Backend& b) {
  b.functions["get-file-url"] = get_file_url;
  b.functions["log-event"] = log_event;
  b.functions["check-update"] = check_update;
}

}  // namespace localbackend
