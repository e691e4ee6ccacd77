// Object storage: buckets as folders under the data folder, public and
// authenticated reads, signed addresses, uploads with size limits, ranges.
#include <sys/stat.h>

#include <fstream>

#include <fmt/format.h>

#include "backend.hpp"
#include "jwt.hpp"

namespace localbackend {

namespace fs = std::filesystem;

namespace {

void storage_error(httplib::Response& res, int status, const std::string& error, const std::string& message) {
  send_json(res, status, ojson{{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}});
}

struct StorageError {
  int status;
  std::string error, message;
};

// Objects under "<user id>/..." belong to that user.
bool own_folder(const Caller& c, const std::string& key) {
  return c.admin || (c.signed_in && key.rfind(c.user_id + "/", 0) == 0);
}

std::string content_type_for(const std::string& key) {
  auto dot = key.rfind('.');
  std::string ext = dot == std::string::npos ? "" : lower_ascii(key.substr(dot + 1));
  static const std::map<std::string, std::string> types{
      {"webp", "image/webp"}, {"png", "image/png"},        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
      {"svg", "image/svg+xml"}, {"json", "application/json"}, {"zip", "application/zip"}, {"txt", "text/plain; charset=utf-8"}};
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string encode_key(const std::string& key) {
  std::string out;
  for (unsigned char c : key) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

const Bucket& require_bucket(Backend& b, const std::string& name) {
  auto it = b.buckets.find(name);
  if (it == b.buckets.end()) throw StorageError{404, "Bucket not found", "Bucket not found"};
  return it->second;
}

void require_key(const std::string& key) {
  if (!safe_object_key(key)) throw StorageError{400, "InvalidKey", "Invalid key: " + key};
}

// Splits "bucket/key..." into its two parts.
std::pair<std::string, std::string> split_bucket(const std::string& rest) {
  auto slash = rest.find('/');
  if (slash == std::string::npos) return {rest, ""};
  return {rest.substr(0, slash), rest.substr(slash + 1)};
}

// Parses a single "bytes=" range against the size. nullopt: no usable
// range header (the whole object is sent); {-1,-1}: not satisfiable.
std::optional<std::pair<long long, long long>> parse_range(const std::string& header, long long size) {
  if (header.rfind("bytes=", 0) != 0) return std::nullopt;
  std::string spec = header.substr(6);
  if (spec.find(',') != std::string::npos) return std::nullopt;
  auto dash = spec.find('-');
  if (dash == std::string::npos) return std::nullopt;
  std::string a = trim(spec.substr(0, dash)), z = trim(spec.substr(dash + 1));
  auto num = [](const std::string& s) -> std::optional<long long> {
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoll(s);
  };
  if (a.empty()) {
    auto n = num(z);
    if (!n) return std::nullopt;
    if (*n == 0 || size == 0) return std::make_pair(-1LL, -1LL);
    return std::make_pair(std::max(0LL, size - *n), size - 1);
  }
  auto start = num(a);
  if (!start) return std::nullopt;
  long long end = size - 1;
  if (!z.empty()) {
    auto e = num(z);
    if (!e || *e < *start) return std::nullopt;
    end = std::min(*e, size - 1);
  }
  if (*start >= size) return std::make_pair(-1LL, -1LL);
  return std::make_pair(*start, end);
}

void serve_file(Call& call, const fs::path& path, const std::string& key) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw StorageError{404, "not_found", "Object not found"};
  const long long size = static_cast<long long>(fs::file_size(path, ec));
  long long start = 0, end = size - 1;
  call.res.set_header("Accept-Ranges", "bytes");
  if (call.req.has_header("Range")) {
    auto r = parse_range(call.req.get_header_value("Range"), size);
    if (r && r->first < 0) {
      // The library would answer this one wrongly; answer it here.
      call.res.status = 416;
      call.res.set_header("Content-Range", fmt::format("bytes */{}", size));
      call.res.set_content("", "text/plain");
      return;
    }
    if (r) {
      start = r->first;
      end = r->second;
      call.res.status = 206;
      call.res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", start, end, size));
    }
  }
  if (call.res.status != 206) call.res.status = 200;
  const long long length = size == 0 ? 0 : end - start + 1;
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (!*file) throw StorageError{500, "internal", "object cannot be read"};
  const long long cut = call.cut_after;
  call.cut_after = -1;
  if (call.chunked) {
    // Without a stated length: the body goes out in chunks.
    call.res.set_chunked_content_provider(
        content_type_for(key), [file, start, length, cut, sent = std::make_shared<long long>(0)](size_t, httplib::DataSink& sink) {
          const long long left = length - *sent;
          if (left <= 0) {
            sink.done();
            return true;
          }
          long long n = std::min<long long>(left, 64 * 1024);
          if (cut >= 0) {
            if (*sent >= cut) return false;
            n = std::min(n, cut - *sent);
          }
          std::string buf(static_cast<size_t>(n), '\0');
          file->seekg(start + *sent);
          file->read(buf.data(), static_cast<std::streamsize>(n));
          if (file->gcount() != static_cast<std::streamsize>(n)) return false;
          *sent += n;
          return sink.write(buf.data(), static_cast<size_t>(n));
        });
    return;
  }
  call.res.set_content_provider(
      static_cast<size_t>(length), content_type_for(key),
      [file, start, cut](size_t offset, size_t len, httplib::DataSink& sink) {
        size_t n = std::min<size_t>(len, 64 * 1024);
        if (cut >= 0) {
          if (static_cast<long long>(offset) >= cut) return false;  // drop the connection here
          n = std::min<size_t>(n, static_cast<size_t>(cut - static_cast<long long>(offset)));
        }
        std::string buf(n, '\0');
        file->seekg(start + static_cast<long long>(offset));
        file->read(buf.data(), static_cast<std::streamsize>(n));
        if (file->gcount() != static_cast<std::streamsize>(n)) return false;
        return sink.write(buf.data(), n);
      });
}

// Streams a request body into a file beside the object and moves it into
// place; refuses bodies above the limit after reading them (413).
void receive_object(Backend& b, const httplib::ContentReader& reader, const httplib::Request& req,
                    const Bucket& bucket, const std::string& key, bool upsert, httplib::Response& res) {
  const fs::path target = object_path(b, bucket.name, key);
  std::error_code ec;
  if (!upsert && fs::exists(target, ec)) {
    // Drain the body so the client receives the answer cleanly.
    reader([](const char*, size_t) { return true; });
    throw StorageError{409, "Duplicate", "The resource already exists"};
  }
  const std::uint64_t limit = b.opts.upload_limit;
  if (req.has_header("Content-Length")) {
    std::uint64_t declared = 0;
    try {
      declared = std::stoull(req.get_header_value("Content-Length"));
    } catch (...) {
    }
    if (declared > limit) {
      reader([](const char*, size_t) { return true; });
      throw StorageError{413, "Payload too large", "The object exceeded the maximum allowed size"};
    }
  }
  fs::create_directories(b.storage_root / ".incoming");
  const fs::path tmp = b.storage_root / ".incoming" / random_hex(12);
  std::uint64_t received = 0;
  bool too_big = false;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    reader([&](const char* data, size_t len) {
      received += len;
      if (received > limit) too_big = true;
      if (!too_big) out.write(data, static_cast<std::streamsize>(len));
      return true;
    });
    if (!out) {
      fs::remove(tmp, ec);
      throw StorageError{500, "internal", "object cannot be written"};
    }
  }
  if (too_big) {
    fs::remove(tmp, ec);
    throw StorageError{413, "Payload too large", "The object exceeded the maximum allowed size"};
  }
  fs::create_directories(target.parent_path());
  fs::rename(tmp, target);
  send_json(res, 200, json{{"Key", bucket.name + "/" + key}, {"Id", new_uuid()}});
}

void with_storage_errors(Call& call, const std::function<void()>& f) {
  try {
    f();
  } catch (const StorageError& e) {
    storage_error(call.res, e.status, e.error, e.message);
  }
}

void verify_signed(Backend& b, const httplib::Request& req, const std::string& bucket, const std::string& key,
                   bool upload) {
  std::string token = req.get_param_value("token");
  JwtResult r = jwt_verify(token, b.secret, now_seconds());
  if (r.status == JwtStatus::Expired) throw StorageError{400, "InvalidJWT", "jwt expired"};
  if (r.status != JwtStatus::Ok || r.claims.value("url", "") != bucket + "/" + key ||
      r.claims.value("upload", false) != upload)
    throw StorageError{400, "InvalidSignature", "The signature is invalid"};
}

}  // namespace

bool safe_object_key(const std::string& key) {
  if (key.empty() || key.size() > 1024 || key.front() == '/' || key.back() == '/') return false;
  for (unsigned char c : key)
    if (c < 32 || c == 127 || c == '\\') return false;
  size_t pos = 0;
  while (pos <= key.size()) {
    auto next = key.find('/', pos);
    std::string seg = key.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return true;
}

fs::path object_path(Backend& b, const std::string& bucket, const std::string& key) {
  if (!b.buckets.count(bucket) || !safe_object_key(key)) throw std::invalid_argument("bad object address");
  return b.storage_root / bucket / fs::path(key);
}

void write_object(Backend& b, const std::string& bucket, const std::string& key, const std::string& bytes) {
  fs::path p = object_path(b, bucket, key);
  fs::create_directories(p.parent_path());
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

std::string signed_object_url(Backend& b, const std::string& bucket, const std::string& key, int ttl) {
  std::string token = jwt_sign(json{{"url", bucket + "/" + key}, {"exp", now_seconds() + ttl}}, b.secret);
  return b.base_url() + "/storage/v1/object/sign/" + bucket + "/" + encode_key(key) + "?token=" + token;
}

std::string signed_upload_url(Backend& b, const std::string& bucket, const std::string& key, int ttl) {
  std::string token =
      jwt_sign(json{{"url", bucket + "/" + key}, {"upload", true}, {"exp", now_seconds() + ttl}}, b.secret);
  return b.base_url() + "/storage/v1/object/upload/sign/" + bucket + "/" + encode_key(key) + "?token=" + token;
}

void init_storage(Backend& b) {
  b.storage_root = b.opts.data_dir / "storage";
  b.uploads_root = b.opts.data_dir / "uploads";
  auto admin_only = [](const Caller& c) { return c.admin ? rules::yes() : rules::no(); };
  auto catalogue = [&](const std::string& name, bool is_public) {
    b.buckets[name] = Bucket{name, is_public, admin_only, admin_only};
  };
  for (const char* name : {"models", "thumbs", "images", "textures", "plugins"}) catalogue(name, false);
  for (const char* name : {"collection-heroes", "brand-logos", "plugin-media"}) catalogue(name, true);
  for (const char* name : {"office-logos", "support-attachments"}) b.buckets[name] = Bucket{name, false, {}, {}};
  for (const auto& [name, bucket] : b.buckets) fs::create_directories(b.storage_root / name);
  fs::create_directories(b.uploads_root);
}

namespace {
// Private buckets keyed by user folder use the folder rule; the others use
// their declared rule.
bool may(const Rule& rule, const Caller& c, const std::string& key) {
  if (!rule) return own_folder(c, key);
  return rule(c).always_true();
}
}  // namespace

void register_storage_routes(Backend& b) {
  auto upload = [&b](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    run_route(b, req, res, [&](Call& call) {
      with_storage_errors(call, [&] {
        std::string rest = req.matches[1];
        if (rest.rfind("sign/", 0) == 0 && req.method == "POST") {
          // Create a signed address: {"expiresIn": seconds}
          std::string body;
          reader([&](const char* d, size_t n) {
            body.append(d, n);
            return body.size() < 65536;
          });
          Caller c = authenticate(b, req, BearerNeed::Required);
          auto [bucket_name, key] = split_bucket(rest.substr(5));
          const Bucket& bucket = require_bucket(b, bucket_name);
          require_key(key);
          if (!may(bucket.read, c, key)) throw StorageError{403, "Unauthorized", "permission denied"};
          if (!fs::is_regular_file(object_path(b, bucket.name, key))) throw StorageError{404, "not_found", "Object not found"};
          json args = parse_body(body, true);
          int ttl = args.is_object() && args.contains("expiresIn") && args["expiresIn"].is_number_integer()
                        ? args["expiresIn"].get<int>()
                        : b.opts.signed_url_ttl;
          std::string url = signed_object_url(b, bucket.name, key, ttl);
          send_json(call.res, 200, json{{"signedURL", url.substr(b.base_url().size() + std::string("/storage/v1").size())}});
          return;
        }
        if (rest.rfind("upload/sign/", 0) == 0) {
          // An upload to a signed address handed out by create-upload.
          auto [bucket_name, key] = split_bucket(rest.substr(12));
          const Bucket& bucket = require_bucket(b, bucket_name);
          require_key(key);
          verify_signed(b, req, bucket.name, key, true);
          receive_object(b, reader, req, bucket, key, true, call.res);
          return;
        }
        Caller c = authenticate(b, req, BearerNeed::Required);
        auto [bucket_name, key] = split_bucket(rest);
        const Bucket& bucket = require_bucket(b, bucket_name);
        require_key(key);
        if (!may(bucket.write, c, key)) {
          reader([](const char*, size_t) { return true; });
          throw StorageError{403, "Unauthorized", "new row violates row-level security policy"};
        }
        const bool upsert = req.method == "PUT" || req.get_header_value("x-upsert") == "true";
        receive_object(b, reader, req, bucket, key, upsert, call.res);
      });
    });
  };
  b.http.Post(R"(/storage/v1/object/(.+))", upload);
  b.http.Put(R"(/storage/v1/object/(.+))", upload);

  b.http.Get(R"(/storage/v1/object/(.+))", [&b](const httplib::Request& req, httplib::Response& res) {
    run_route(b, req, res, [&](Call& call) {
      with_storage_errors(call, [&] {
        std::string rest = req.matches[1];
        if (rest.rfind("public/", 0) == 0) {
          auto [bucket_name, key] = split_bucket(rest.substr(7));
          const Bucket& bucket = require_bucket(b, bucket_name);
          if (!bucket.is_public) throw StorageError{400, "not_found", "Bucket is not public"};
          require_key(key);
          serve_file(call, object_path(b, bucket.name, key), key);
          return;
        }
        if (rest.rfind("sign/", 0) == 0) {
          auto [bucket_name, key] = split_bucket(rest.substr(5));
          const Bucket& bucket = require_bucket(b, bucket_name);
          require_key(key);
          verify_signed(b, req, bucket.name, key, false);
          serve_file(call, object_path(b, bucket.name, key), key);
          return;
        }
        if (rest.rfind("authenticated/", 0) == 0) rest = rest.substr(14);
        Caller c = authenticate(b, req, BearerNeed::Required);
        auto [bucket_name, key] = split_bucket(rest);
        const Bucket& bucket = require_bucket(b, bucket_name);
        require_key(key);
        if (!bucket.is_public && !may(bucket.read, c, key))
          throw StorageError{404, "not_found", "Object not found"};
        serve_file(call, object_path(b, bucket.name, key), key);
      });
    });
  });

  b.http.Delete(R"(/storage/v1/object/(.+))", [&b](const httplib::Request& req, httplib::Response& res) {
    run_route(b, req, res, [&](Call& call) {
      with_storage_errors(call, [&] {
        Caller c = authenticate(b, req, BearerNeed::Required);
        auto [bucket_name, key] = split_bucket(std::string(req.matches[1]));
        const Bucket& bucket = require_bucket(b, bucket_name);
        require_key(key);
        if (!may(bucket.write, c, key)) throw StorageError{403, "Unauthorized", "permission denied"};
        std::error_code ec;
        if (!fs::remove(object_path(b, bucket.name, key), ec)) throw StorageError{404, "not_found", "Object not found"};
        send_json(call.res, 200, json{{"message", "Successfully deleted"}});
      });
    });
  });
}

}  // namespace localbackend
