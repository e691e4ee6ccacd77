/*
 * Sends local files to the object storage over HTTP and can later check a stored object against a
 * local file by digest. The direct way posts a whole file to its encoded storage path. The
 * multipart way asks the `create-upload` function for a plan, then either puts the file to one
 * address or lets several threads put its parts side by side, and at the end has the parts joined.
 * Both ways apply the same key rules, and failures come back as message texts for the user. A lost
 * answer is handled apart from a refusal, because the file may by then be stored.
 */
#include "backend/storage.hpp"
#include "backend/write_keys.hpp"

#include "backend/backend.hpp"
#include "core/paths.hpp"
#include "core/ascii_text.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace tarn {

namespace {

// Uploads may take long; they are bounded by a stall limit instead.
Timeouts upload_timeouts() {
  Timeouts t;
  t.connect = std::chrono::seconds(30);
  t.total = std::chrono::hours(12);
  t.stall = std::chrono::seconds(120);
  return t;
}

std::string errno_text(int err) { return system_errno_text(err); }

// The body of a refused reply as text; an unreadable body counts as empty.
std::string body_text(const HttpResponse& r) { return r.body; }

// Builds the request without sending it, so that each caller decides between one plain send and a
// repeatable one according to what a second send of its action would do.
HttpRequest create_upload_request(const BackendConfig& config, std::string_view token, const OJson& body) {
  return with_json_body(function_request(config, token, "create-upload"), body);
}

// Reading the characters as unsigned puts bytes of 128 and above over the limit of 126, so
// non-ASCII text is refused. An empty value passes.
bool is_visible_or_tab(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

// Runs the path builder only for its refusal and drops the path. The multipart way sends bucket
// and key as JSON members, so without this call the segment rules of the direct way would not be
// applied to them here.
Result<void> check_key(const UploadItem& item) {
  if (auto p = storage_object_path(item.bucket, item.key); !p) return fail(p.error());
  return {};
}

// The words of an upload whose outcome is not known.
std::string upload_unknown(const UploadItem& item) {
  return outcome_unknown_text(fmt::format("{} yüklemesinin", item.key), "dosya depoya yazılmış",
                              "Yüklemeyi yeniden başlatabilirsiniz");
}

// Whether the storage holds an object of the item's size at its key.
bool stored_whole(const BackendConfig& config, std::string_view token, const UploadItem& item) {
  // Every failure on the way (bad key, no answer, refusal, unreadable body, missing size) counts
  // as "not stored", so the caller falls back to its own error text. Lengths are compared, not
  // contents.
  auto path = storage_object_path(item.bucket, item.key);
  if (!path) return false;
  auto info = send_repeatable(with_bearer(
      with_apikey(http_request("GET", config.supabase_url + "/storage/v1/object/info/" + *path), config.supabase_anon_key),
      token));
  if (!info || !info->success()) return false;
  auto value = response_json_value(*info);
  if (!value || !value->is_object()) return false;
  const auto size = value->find("size");
  return size != value->end() && size->is_number_unsigned() && size->get<std::uint64_t>() == item.size;
}

// The proof of one stored part. The number counts from 1, and the etag is kept exactly as the
// reply's header gave it, since the completing request hands it back.
struct CollectedPart {
  std::uint32_t number = 0;
  std::string etag;
};

}  // namespace

// The last dot is sought in the whole key, not just in its last segment. A key without a dot comes
// back whole, and one ending in a dot gives an empty text.
std::string_view key_extension(std::string_view key) {
  auto dot = key.rfind('.');
  return dot == std::string_view::npos ? key : key.substr(dot + 1);
}

// Endings outside the list, such as "JPG" or "jpeg", get the general binary type; nothing is
// refused here.
std::string content_type_for_ext(std::string_view ext) {
  if (ext == "jpg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  if (ext == "zip") return "application/zip";
  return "application/octet-stream";
}

// Each segment is encoded by itself, so the slashes between them stay separators. Bucket "models"
// with key "a b/x.zip" gives "models/a%20b/x.zip". The result has no leading slash; callers append
// it to an address that ends in one.
Result<std::string> storage_object_path(std::string_view bucket, std::string_view key) {
  auto encode = [](std::string_view segment) {
    std::string out;
    for (unsigned char c : segment) {
      // Works byte by byte, so a UTF-8 letter of two bytes becomes two escapes. A percent sign is
      // escaped as well ("%25"), which means keys must be passed in plain, not already encoded.
      if (is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~')
        out += static_cast<char>(c);
      else out += fmt::format("%{:02X}", c);
    }
    return out;
  };
  auto refused = [&] { return fail(fmt::format("{}: geçersiz depo anahtarı", key)); };
  // The bucket has to be exactly one segment: a slash or a dot name in it would make the address
  // point to another place than the key says.
  if (bucket.empty() || bucket.find('/') != std::string_view::npos || bucket == "." || bucket == "..")
    return refused();
  std::string path = encode(bucket);
  std::size_t start = 0;
  while (true) {
    std::size_t slash = key.find('/', start);
    // For "a/b" the first round takes "a" and moves start to 2, the second finds no slash and
    // takes "b" to the end. An empty key, a leading or trailing slash and a double slash each
    // yield an empty segment and are refused.
    std::string_view segment = key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return refused();
    path += "/" + encode(segment);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return path;
}

// Yes and no are both successful results; a message means that the question stayed open, so a
// caller must not take it for "no".
Result<bool> probe_create_upload(const BackendConfig& config, std::string_view token) {
  auto res = create_upload_request(config, token, OJson{{"action", "probe"}}).send();
  if (!res) return fail(res.error());
  if (res->status == 200) return true;
  if (res->status == 409) return false;
  if (res->status == 403) return fail("admin yetkisi yok ya da oturum eskimiş");
  return fail(fmt::format("depo arka ucu belirlenemedi ({})", res->status));
}

// Collects all files over the limit before failing, so one message names them all. It goes by the
// sizes recorded in the items and does not look at the disk. A file of exactly the limit passes;
// one a single byte larger is refused although it is shown as 50.0 MB.
Result<void> check_upload_size_limit(const std::vector<UploadItem>& items) {
  std::vector<std::string> over;
  for (const auto& item : items)
    if (item.size > kDirectUploadLimit)
      over.push_back(fmt::format("{} ({:.1f} MB)", item.key, static_cast<double>(item.size) / 1048576.0));
  if (over.empty()) return {};
  return fail(fmt::format(
      "Yükleme sınırı 50 MB — bu dosyalar aşıyor: {}. Modeli sadeleştirin ya da Supabase Dashboard → Storage → "
      "Settings üzerinden sınırı yükseltin.",
      fmt::join(over, ", ")));
}

// Does not open the file, only names it in the request; a missing file is noticed by whoever sends
// it.
Result<HttpRequest> storage_upload_request(const BackendConfig& config, std::string_view token, const UploadItem& item) {
  auto path = storage_object_path(item.bucket, item.key);
  if (!path) return fail(path.error());
  HttpRequest req = http_request("POST", config.supabase_url + "/storage/v1/object/" + *path);
  req = with_apikey(std::move(req), config.supabase_anon_key);
  req = with_bearer(std::move(req), token);
  req = with_header(std::move(req), "x-upsert", "true");
  req = with_header(std::move(req), "content-type", content_type_for_ext(key_extension(item.key)));
  req = with_timeouts(std::move(req), upload_timeouts());
  // The length goes out as Content-Length; the file is streamed, never read whole.
  req.body_file = item.local_path;
  req.body_chunk = kUploadChunk;
  return req;
}

Result<void> upload_storage_object(const BackendConfig& config, std::string_view token, const UploadItem& item) {
  auto req = storage_upload_request(config, token, item);
  if (!req) return fail(req.error());
  {
    // Opening the file first gives a plain local error before anything is sent. The stream is
    // closed again at the end of the block.
    std::ifstream probe(item.local_path, std::ios::binary);
    if (!probe) return fail(fmt::format("{}: {}", item.key, errno_text(errno)));
  }
  // An upload replaces the object at its key (x-upsert): sent again when its
  // answer was lost, it stores the same object once.
  auto res = send_repeatable(*req);
  // Has to come before the test for a missing reply: an outcome can be open with or without a
  // reply, and a plain network error text would hide that the file may be stored.
  if (outcome_open(res))
    return fail(outcome_unknown_text(fmt::format("{} yüklemesinin", item.key), "dosya depoya yazılmış",
                                     "Yüklemeyi yeniden başlatabilirsiniz"));
  if (!res) return fail(fmt::format("ağ hatası ({}): {}", item.key, res.error()));
  if (res->success()) return {};
  std::string hint;
  if (res->status == 403 || token_refused(*res)) hint = " — admin yetkisi yok ya da oturum eskimiş";
  if (res->status == 413) hint = " — dosya proje yükleme sınırını aşıyor (Dashboard → Storage → Settings)";
  // Storage refuses an expired token without status 401; the marker lets
  // the caller refresh the session and send the file once more.
  return fail(fmt::format("{} yüklenemedi ({}){}: {}{}", item.key, status_text(res->status), hint, body_text(*res),
                          token_refused(*res) ? kUnauthorizedMarker : ""));
}

// Sends once and does not repeat. A success whose body is not readable JSON is still a failure for
// the caller.
Result<OJson> call_create_upload(const BackendConfig& config, std::string_view token, const OJson& body) {
  auto res = create_upload_request(config, token, body).send();
  if (!res) return fail(res.error());
  if (!res->success()) return fail(fmt::format("yükleme isteği reddedildi ({}): {}", status_text(res->status), body_text(*res)));
  auto value = response_json_value(*res);
  if (!value) return fail(value.error());
  return value;
}

// Checks the types of the members and demands only `mode`. Whether the members present suit that
// mode is for `upload_multipart` to decide.
Result<UploadPlan> read_upload_plan(const OJson& v) {
  const std::string decode_error(kDecodeErrorText);
  if (!v.is_object()) return fail(decode_error);
  UploadPlan plan;
  auto member = [&](const char* k) -> const OJson* {
    auto it = v.find(k);
    return it == v.end() || it->is_null() ? nullptr : &*it;
  };
  const OJson* mode = member("mode");
  if (!mode || !mode->is_string()) return fail(decode_error);
  plan.mode = mode->get<std::string>();
  if (const OJson* id = member("uploadId")) {
    if (!id->is_string()) return fail(decode_error);
    plan.upload_id = id->get<std::string>();
  }
  if (const OJson* size = member("partSize")) {
    // Accepts whole numbers without a sign only: 5242880 passes, while -1 and 5.5 are refused, so
    // no negative size can turn into a huge one.
    if (!size->is_number_unsigned()) return fail(decode_error);
    plan.part_size = size->get<std::uint64_t>();
  }
  if (const OJson* urls = member("urls")) {
    if (!urls->is_array()) return fail(decode_error);
    for (const auto& u : *urls) {
      if (!u.is_string()) return fail(decode_error);
      plan.urls.push_back(u.get<std::string>());
    }
  }
  if (const OJson* url = member("url")) {
    if (!url->is_string()) return fail(decode_error);
    plan.url = url->get<std::string>();
  }
  return plan;
}

// Runs in a fixed order: check the key, open the upload, read the plan, send the file or its
// parts, then complete. Once the upload's id is known, a bad plan or a failed part aborts the
// upload before the error is returned.
Result<void> upload_multipart(const BackendConfig& config, std::string_view token, const UploadItem& item) {
  if (auto ok = check_key(item); !ok) return ok;
  const std::string content_type = content_type_for_ext(key_extension(item.key));

  // Opening an upload stores nothing of the file: sent again when its
  // answer was lost. The service then opens a second upload; the one the lost
  // send opened (its id was in the lost answer) is left unfinished there,
  // holding none of the file, and this upload goes on with the second.
  auto init = send_repeatable(create_upload_request(
      config, token, OJson{{"action", "init"}, {"bucket", item.bucket}, {"key", item.key}, {"size", item.size}}));
  if (outcome_open(init))
    return fail(fmt::format("{} yüklenemedi: yükleme başlatılırken yanıt alınamadı ({}); dosya depoya yazılmadı, "
                            "yeniden yükleyebilirsiniz",
                            item.key, init ? status_text(init->status) : init.error()));
  if (!init) return fail(network_error_text(init.error()));
  if (!init->success())
    return fail(fmt::format("yükleme isteği reddedildi ({}): {}", status_text(init->status), body_text(*init)));
  auto value = response_json_value(*init);
  if (!value) return fail(value.error());
  auto plan = read_upload_plan(*value);
  if (!plan) return fail(plan.error());

  // The whole file goes to the plan's address in one request, with neither the api key nor the
  // token added. No completing or aborting call follows in this mode.
  if (plan->mode == "single") {
    if (!plan->url) return fail("tek parça yükleme için url gelmedi");
    {
      std::ifstream probe(item.local_path, std::ios::binary);
      if (!probe) return fail(fmt::format("{}: {}", item.key, errno_text(errno)));
    }
    HttpRequest req = with_header(http_request("PUT", *plan->url), "content-type", content_type);
    req = with_timeouts(std::move(req), upload_timeouts());
    req.body_file = item.local_path;
    req.body_chunk = kUploadChunk;
    // It replaces the object at the address: sent again when its answer was lost.
    auto res = send_repeatable(req);
    if (outcome_open(res)) return fail(upload_unknown(item));
    if (!res) return fail(fmt::format("ağ hatası ({}): {}", item.key, res.error()));
    if (!res->success()) return fail(fmt::format("{} yüklenemedi ({})", item.key, status_text(res->status)));
    return {};
  }

  // Fails directly and not through `refuse_plan`, because an abort needs the id that is missing
  // here.
  if (!plan->upload_id) return fail("multipart için uploadId gelmedi");
  const std::string upload_id = *plan->upload_id;
  // The abort's own result is dropped on purpose: the caller should read the error that led to it,
  // not one from the clean-up.
  auto abort_upload = [&] {
    (void)call_create_upload(config, token,
                             OJson{{"action", "abort"}, {"bucket", item.bucket}, {"key", item.key}, {"uploadId", upload_id}});
  };
  // A refused plan still opened an upload in the storage: it is aborted, so
  // that no unfinished upload is left behind.
  auto refuse_plan = [&](std::string text) {
    abort_upload();
    return fail(std::move(text));
  };
  if (!plan->part_size) return refuse_plan("multipart için partSize gelmedi");
  const std::uint64_t part_size = *plan->part_size;
  // A part size of zero must be caught before the division below.
  if (part_size == 0 || plan->urls.empty()) return refuse_plan("multipart planı geçersiz");
  // A plan whose parts end before the file does would assemble a cut-off
  // object; it is refused before anything is sent.
  const std::uint64_t parts_needed = item.size / part_size + (item.size % part_size ? 1 : 0);
  // The needed count is rounded up: 25 bytes in parts of 10 give 2 and a remainder, so 3
  // addresses. A plan may hold more addresses than that, and each of them is still sent a part.
  if (plan->urls.size() < parts_needed) return refuse_plan("multipart planı dosyanın tamamını kapsamıyor");

  // Set at the first failure and read by the other threads without the mutex, both between
  // attempts and during a transfer, hence atomic.
  std::atomic<bool> stop{false};
  // One part: read it once, then up to three attempts with copies of it.
  auto send_part = [&](std::size_t i) -> Result<CollectedPart> {
    const std::uint64_t start = static_cast<std::uint64_t>(i) * part_size;
    // With 25 bytes and parts of 10, part index 2 starts at 20 and holds the last 5 bytes. A start
    // at or past the end gives an empty part; without that test the unsigned subtraction would
    // wrap around.
    const std::uint64_t length = start >= item.size ? 0 : std::min(part_size, item.size - start);
    // Each part opens its own stream, since threads sharing one would move each other's read
    // position.
    std::ifstream in(item.local_path, std::ios::binary);
    if (!in) return fail(fmt::format("dosya açılamadı: {}", errno_text(errno)));
    in.seekg(static_cast<std::streamoff>(start));
    if (!in) return fail(fmt::format("dosya konumlanamadı: {}", errno_text(errno)));
    // The part is held in memory as a whole, and each attempt copies it into its request. With
    // several lanes running, memory use grows with the plan's part size.
    std::string bytes(length, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    // Fewer bytes than planned means the file shrank or could not be read; stopping here keeps a
    // short part out of the object.
    if (static_cast<std::uint64_t>(in.gcount()) != length)
      return fail(fmt::format("dosya okunamadı: {}", in.eof() ? std::string("dosya beklenenden kısa") : errno_text(errno)));

    std::string last_error;
    // Network errors and refusals of any status are tried again at once, without a pause. Only the
    // last error is kept for the message.
    for (int attempt = 0; attempt < kPartAttempts; ++attempt) {
      if (stop) return fail("durduruldu");
      HttpRequest req = with_timeouts(http_request("PUT", plan->urls[i]), upload_timeouts());
      req.body = bytes;
      // Another part failed: this one is abandoned.
      req.progress = [&stop](std::int64_t, std::int64_t, std::int64_t, std::int64_t) { return !stop.load(); };
      auto res = req.send_raw();
      if (!res) {
        last_error = res.error();
        continue;
      }
      if (!res->success()) {
        last_error = "HTTP " + status_text(res->status);
        continue;
      }
      auto etag = res->header("etag");
      // The completing request must name each part's ETag, so a part without a usable one fails
      // the upload, without another attempt.
      if (!etag || !is_visible_or_tab(*etag)) return fail("parça yanıtında ETag yok");
      return CollectedPart{static_cast<std::uint32_t>(i + 1), *etag};
    }
    return fail(fmt::format("parça {} denemede gönderilemedi: {}", kPartAttempts, last_error));
  };

  // A sliding window: up to four parts in flight; each success starts the
  // next part in order, the first failure starts no more.
  std::mutex mu;
  // The mutex guards this index together with `failure` and `done` while the lanes run.
  std::size_t next = 0;
  std::optional<std::string> failure;
  std::vector<CollectedPart> done;
  auto lane = [&] {
    while (true) {
      std::size_t i;
      {
        std::lock_guard lock(mu);
        // Checking and claiming under one lock gives each index to a single lane and lets no lane
        // claim a part after a failure is recorded.
        if (failure || next >= plan->urls.size()) return;
        i = next++;
      }
      // Sent outside the lock; holding it here would let only one part travel at a time.
      auto part = send_part(i);
      std::lock_guard lock(mu);
      if (!part) {
        // Only the first failure is kept. It is recorded before `stop` is set, under the same
        // lock, so the texts of lanes that were merely stopped cannot take the place of the real
        // cause.
        if (!failure) failure = part.error();
        stop = true;
        return;
      }
      done.push_back(std::move(*part));
    }
  };
  {
    // A jthread joins when destroyed, so the end of this block waits for all lanes. After it the
    // shared values can be read without the lock, and an abort cannot overtake a part still being
    // sent. A plan of two addresses starts two lanes, not four.
    std::vector<std::jthread> lanes;
    for (std::size_t k = 0; k < std::min(kPartsInFlight, plan->urls.size()); ++k) lanes.emplace_back(lane);
  }

  if (failure) {
    abort_upload();
    return fail(fmt::format("{} yüklenemedi: {}", item.key, *failure));
  }
  // Lanes finish in any order, say 2, 1, 3; the list is put back into the order of the file.
  std::sort(done.begin(), done.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  OJson parts = OJson::array();
  for (const auto& p : done) parts.push_back(OJson{{"partNumber", p.number}, {"etag", p.etag}});
  // Completing joins the parts into the object. Sent again when its answer
  // was lost; the upload is then refused as finished already, and the object
  // of the file's size at the key tells that the first send completed it.
  bool resent = false;
  auto complete = send_repeatable(
      create_upload_request(config, token,
                            OJson{{"action", "complete"},
                                  {"bucket", item.bucket},
                                  {"key", item.key},
                                  {"uploadId", upload_id},
                                  {"parts", parts}}),
      &resent);
  // A refusal counts as doubtful only if the request was sent more than once; a refusal of the
  // first send is reported as it is. When the object is not found whole, an open outcome is told
  // as unknown, and a refusal goes on to the ordinary error below.
  if (outcome_open(complete) || (resent && complete && !complete->success())) {
    if (stored_whole(config, token, item)) return {};
    if (outcome_open(complete)) return fail(upload_unknown(item));
  }
  if (!complete) return fail(network_error_text(complete.error()));
  if (!complete->success())
    return fail(fmt::format("yükleme isteği reddedildi ({}): {}", status_text(complete->status), body_text(*complete)));
  // The answer's value is not used, but a success with an unreadable body is not taken as
  // completion.
  if (auto value = response_json_value(*complete); !value) return fail(value.error());
  return {};
}

namespace {

// Finishes the hash state, so it may be called once per state. Each byte gives two lowercase
// digits, high half first: 0xA7 becomes "a7". The 32 bytes make 64 characters.
std::string digest_hex(crypto_generichash_state& state) {
  unsigned char out[crypto_generichash_BYTES];
  crypto_generichash_final(&state, out, sizeof out);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned char c : out) {
    text += hex[c >> 4];
    text += hex[c & 15];
  }
  return text;
}

}  // namespace

// Hashes without a key and at the library's default length. `stored_object_is` must use the same
// settings, or equal contents would give different digests.
Result<std::string> file_content_digest(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("{}: {}", path.string(), errno_text(errno)));
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
  std::vector<char> buffer(64 * 1024);
  // The last read usually comes up short and sets the stream's end state, yet its bytes still
  // count: 100,000 bytes arrive as 65,536 and then 34,464. An empty file gives the digest of no
  // bytes.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0) crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                           static_cast<unsigned long long>(got));
  }
  // Tells a real read error from the normal end of the file, which also ends the loop.
  if (in.bad()) return fail(fmt::format("{}: okunamadı", path.string()));
  return digest_hex(state);
}

// Hashes the object while it arrives, so it is never held whole in memory. The sink works on local
// variables by reference and is therefore valid only during this call.
Result<bool> stored_object_is(const BackendConfig& config, std::string_view token, const UploadItem& item,
                              std::string_view digest) {
  auto path = storage_object_path(item.bucket, item.key);
  if (!path) return fail(path.error());
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
  std::uint64_t received = 0;
  bool longer = false;
  auto req = with_timeouts(
      with_bearer(with_apikey(http_request("GET", config.supabase_url + "/storage/v1/object/" + *path),
                              config.supabase_anon_key),
                  token),
      upload_timeouts());
  req.body_sink = [&](std::string_view chunk) {
    received += chunk.size();
    // Longer than the file: another one; the rest need not be read.
    if (received > item.size) {
      longer = true;
      return false;
    }
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
    return true;
  };
  auto res = req.send();
  // Tested before the reply, because the sink itself broke off the read: whatever the send then
  // reports, the object is already known to differ.
  if (longer) return false;
  if (!res) return fail(fmt::format("depodaki {} okunamadı: {}", item.key, res.error()));
  if (res->status == 404 || res->status == 400) return false;
  if (!res->success()) return fail(status_error(fmt::format("depodaki {} okunamadı", item.key), *res));
  // The length is compared too, so an object that is too short is a plain "no". The digests are
  // compared as text, so the given one must be lowercase hex as `file_content_digest` writes it.
  return received == item.size && digest_hex(state) == digest;
}

}  // namespace tarn
