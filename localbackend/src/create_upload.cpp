// create-upload: upload plans with signed part addresses on this server
// (probe, init, complete, abort) and the part uploads themselves.
#include <sodium.h>

#include <fstream>

#include <fmt/format.h>

#include "backend.hpp"
#include "jwt.hpp"

namespace localbackend {

namespace fs = std::filesystem;

namespace {

// Answers have the shape {"error": message}. The void result lets a handler refuse and leave in
// one return statement.
void fn_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, json{{"error", message}});
}

// A part's ETag: its 16-byte BLAKE2b digest in hex, quoted.
std::string etag_hex(crypto_generichash_state& state) {
  // The length must equal the one given to crypto_generichash_init. The quotes belong to the
  // value, so a client has to send them back: 32 hex digits and two quotes.
  unsigned char h[16];
  crypto_generichash_final(&state, h, sizeof h);
  std::string hex;
  for (unsigned char c : h) hex += fmt::format("{:02x}", c);
  return "\"" + hex + "\"";
}

// Digests a body that is already in memory. The complete step hashes the same bytes in pieces and
// compares, so both must use no key and a length of 16; how the input is split does not alter the
// digest.
std::string etag_of(const std::string& bytes) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 16);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return etag_hex(state);
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path upload_dir(Backend& b, const std::string& upload_id) {
  // The id becomes a directory name, so anything that is not a UUID throws before a path is built.
  // Callers taking an id from a request body test it first, to answer 404 instead.
  if (!is_uuid(upload_id)) throw std::invalid_argument("bad upload id");
  return b.uploads_root / lower_ascii(upload_id);
}

// The checks run from general to specific: caller, action, then bucket and key for everything
// except probe. Replacing a model and init need no earlier upload; every action after them works
// on the directory that init made.
void create_upload(FunctionContext& ctx) {
  Backend& b = ctx.call.b;
  auto& res = ctx.call.res;
  if (!ctx.caller.signed_in) return fn_error(res, 401, "Missing or invalid authorization");
  if (!ctx.caller.admin) return fn_error(res, 403, "admin yetkisi gerekir");
  const json& body = ctx.body;
  if (!body.is_object() || !body.contains("action") || !body["action"].is_string())
    return fn_error(res, 400, "action is required");
  const std::string action = body["action"];
  if (action == "probe") {
    if (b.opts.multipart) return send_json(res, 200, json{{"multipart", true}});
    return send_json(res, 409, json{{"multipart", false}});
  }
  // An absent field or one that is not text reads as empty, which leaves the refusal to the checks
  // below instead of a JSON type error.
  auto text = [&](const char* k) { return body.contains(k) && body[k].is_string() ? body[k].get<std::string>() : ""; };
  const std::string bucket = text("bucket"), key = text("key");
  if (!b.buckets.count(bucket)) return fn_error(res, 400, "unknown bucket: " + bucket);
  if (!safe_object_key(key)) return fn_error(res, 400, "invalid key: " + key);

  // After a product's model was replaced, the program asks to delete the
  // former copy. Only an object in that product's own folder
  // "{slug}/products/{id}/" is deleted; any other key is refused.
  if (action == "delete_replaced_model") {
    const std::string product_id = text("product_id");
    if (!is_uuid(product_id)) return fn_error(res, 400, "product_id is required");
    auto row = b.db->query_one("SELECT b.slug FROM products p JOIN brands b ON b.id = p.brand_id WHERE p.id = ?",
                               {lower_ascii(product_id)});
    if (!row) return fn_error(res, 404, "product not found");
    const std::string folder = value_text((*row)[0]) + "/products/" + lower_ascii(product_id) + "/";
    // Searching backwards from position 0 makes this a prefix test. With the folder
    // "acme/products/{id}/", the key "acme/products/{id}/a.glb" passes and
    // "x/acme/products/{id}/a.glb" is refused.
    if (key.rfind(folder, 0) != 0) return fn_error(res, 403, "key is not in the product's folder");
    std::error_code ec;
    // An object that is already gone is no error: remove gives false and the answer is 200 with
    // deleted false, so the request can be repeated.
    const bool removed = fs::remove(object_path(b, bucket, key), ec);
    if (ec) return fn_error(res, 500, "object cannot be deleted");
    return send_json(res, 200, json{{"deleted", removed}});
  }
  if (action == "init") {
    // Negative, fractional and textual sizes are refused here; zero passes and gets a single
    // upload address.
    if (!body.contains("size") || !body["size"].is_number_unsigned()) return fn_error(res, 400, "size is required");
    const std::uint64_t size = body["size"];
    const int ttl = b.opts.signed_url_ttl;
    if (size <= b.opts.part_size)
      return send_json(res, 200, json{{"mode", "single"}, {"url", signed_upload_url(b, bucket, key, ttl)}});
    const std::string id = new_uuid();
    // Rounds up: with a part size of 10, a size of 25 gives (25 + 9) / 10 = 3 parts, and a size of
    // 20 gives exactly 2.
    const std::uint64_t parts = (size + b.opts.part_size - 1) / b.opts.part_size;
    fs::create_directories(upload_dir(b, id));
    {
      // This file marks the upload as existing: the part route and the later actions look for it.
      // The inner block closes it before any part address is handed out.
      std::ofstream meta(upload_dir(b, id) / "meta.json");
      meta << json{{"bucket", bucket}, {"key", key}, {"size", size}, {"parts", parts}, {"owner", ctx.caller.user_id}}.dump();
    }
    json urls = json::array();
    for (std::uint64_t i = 1; i <= parts; ++i) {
      // The token ties the address to one upload, one part number and an expiry time, so the
      // address of part 2 cannot store part 3.
      std::string token = jwt_sign(json{{"upload_id", id}, {"part", i}, {"exp", now_seconds() + ttl}}, b.secret);
      urls.push_back(fmt::format("{}/storage/v1/upload/part/{}/{}?token={}", b.base_url(), id, i, token));
    }
    return send_json(res, 200, json{{"mode", "multipart"}, {"uploadId", id}, {"partSize", b.opts.part_size}, {"urls", urls}});
  }

  const std::string id = text("uploadId");
  if (!is_uuid(id) || !fs::exists(upload_dir(b, id) / "meta.json")) return fn_error(res, 404, "upload not found");
  const fs::path dir = upload_dir(b, id);
  // Without exceptions, unreadable JSON becomes a discarded value, which is no object and is
  // refused below.
  json meta = json::parse(read_file(dir / "meta.json"), nullptr, false);
  if (!meta.is_object() || meta["bucket"] != bucket || meta["key"] != key)
    return fn_error(res, 400, "upload does not belong to this object");

  if (action == "abort") {
    std::error_code ec;
    // Removing the directory takes meta.json with it, so part addresses that have not yet expired
    // then answer 404.
    fs::remove_all(dir, ec);
    return send_json(res, 200, json{{"aborted", true}});
  }
  if (action == "complete") {
    if (!body.contains("parts") || !body["parts"].is_array()) return fn_error(res, 400, "parts are required");
    const std::uint64_t expected = meta["parts"];
    // Together with the numbering check in the loop, this makes the list name each part from 1 to
    // the planned count exactly once.
    if (body["parts"].size() != expected) return fn_error(res, 400, "parts are missing");
    // The parts are streamed one after another into a file beside the
    // object, each checked against its ETag on the way, and the file is
    // moved into place: a large object is never held in memory whole.
    const fs::path target = object_path(b, bucket, key);
    fs::create_directories(target.parent_path());
    fs::path assembled = target;
    // The name lies in the target's own directory, so the rename stays within one file system. The
    // random suffix keeps two completions of the same key from writing to one file.
    assembled += ".assembling-" + random_hex(6);
    std::uint64_t total = 0;
    // Empty means all is well so far. Failures are noted here rather than returned at once, so
    // that the stream is closed and the partial file removed first.
    std::string refusal;
    {
      std::ofstream out(assembled, std::ios::binary | std::ios::trunc);
      std::uint64_t number = 0;
      std::vector<char> piece(256 * 1024);
      for (const auto& part : body["parts"]) {
        ++number;
        // A missing partNumber reads as 0 and cannot match, since counting starts at 1.
        if (!part.is_object() || part.value("partNumber", 0ull) != number || !part.contains("etag")) {
          refusal = "parts must be listed in order 1..n with their ETags";
          break;
        }
        const fs::path file = dir / (std::to_string(number) + ".part");
        std::ifstream in(file, std::ios::binary);
        if (!in) {
          refusal = fmt::format("part {} was not uploaded", number);
          break;
        }
        crypto_generichash_state hash;
        crypto_generichash_init(&hash, nullptr, 0, 16);
        while (in) {
          in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
          // The last read of a part usually falls short and ends the stream, yet its bytes count:
          // 600 KiB arrives as 256, 256 and 88, and the loop stops only after the 88 are written.
          const auto n = in.gcount();
          if (n <= 0) break;
          crypto_generichash_update(&hash, reinterpret_cast<const unsigned char*>(piece.data()),
                                    static_cast<unsigned long long>(n));
          out.write(piece.data(), n);
          total += static_cast<std::uint64_t>(n);
        }
        if (part["etag"] != etag_hex(hash)) {
          refusal = fmt::format("part {}: ETag does not match", number);
          break;
        }
      }
      // Flushing brings out write errors still hidden in the buffer, before the file is taken as
      // whole.
      if (refusal.empty() && !out.flush()) refusal = "object cannot be written";
    }
    std::error_code ec;
    // Matching ETags show only that each part is the one listed; the sum also catches parts of the
    // wrong length.
    if (refusal.empty() && total != meta["size"].get<std::uint64_t>())
      refusal = fmt::format("assembled size {} differs from the planned {}", total, meta["size"].get<std::uint64_t>());
    if (!refusal.empty()) {
      fs::remove(assembled, ec);
      return fn_error(res, 400, refusal);
    }
    // This overload throws on failure, which leaves the parts in place for another attempt. They
    // are deleted only once the object stands at its final path.
    fs::rename(assembled, target);
    fs::remove_all(dir, ec);
    return send_json(res, 200, json{{"Key", bucket + "/" + key}});
  }
  // An unknown action gets here only with a valid upload; without one it has already been answered
  // with 404.
  fn_error(res, 400, "unknown action: " + action);
}

}  // namespace

void register_upload_function(Backend& b) {
  b.functions["create-upload"] = create_upload;
  // At most six digits reach stoll, so the part number cannot overflow. The signed token in the
  // query admits the request; no bearer token is checked in this handler.
  b.http.Put(R"(/storage/v1/upload/part/([0-9a-f-]{36})/([0-9]{1,6}))",
             [&b](const httplib::Request& req, httplib::Response& res) {
               run_route(b, req, res, [&](Call& call) {
                 const std::string id = req.matches[1];
                 const long long part = std::stoll(req.matches[2]);
                 JwtResult r = jwt_verify(req.get_param_value("token"), b.secret, now_seconds());
                 // The defaults, an empty id and part -1, can never equal what the route pattern
                 // matched, so a token lacking either claim is refused.
                 if (r.status != JwtStatus::Ok || r.claims.value("upload_id", "") != id ||
                     r.claims.value("part", -1LL) != part)
                   return send_json(call.res, 403, json{{"error", "invalid or expired part address"}});
                 const fs::path dir = upload_dir(b, id);
                 if (!fs::exists(dir / "meta.json")) return send_json(call.res, 404, json{{"error", "upload not found"}});
                 const fs::path file = dir / (std::to_string(part) + ".part");
                 {
                   // Truncating lets a client send a part again: the new bytes replace the old
                   // ones, and complete checks whatever was stored last.
                   std::ofstream out(file, std::ios::binary | std::ios::trunc);
                   out.write(req.body.data(), static_cast<std::streamsize>(req.body.size()));
                 }
                 call.res.set_header("ETag", etag_of(req.body));
                 call.res.status = 200;
               });
             });
}

}  // namespace localbackend
