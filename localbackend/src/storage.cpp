// Object storage: buckets as folders under the data folder, public and
// authenticated reads, signed addresses, uploads with size limits, ranges
// (with the ETag and Last-Modified of each version, and If-Range).
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>

#include <fmt/format.h>

#include "backend.hpp"
#include "jwt.hpp"

namespace localbackend {

namespace fs = std::filesystem;

namespace {

// The status goes out twice: as the HTTP status and, as text, in the body, so 404 gives
// "statusCode": "404".
void storage_error(httplib::Response& res, int status, const std::string& error, const std::string& message) {
  send_json(res, status, ojson{{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}});
}

// Thrown by the helpers below and turned into a JSON answer by with_storage_errors. It does not
// derive from std::exception, so a handler for that type would not catch it.
struct StorageError {
  int status;
  std::string error, message;
};

// Objects under "<user id>/..." belong to that user.
bool own_folder(const Caller& c, const std::string& key) {
  // The slash is part of the comparison: without it, user "ab" would also match keys under "abc/".
  // A bare "ab" does not match either, so a folder has to be passed as "ab/".
  return c.admin || (c.signed_in && key.rfind(c.user_id + "/", 0) == 0);
}

// The extension is what follows the last dot of the whole key, in lower case: "u1/A.PNG" gives
// image/png. For "v1.2/readme" it is "2/readme", which the table lacks, so the result is
// application/octet-stream.
std::string content_type_for(const std::string& key) {
  auto dot = key.rfind('.');
  std::string ext = dot == std::string::npos ? "" : lower_ascii(key.substr(dot + 1));
  static const std::map<std::string, std::string> types{
      {"webp", "image/webp"}, {"png", "image/png"},        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
      {"svg", "image/svg+xml"}, {"json", "application/json"}, {"zip", "application/zip"}, {"txt", "text/plain; charset=utf-8"}};
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

// Slashes stay as they are so that the key keeps its path segments in the address. The loop
// variable is unsigned so that bytes above 127 print as two hex digits; "a b" becomes "a%20b".
std::string encode_key(const std::string& key) {
  std::string out;
  for (unsigned char c : key) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// The reference points into b.buckets and lasts as long as that entry does. An unknown name ends
// the request with 404 before object_path, which would throw another type, is reached.
const Bucket& require_bucket(Backend& b, const std::string& name) {
  auto it = b.buckets.find(name);
  if (it == b.buckets.end()) throw StorageError{404, "Bucket not found", "Bucket not found"};
  return it->second;
}

// Call this before object_path: that one reports a bad key as std::invalid_argument, which
// with_storage_errors does not turn into a 400.
void require_key(const std::string& key) {
  if (!safe_object_key(key)) throw StorageError{400, "InvalidKey", "Invalid key: " + key};
}

// Splits "bucket/key..." into its two parts.
std::pair<std::string, std::string> split_bucket(const std::string& rest) {
  // Only the first slash splits: "models/u1/a.zip" gives "models" and "u1/a.zip". With no slash
  // the key is empty, which the DELETE route takes as a removal of several objects and require_key
  // refuses elsewhere.
  auto slash = rest.find('/');
  if (slash == std::string::npos) return {rest, ""};
  return {rest.substr(0, slash), rest.substr(slash + 1)};
}

// Parses a single "bytes=" range against the size. nullopt: no usable
// range header (the whole object is sent); {-1,-1}: not satisfiable.
std::optional<std::pair<long long, long long>> parse_range(const std::string& header, long long size) {
  if (header.rfind("bytes=", 0) != 0) return std::nullopt;
  std::string spec = header.substr(6);
  // A list of ranges is treated like no range at all, so the client gets the whole object.
  if (spec.find(',') != std::string::npos) return std::nullopt;
  auto dash = spec.find('-');
  if (dash == std::string::npos) return std::nullopt;
  std::string a = trim(spec.substr(0, dash)), z = trim(spec.substr(dash + 1));
  auto num = [](const std::string& s) -> std::optional<long long> {
    // Any number of 18 digits fits in a long long, so stoll cannot overflow here. The digit check
    // also refuses signs and inner spaces.
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoll(s);
  };
  // With no start, the number counts bytes from the end: "bytes=-500" on 1200 bytes gives 700 to
  // 1199. A count larger than the object is clamped to start at 0.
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
    // An end before the start makes the header malformed, so it is ignored; that differs from a
    // start past the end, which is answered as not satisfiable.
    if (!e || *e < *start) return std::nullopt;
    // The end is inclusive and clamped to the last byte: "bytes=100-9999" on 1200 bytes gives 100
    // to 1199.
    end = std::min(*e, size - 1);
  }
  // This also covers an empty object, where any start is at or past the size.
  if (*start >= size) return std::make_pair(-1LL, -1LL);
  return std::make_pair(*start, end);
}

// The validators of a stored file, as HTTP storage sends them: a strong
// ETag of its version (size and last write, which every write moves on,
// see `replace_with`) and its Last-Modified date.
struct Validators {
  std::string etag, last_modified;
};
// The path is hashed along with size and time, so two objects of equal size written at the same
// moment still get different tags. Both strings are empty when the file cannot be examined, and
// serve_file then leaves the headers out.
Validators validators_of(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return {};
  const long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  std::tm tm{};
  const time_t secs = st.st_mtim.tv_sec;
  gmtime_r(&secs, &tm);
  // HTTP dates need English names whatever the locale is, which strftime would not guarantee.
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return {"\"" + digest_hex(fmt::format("{}:{}:{}", path.string(), st.st_size, ns), 16) + "\"",
          fmt::format("{}, {:02d} {} {} {:02d}:{:02d}:{:02d} GMT", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                      tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec)};
}

// Puts `tmp` in the place of `target` as a new version: its last write is
// later than the one it replaces, even within the file system clock's tick.
void replace_with(const fs::path& tmp, const fs::path& target) {
  struct stat old{}, fresh{};
  // The time is adjusted only if a target exists and the new file is not already later. Were both
  // written at 10 s + 5 ns, the new one would be set to 10 s + 6 ns, so the ETag changes even for
  // the same size.
  if (::stat(target.c_str(), &old) == 0 && ::stat(tmp.c_str(), &fresh) == 0 &&
      (fresh.st_mtim.tv_sec < old.st_mtim.tv_sec ||
       (fresh.st_mtim.tv_sec == old.st_mtim.tv_sec && fresh.st_mtim.tv_nsec <= old.st_mtim.tv_nsec))) {
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second starts from
    // the old version's last write.
    struct timespec times[2] = {{0, UTIME_OMIT}, old.st_mtim};
    // Nanoseconds must stay below one second, so 999999999 carries over to the next second with 0.
    if (++times[1].tv_nsec >= 1000000000L) {
      times[1].tv_nsec = 0;
      ++times[1].tv_sec;
    }
    ::utimensat(AT_FDCWD, tmp.c_str(), times, 0);
  }
  // The time is set before the rename, so the new bytes do not appear under the old version's
  // time. A rename needs both paths on one file system; a reader that already has the old file
  // open goes on reading the old bytes.
  fs::rename(tmp, target);
}

// Sends a whole file or one range of it. It does no access check, so the routes must settle who
// may read before calling it. A folder or a missing path gives 404.
void serve_file(Call& call, const fs::path& path, const std::string& type) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw StorageError{404, "not_found", "Object not found"};
  const long long size = static_cast<long long>(fs::file_size(path, ec));
  // Both ends are inclusive; for an empty file the end is -1.
  long long start = 0, end = size - 1;
  call.res.set_header("Accept-Ranges", "bytes");
  const Validators v = validators_of(path);
  if (!v.etag.empty()) {
    call.res.set_header("ETag", v.etag);
    call.res.set_header("Last-Modified", v.last_modified);
  }
  // A range with If-Range is served only while the file is the version the
  // client names (a strong ETag, or the date exactly); else the whole file.
  bool range_applies = call.req.has_header("Range");
  if (range_applies && call.req.has_header("If-Range")) {
    const std::string given = trim(call.req.get_header_value("If-Range"));
    // If-Range needs a strong match, so a tag starting with W/ turns the range off. The date is
    // compared as text with the one sent in Last-Modified, not as a point in time.
    range_applies = given.rfind("W/", 0) != 0 && (given == v.etag || given == v.last_modified);
  }
  if (range_applies) {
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
  // The end is inclusive, so bytes 100 to 199 make a length of 100.
  const long long length = size == 0 ? 0 : end - start + 1;
  // The providers below run after this function has returned, so they share ownership of the
  // stream. A shared pointer is also needed because std::function copies its target and a stream
  // cannot be copied.
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (!*file) throw StorageError{500, "internal", "object cannot be read"};
  // The cut applies to one answer: it is taken here and reset to -1, and the providers keep their
  // own copy. A negative value means no cut.
  const long long cut = call.cut_after;
  call.cut_after = -1;
  if (call.chunked) {
    // Without a stated length: the body goes out in chunks.
    call.res.set_chunked_content_provider(
        type, [file, start, length, cut, sent = std::make_shared<long long>(0)](size_t, httplib::DataSink& sink) {
          // The count of bytes sent sits behind a shared pointer because this function is called
          // again for each piece and has to remember how far it got.
          const long long left = length - *sent;
          // With no length announced, done() is what tells the client that the body is complete.
          // It is tested before the cut, so a cut at or beyond the length has no effect.
          if (left <= 0) {
            sink.done();
            return true;
          }
          // Pieces of at most 64 KiB keep memory use independent of the object's size.
          long long n = std::min<long long>(left, 64 * 1024);
          if (cut >= 0) {
            // Returning false breaks off the body. With a cut of 100000 on a larger object, the
            // calls send 65536 and then 34464 bytes, and the third one stops here.
            if (*sent >= cut) return false;
            n = std::min(n, cut - *sent);
          }
          std::string buf(static_cast<size_t>(n), '\0');
          file->seekg(start + *sent);
          file->read(buf.data(), static_cast<std::streamsize>(n));
          // A short read, for instance from a file that shrank, ends the transfer instead of
          // sending the zero bytes left in the buffer.
          if (file->gcount() != static_cast<std::streamsize>(n)) return false;
          *sent += n;
          return sink.write(buf.data(), static_cast<size_t>(n));
        });
    return;
  }
  call.res.set_content_provider(
      static_cast<size_t>(length), type,
      [file, start, cut](size_t offset, size_t len, httplib::DataSink& sink) {
        // Sending less than the library asks for is fine: it calls again with the offset moved on.
        size_t n = std::min<size_t>(len, 64 * 1024);
        if (cut >= 0) {
          // The offset counts from the start of the body being sent, since the range's start is
          // added only for the seek.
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

// Reads and drops a request body (so that the client receives the answer
// cleanly); a multipart form needs the form reader.
void drain(const httplib::ContentReader& reader, const httplib::Request& req) {
  // Every callback returns true, so that reading goes on to the end of the body.
  if (req.is_multipart_form_data())
    reader([](const httplib::MultipartFormData&) { return true; }, [](const char*, size_t) { return true; });
  else
    reader([](const char*, size_t) { return true; });
}

// What the metadata of stored objects keeps beside the bytes.
void init_object_table(Backend& b) {
  // Creating the table only if it is absent lets this run at every start. The primary key is also
  // what the ON CONFLICT clause in record_object depends on.
  b.db->exec(
      "CREATE TABLE IF NOT EXISTS storage_objects (bucket TEXT NOT NULL, name TEXT NOT NULL, id TEXT NOT NULL, "
      "mimetype TEXT, cache_control TEXT, owner TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
      "PRIMARY KEY (bucket, name))");
}

// Records an uploaded object's content type and cache control; answers its id.
std::string record_object(Backend& b, const std::string& bucket, const std::string& key, const std::string& mimetype,
                          const std::string& cache_control, const Caller* owner) {
  // The lock spans the write and the read after it, so the id that is answered belongs to the row
  // just written.
  std::lock_guard lock(b.db->mutex());
  const std::string now = now_timestamp();
  // On an overwrite the row keeps its first id and created_at, and the new uuid is dropped; that
  // is why the id is read back. The owner is replaced too, so an upload without a signed-in caller
  // sets it to NULL.
  b.db->execute(
      "INSERT INTO storage_objects (bucket, name, id, mimetype, cache_control, owner, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (bucket, name) DO UPDATE SET mimetype = excluded.mimetype, "
      "cache_control = excluded.cache_control, owner = excluded.owner, updated_at = excluded.updated_at",
      {bucket, key, new_uuid(), mimetype, cache_control,
       owner && owner->signed_in ? DbValue{owner->user_id} : DbValue{}, now, now});
  auto r = b.db->query_one("SELECT id FROM storage_objects WHERE bucket = ? AND name = ?", {bucket, key});
  return r ? value_text((*r)[0]) : new_uuid();
}

// Streams a request body (raw, or the file of a multipart form) into a file
// beside the object and moves it into place; refuses bodies above the limit
// after reading them (413).
void receive_object(Backend& b, const httplib::ContentReader& reader, const httplib::Request& req,
                    const Bucket& bucket, const std::string& key, bool upsert, httplib::Response& res,
                    const Caller* owner = nullptr) {
  // object_path throws std::invalid_argument on a bad address, so callers run require_bucket and
  // require_key first.
  const fs::path target = object_path(b, bucket.name, key);
  std::error_code ec;
  // Refusing before the body is stored still means reading it, hence the drain before the throw.
  if (!upsert && fs::exists(target, ec)) {
    drain(reader, req);
    throw StorageError{409, "Duplicate", "The resource already exists"};
  }
  const bool form = req.is_multipart_form_data();
  const std::uint64_t limit = b.opts.upload_limit;
  // A form's Content-Length includes boundaries and other fields, so it says too little about the
  // file itself; for forms the limit is applied while the bytes arrive.
  if (!form && req.has_header("Content-Length")) {
    std::uint64_t declared = 0;
    // A length that cannot be parsed leaves 0 here, and the count kept in `take` decides instead.
    try {
      declared = std::stoull(req.get_header_value("Content-Length"));
    } catch (...) {
    }
    if (declared > limit) {
      drain(reader, req);
      throw StorageError{413, "Payload too large", "The object exceeded the maximum allowed size"};
    }
  }
  fs::create_directories(b.storage_root / ".incoming");
  // The random name keeps uploads running at the same time apart, even for the same key. Being
  // under the storage root puts the file beside the bucket folders, ready for the rename.
  const fs::path tmp = b.storage_root / ".incoming" / random_hex(12);
  std::uint64_t received = 0;
  bool too_big = false;
  std::string content_type = req.get_header_value("Content-Type");
  std::string cache_control = req.has_header("Cache-Control") ? req.get_header_value("Cache-Control") : "no-cache";
  // A raw body is itself the file; a form still has to show one.
  bool have_file = !form;
  {
    // The inner block closes the stream before replace_with runs. Bytes flushed later would change
    // the last write time that it sets.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    auto take = [&](const char* data, size_t len) {
      // Past the limit the bytes are counted but no longer written, and returning true keeps the
      // body flowing to its end. A body of exactly the limit is accepted.
      received += len;
      if (received > limit) too_big = true;
      if (!too_big) out.write(data, static_cast<std::streamsize>(len));
      return true;
    };
    if (form) {
      // The first part with a file name (or without a field name) is the
      // object; a "cacheControl" field gives its max-age.
      content_type = "application/octet-stream";
      bool in_file = false;
      std::string field, text;
      // A field's text can arrive in several pieces, so it is judged only when the next part
      // begins or the form ends. A cacheControl of "3600" gives "max-age=3600".
      auto close_field = [&] {
        if (field == "cacheControl" && !trim(text).empty()) cache_control = "max-age=" + trim(text);
      };
      reader(
          [&](const httplib::MultipartFormData& part) {
            close_field();
            field = part.name;
            text.clear();
            // Once a file has been found, later parts count as text, even those with a file name,
            // so a second file is not added to the first.
            in_file = !have_file && (!part.filename.empty() || part.name.empty());
            if (in_file) {
              have_file = true;
              if (!part.content_type.empty()) content_type = part.content_type;
            }
            return true;
          },
          [&](const char* data, size_t len) {
            if (in_file) return take(data, len);
            // At most 256 bytes of a field are kept, which bounds memory for long fields; the rest
            // is read and dropped.
            if (text.size() < 256) text.append(data, std::min<size_t>(len, 256 - text.size()));
            return true;
          });
      // The last part has no successor to close it, so its field is settled here.
      close_field();
    } else {
      reader(take);
    }
    // A stream keeps its failed state, so this one test covers a file that could not be opened as
    // well as a write that failed along the way.
    if (!out) {
      fs::remove(tmp, ec);
      throw StorageError{500, "internal", "object cannot be written"};
    }
  }
  // The temporary file exists even when no part was a file, so each refusal from here on has to
  // remove it.
  if (!have_file) {
    fs::remove(tmp, ec);
    throw StorageError{400, "InvalidRequest", "The form holds no file"};
  }
  // Reached by forms and by raw bodies without a usable declared length; a declared length above
  // the limit was refused earlier.
  if (too_big) {
    fs::remove(tmp, ec);
    throw StorageError{413, "Payload too large", "The object exceeded the maximum allowed size"};
  }
  // The key's folders are made only after the upload has passed its checks, so a refused one
  // leaves no empty folders behind.
  fs::create_directories(target.parent_path());
  replace_with(tmp, target);
  // The type sent by the client wins. The key's extension counts only for a raw body without a
  // Content-Type, as a form starts from application/octet-stream.
  if (content_type.empty()) content_type = content_type_for(key);
  const std::string id = record_object(b, bucket.name, key, content_type, cache_control, owner);
  send_json(res, 200, json{{"Key", bucket.name + "/" + key}, {"Id", id}});
}

// Catches StorageError alone; other exceptions, such as those of object_path or the file system,
// pass on to the caller.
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
  // The token must name exactly this bucket and key. A missing "upload" claim counts as false, so
  // a download token cannot be used to upload, nor an upload token to download.
  if (r.status != JwtStatus::Ok || r.claims.value("url", "") != bucket + "/" + key ||
      r.claims.value("upload", false) != upload)
    throw StorageError{400, "InvalidSignature", "The signature is invalid"};
}

}  // namespace

// Decides which keys may become file paths; object_path and the routes rely on it to keep a key
// inside its bucket's folder.
bool safe_object_key(const std::string& key) {
  // A leading slash matters most: joining an absolute path to a folder with fs::path discards the
  // folder.
  if (key.empty() || key.size() > 1024 || key.front() == '/' || key.back() == '/') return false;
  for (unsigned char c : key)
    if (c < 32 || c == 127 || c == '\\') return false;
  size_t pos = 0;
  // Walks the segments between slashes. "a//b" fails on its empty segment and "a/../b" on "..",
  // while "a..b" passes because only whole segments are compared.
  while (pos <= key.size()) {
    auto next = key.find('/', pos);
    std::string seg = key.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return true;
}

// Every path built here lies under the bucket's folder, because both parts are checked first. It
// does not look whether the object exists.
fs::path object_path(Backend& b, const std::string& bucket, const std::string& key) {
  if (!b.buckets.count(bucket) || !safe_object_key(key)) throw std::invalid_argument("bad object address");
  return b.storage_root / bucket / fs::path(key);
}

// Stores bytes without touching the storage_objects table, so for a key with no row object_info
// works out the metadata from the file and its name.
void write_object(Backend& b, const std::string& bucket, const std::string& key, const std::string& bytes) {
  fs::path p = object_path(b, bucket, key);
  fs::create_directories(p.parent_path());
  // The bytes go to a neighbour file first, so readers of the object do not see it half written.
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  replace_with(tmp, p);
}

// The token holds the plain "bucket/key" that verify_signed compares, while the address carries
// the encoded key. The lifetime is in seconds: signed at 1000 with 60, it expires at 1060.
std::string signed_object_url(Backend& b, const std::string& bucket, const std::string& key, int ttl) {
  std::string token = jwt_sign(json{{"url", bucket + "/" + key}, {"exp", now_seconds() + ttl}}, b.secret);
  return b.base_url() + "/storage/v1/object/sign/" + bucket + "/" + encode_key(key) + "?token=" + token;
}

// Differs from a download address by its path and by the "upload" claim, which verify_signed
// requires for uploads.
std::string signed_upload_url(Backend& b, const std::string& bucket, const std::string& key, int ttl) {
  std::string token =
      jwt_sign(json{{"url", bucket + "/" + key}, {"upload", true}, {"exp", now_seconds() + ttl}}, b.secret);
  return b.base_url() + "/storage/v1/object/upload/sign/" + bucket + "/" + encode_key(key) + "?token=" + token;
}

// Has to run before objects are read or written, since it sets the storage root and fills the
// bucket table that object_path checks against.
void init_storage(Backend& b) {
  init_object_table(b);
  b.storage_root = b.opts.data_dir / "storage";
  b.uploads_root = b.opts.data_dir / "uploads";
  auto admin_only = [](const Caller& c) { return c.admin ? rules::yes() : rules::no(); };
  // Reading and writing by rule are for admins in both kinds. The public flag opens downloads to
  // everyone, but listing and creating signed addresses still go by the read rule.
  auto catalogue = [&](const std::string& name, bool is_public) {
    b.buckets[name] = Bucket{name, is_public, admin_only, admin_only};
  };
  for (const char* name : {"models", "thumbs", "images", "textures", "plugins"}) catalogue(name, false);
  for (const char* name : {"collection-heroes", "brand-logos", "plugin-media"}) catalogue(name, true);
  // The rules are left empty on purpose here: `may` then falls back to own_folder, which gives
  // each signed-in user the keys under their own id.
  for (const char* name : {"office-logos", "support-attachments"}) b.buckets[name] = Bucket{name, false, {}, {}};
  for (const auto& [name, bucket] : b.buckets) fs::create_directories(b.storage_root / name);
  fs::create_directories(b.uploads_root);
}

namespace {
// Private buckets keyed by user folder use the folder rule; the others use
// their declared rule.
bool may(const Rule& rule, const Caller& c, const std::string& key) {
  if (!rule) return own_folder(c, key);
  // Only an unconditional yes lets the caller through; any other outcome of the rule counts as a
  // refusal.
  return rule(c).always_true();
}

// A stored object's metadata: what its upload recorded, else what the file
// and its name tell (objects put in place by the stand-in itself).
struct ObjectInfo {
  std::string id, mimetype, cache_control, created_at, updated_at, etag;
  // Stays JSON null unless a recorded row names an owner.
  json owner;
  std::uint64_t size = 0;
};

// Size and tag come from the file itself; the remaining members come from the recorded row or,
// without one, are derived.
ObjectInfo object_info(Backend& b, const std::string& bucket, const std::string& key, const fs::path& path) {
  ObjectInfo o;
  std::error_code ec;
  o.size = fs::file_size(path, ec);
  const auto written = fs::last_write_time(path, ec);
  // The file clock may count from another epoch than the system clock, so it is converted before
  // its seconds are used as a timestamp.
  const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  const long long secs = ec ? now_seconds() : std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  o.etag = "\"" + digest_hex(fmt::format("{}/{}:{}:{}", bucket, key, o.size, since_epoch.count()), 16) + "\"";
  std::optional<std::vector<DbValue>> row;
  {
    // The lock covers only the query; the row is used after it is released.
    std::lock_guard lock(b.db->mutex());
    row = b.db->query_one(
        "SELECT id, mimetype, cache_control, owner, created_at, updated_at FROM storage_objects WHERE bucket = ? AND name = ?",
        {bucket, key});
  }
  if (row) {
    o.id = value_text((*row)[0]);
    o.mimetype = value_text((*row)[1]);
    o.cache_control = value_text((*row)[2]);
    if (!std::holds_alternative<std::monostate>((*row)[3])) o.owner = value_text((*row)[3]);
    o.created_at = value_text((*row)[4]);
    o.updated_at = value_text((*row)[5]);
    // With a row, the times are those of the recorded upload, not of the file on disk.
    return o;
  }
  // Derived from the address, so an object without a row gets the same id on each call though
  // nothing is stored.
  o.id = uuid_from_hex(digest_hex(bucket + "/" + key, 16));
  o.mimetype = content_type_for(key);
  o.cache_control = "no-cache";
  o.created_at = o.updated_at = timestamp_at(secs);
  return o;
}

// An entry of a listing or of a removal's answer.
ojson file_object(const std::string& name, const ObjectInfo& o) {
  // The name is whatever the caller passes: list_folder gives the bare file name, remove_object
  // the full key. No access time is tracked, so last_accessed_at repeats updated_at.
  return ojson{{"name", name},
               {"id", o.id},
               {"updated_at", o.updated_at},
               {"created_at", o.created_at},
               {"last_accessed_at", o.updated_at},
               {"metadata",
                {{"eTag", o.etag},
                 {"size", o.size},
                 {"mimetype", o.mimetype},
                 {"cacheControl", o.cache_control},
                 {"lastModified", o.updated_at},
                 {"contentLength", o.size},
                 {"httpStatusCode", 200}}}};
}

// Looks through all levels below and stops at the first regular file, so a tree of empty folders
// counts as holding nothing. An error while walking ends the search with false.
bool holds_a_file(const fs::path& dir) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) return true;
  return false;
}

// One folder level of a bucket, as the caller may see it: objects with their
// metadata and sub-folders (name only, the other members null), filtered by
// `search` (a name prefix), sorted and paged as the body asks.
ojson list_folder(Backend& b, const Caller& c, const Bucket& bucket, const json& body) {
  // A missing member or one of the wrong type falls back to the default instead of failing the
  // request.
  auto text = [&](const char* k, const std::string& fallback) {
    return body.is_object() && body.contains(k) && body[k].is_string() ? body[k].get<std::string>() : fallback;
  };
  auto number = [&](const char* k, long long fallback) {
    // Negative numbers become 0, so a negative offset starts at the first entry and a negative
    // limit gives an empty page.
    return body.is_object() && body.contains(k) && body[k].is_number_integer() ? std::max(0LL, body[k].get<long long>())
                                                                               : fallback;
  };
  std::string prefix = text("prefix", "");
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  if (!prefix.empty()) require_key(prefix);
  const std::string search = lower_ascii(text("search", ""));
  const long long limit = number("limit", 100), offset = number("offset", 0);
  std::string column = "name", order = "asc";
  if (body.is_object() && body.contains("sortBy") && body["sortBy"].is_object()) {
    const json& s = body["sortBy"];
    if (s.contains("column") && s["column"].is_string()) column = s["column"];
    if (s.contains("order") && s["order"].is_string()) order = lower_ascii(s["order"]);
  }
  // The sort below indexes entries by this name, and each allowed column exists in both folder and
  // object entries; on a const JSON object a missing member would be undefined behaviour.
  if (column != "name" && column != "updated_at" && column != "created_at" && column != "last_accessed_at")
    throw StorageError{400, "InvalidRequest", "sortBy.column must be name, updated_at, created_at or last_accessed_at"};

  std::vector<ojson> entries;
  const fs::path dir = prefix.empty() ? b.storage_root / bucket.name : object_path(b, bucket.name, prefix);
  std::error_code ec;
  // A folder that does not exist sets the error code, so the loop is skipped and the listing is
  // empty rather than a 404.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!search.empty() && lower_ascii(name).rfind(search, 0) != 0) continue;
    const std::string key = prefix.empty() ? name : prefix + "/" + name;
    // Names that could not be asked for as keys are left out, and so are symbolic links.
    if (!safe_object_key(key) || it->is_symlink(ec)) continue;
    if (it->is_directory(ec)) {
      // The added slash lets own_folder match a user's top folder: "u1/" starts with "u1/", while
      // "u1" would not. At the top of a user-keyed bucket a signed-in user who is no admin thus
      // sees just their own folder.
      if (!may(bucket.read, c, key + "/") || !holds_a_file(it->path())) continue;
      entries.push_back(ojson{{"name", name}, {"id", nullptr}, {"updated_at", nullptr}, {"created_at", nullptr},
                              {"last_accessed_at", nullptr}, {"metadata", nullptr}});
    } else if (it->is_regular_file(ec) && may(bucket.read, c, key)) {
      entries.push_back(file_object(name, object_info(b, bucket.name, key, it->path())));
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [&](const ojson& x, const ojson& y) {
    auto key = [&](const ojson& e) {
      // Folders have null times, which sort as empty text and so come first in ascending order.
      // The name as second key settles ties.
      const ojson& v = e[column];
      return std::make_pair(v.is_string() ? v.get<std::string>() : std::string(), e["name"].get<std::string>());
    };
    // Anything other than "desc" sorts ascending. Swapping the sides reverses the tie-break by
    // name too.
    return order == "desc" ? key(y) < key(x) : key(x) < key(y);
  });
  ojson out = ojson::array();
  // Paging comes after filtering and sorting: with 250 entries, offset 200 and limit 100, the page
  // holds entries 200 to 249.
  for (long long i = offset; i < static_cast<long long>(entries.size()) && i < offset + limit; ++i)
    out.push_back(entries[static_cast<size_t>(i)]);
  return out;
}

// Removes folders left empty by a removal, up to the bucket's own folder.
void prune_empty_folders(Backend& b, const std::string& bucket, fs::path dir) {
  const fs::path root = b.storage_root / bucket;
  std::error_code ec;
  // Climbs from the removed object's folder and stops at the first folder that still holds
  // something, at an error or at the bucket's root. Removing "u1/a/x.png" takes "a" away if empty,
  // then "u1" if that is empty too.
  while (dir != root && dir.native().starts_with(root.native()) && fs::is_empty(dir, ec) && !ec) {
    fs::remove(dir, ec);
    dir = dir.parent_path();
  }
}

// Removes one object the caller may change; answers its entry, or nothing
// when there is no such object for the caller.
std::optional<ojson> remove_object(Backend& b, const Caller& c, const Bucket& bucket, const std::string& key) {
  // A bad key, a refusal and a missing object give the same empty result, so the answer does not
  // reveal which it was.
  if (!safe_object_key(key) || !may(bucket.write, c, key)) return std::nullopt;
  const fs::path path = object_path(b, bucket.name, key);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::is_symlink(path, ec)) return std::nullopt;
  // The details must be gathered before the removal, as they come from the file and the row that
  // are about to go.
  const ObjectInfo o = object_info(b, bucket.name, key, path);
  // The row is deleted only after the file is gone; if the file cannot be removed, its metadata
  // stays.
  if (!fs::remove(path, ec)) return std::nullopt;
  {
    std::lock_guard lock(b.db->mutex());
    b.db->execute("DELETE FROM storage_objects WHERE bucket = ? AND name = ?", {bucket.name, key});
  }
  prune_empty_folders(b, bucket.name, path.parent_path());
  ojson entry = file_object(key, o);
  entry["bucket_id"] = bucket.name;
  entry["owner"] = o.owner;
  return entry;
}

// Returning false stops the reader once the text reaches 1 MiB, which bounds the memory that a
// JSON request can take.
std::string read_small_body(const httplib::ContentReader& reader) {
  std::string body;
  reader([&](const char* d, size_t n) {
    body.append(d, n);
    return body.size() < 1024 * 1024;
  });
  return body;
}

// Who asks storage: anonymous callers are allowed, the bucket rules decide.
Caller storage_caller(Backend& b, const httplib::Request& req) {
  return authenticate(b, req, BearerNeed::Optional, Service::Storage);
}

}  // namespace

void register_storage_routes(Backend& b) {
  // Serves POST and PUT alike and picks the action by the start of the path. The fixed prefixes
  // are tested before the bucket is split off, so "sign/..." is not looked up as a bucket on a
  // POST.
  auto upload = [&b](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    run_route(b, req, res, [&](Call& call) {
      with_storage_errors(call, [&] {
        std::string rest = req.matches[1];
        if (rest.rfind("list/", 0) == 0 && req.method == "POST") {
          // One folder level: {"prefix", "limit", "offset", "sortBy", "search"}.
          const std::string body = read_small_body(reader);
          Caller c = storage_caller(b, req);
          const Bucket& bucket = require_bucket(b, rest.substr(5));
          send_json(call.res, 200, list_folder(b, c, bucket, parse_body(body, true)));
          return;
        }
        if (rest.rfind("sign/", 0) == 0 && req.method == "POST") {
          // Create a signed address: {"expiresIn": seconds}. An object the
          // caller may not read is not there for them (404, as a download).
          const std::string body = read_small_body(reader);
          Caller c = storage_caller(b, req);
          auto [bucket_name, key] = split_bucket(rest.substr(5));
          const Bucket& bucket = require_bucket(b, bucket_name);
          require_key(key);
          std::error_code ec;
          if (!may(bucket.read, c, key) || !fs::is_regular_file(object_path(b, bucket.name, key), ec))
            throw StorageError{404, "not_found", "Object not found"};
          json args = parse_body(body, true);
          // Without a whole number in "expiresIn" the configured lifetime applies.
          int ttl = args.is_object() && args.contains("expiresIn") && args["expiresIn"].is_number_integer()
                        ? args["expiresIn"].get<int>()
                        : b.opts.signed_url_ttl;
          std::string url = signed_object_url(b, bucket.name, key, ttl);
          // The address is answered relative to the storage root: the base and "/storage/v1" are
          // cut off, which leaves "/object/sign/<bucket>/<key>?token=...".
          send_json(call.res, 200, json{{"signedURL", url.substr(b.base_url().size() + std::string("/storage/v1").size())}});
          return;
        }
        if (rest.rfind("upload/sign/", 0) == 0) {
          // An upload to a signed address handed out by create-upload.
          auto [bucket_name, key] = split_bucket(rest.substr(12));
          const Bucket& bucket = require_bucket(b, bucket_name);
          require_key(key);
          // The token stands in for the caller here: no sign-in is read and no write rule is
          // asked. The upload may overwrite, and its owner is recorded as NULL.
          verify_signed(b, req, bucket.name, key, true);
          receive_object(b, reader, req, bucket, key, true, call.res);
          return;
        }
        Caller c = storage_caller(b, req);
        auto [bucket_name, key] = split_bucket(rest);
        const Bucket& bucket = require_bucket(b, bucket_name);
        require_key(key);
        if (!may(bucket.write, c, key)) {
          drain(reader, req);
          throw StorageError{403, "Unauthorized", "new row violates row-level security policy"};
        }
        // A plain POST refuses to overwrite unless the header is exactly "true"; PUT replaces
        // without it.
        const bool upsert = req.method == "PUT" || req.get_header_value("x-upsert") == "true";
        receive_object(b, reader, req, bucket, key, upsert, call.res, &c);
      });
    });
  };
  b.http.Post(R"(/storage/v1/object/(.+))", upload);
  b.http.Put(R"(/storage/v1/object/(.+))", upload);

  b.http.Get(R"(/storage/v1/object/(.+))", [&b](const httplib::Request& req, httplib::Response& res) {
    run_route(b, req, res, [&](Call& call) {
      with_storage_errors(call, [&] {
        std::string rest = req.matches[1];
        auto type_of = [&](const std::string& bucket, const std::string& key, const fs::path& path) {
          std::error_code ec;
          return fs::is_regular_file(path, ec) ? object_info(b, bucket, key, path).mimetype : content_type_for(key);
        };
        if (rest.rfind("public/", 0) == 0) {
          auto [bucket_name, key] = split_bucket(rest.substr(7));
          const Bucket& bucket = require_bucket(b, bucket_name);
          // This path reads no caller at all, so the bucket's public flag is its only gate and
          // must be tested before the file is touched.
          if (!bucket.is_public) throw StorageError{400, "not_found", "Bucket is not public"};
          require_key(key);
          const fs::path path = object_path(b, bucket.name, key);
          serve_file(call, path, type_of(bucket.name, key, path));
          return;
        }
        if (rest.rfind("sign/", 0) == 0) {
          auto [bucket_name, key] = split_bucket(rest.substr(5));
          const Bucket& bucket = require_bucket(b, bucket_name);
          require_key(key);
          // Passing false demands a download token. The read rule is not asked again, since it was
          // applied when the address was created through the route above.
          verify_signed(b, req, bucket.name, key, false);
          const fs::path path = object_path(b, bucket.name, key);
          serve_file(call, path, type_of(bucket.name, key, path));
          return;
        }
        const bool info = rest.rfind("info/", 0) == 0;
        // "info/" is stripped before "authenticated/", so "info/authenticated/models/a.zip" and
        // "info/models/a.zip" reach the same object.
        if (info) rest = rest.substr(5);
        if (rest.rfind("authenticated/", 0) == 0) rest = rest.substr(14);
        Caller c = storage_caller(b, req);
        auto [bucket_name, key] = split_bucket(rest);
        const Bucket& bucket = require_bucket(b, bucket_name);
        require_key(key);
        // In a private bucket a refusal looks like a missing object, so callers cannot find out
        // which keys exist.
        if (!bucket.is_public && !may(bucket.read, c, key)) throw StorageError{404, "not_found", "Object not found"};
        const fs::path path = object_path(b, bucket.name, key);
        std::error_code ec;
        if (info) {
          if (!fs::is_regular_file(path, ec)) throw StorageError{404, "not_found", "Object not found"};
          const ObjectInfo o = object_info(b, bucket.name, key, path);
          send_json(call.res, 200,
                    ojson{{"id", o.id}, {"name", key}, {"version", o.id}, {"bucket_id", bucket.name}, {"size", o.size},
                          {"content_type", o.mimetype}, {"cache_control", o.cache_control}, {"etag", o.etag},
                          {"metadata", ojson::object()}, {"last_modified", o.updated_at}, {"created_at", o.created_at}});
          return;
        }
        serve_file(call, path, type_of(bucket.name, key, path));
      });
    });
  });

  // DELETE <bucket>/<key> removes one object (404 when the caller has none
  // there); DELETE <bucket> with {"prefixes": [...]} removes several and
  // answers the ones removed.
  b.http.Delete(R"(/storage/v1/object/(.+))", [&b](const httplib::Request& req, httplib::Response& res) {
    run_route(b, req, res, [&](Call& call) {
      with_storage_errors(call, [&] {
        Caller c = storage_caller(b, req);
        auto [bucket_name, key] = split_bucket(std::string(req.matches[1]));
        const Bucket& bucket = require_bucket(b, bucket_name);
        // A trailing slash, as in "models/", leaves the key empty as well and so also leads to the
        // removal of several.
        if (key.empty()) {
          json body = parse_body(req.body, false);
          if (!body.is_object() || !body.contains("prefixes") || !body["prefixes"].is_array())
            throw StorageError{400, "InvalidRequest", "body must have a \"prefixes\" array"};
          if (body["prefixes"].size() > 1000) throw StorageError{400, "InvalidRequest", "at most 1000 prefixes"};
          ojson removed = ojson::array();
          // The entries are full object keys, not prefixes: naming a folder removes nothing. Each
          // is handled by itself, and those that are not text or could not be removed are simply
          // absent from the answer.
          for (const auto& p : body["prefixes"])
            if (p.is_string())
              if (auto entry = remove_object(b, c, bucket, p.get<std::string>())) removed.push_back(std::move(*entry));
          send_json(call.res, 200, removed);
          return;
        }
        require_key(key);
        if (!remove_object(b, c, bucket, key)) throw StorageError{404, "not_found", "Object not found"};
        send_json(call.res, 200, json{{"message", "Successfully deleted"}});
      });
    });
  });
}

}  // namespace localbackend
