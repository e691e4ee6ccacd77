#include "assistant/ai_pilot.hpp"

#include "accounts/session.hpp"
#include "backend/backend.hpp"
#include "backend/curl_handle.hpp"
#include "catalog/catalog.hpp"
#include "core/data_files.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/unicode_text.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>
#include <system_error>

namespace tarn {

namespace {

constexpr std::string_view kMessageLengthText = "Mesaj 1–4000 karakter olmalı";
constexpr std::string_view kPreviousTooLargeText = "Önceki arama bilgisi çok büyük";
constexpr std::string_view kChatUnreachableText = "Tarn AI servisine bağlanılamadı. İnternet bağlantınızı kontrol edin.";
constexpr std::string_view kChatUnreadableText = "Tarn AI yanıtı okunamadı";
constexpr std::string_view kChatFailedText = "Tarn AI isteği tamamlanamadı";
constexpr std::string_view kLocalUnreachableText = "Yerel AI servisine bağlanılamadı. ai-pilot servisini başlatın.";
constexpr std::string_view kLocalFailedText = "AI servisi hata verdi";
constexpr std::string_view kBadModeText = "Geçersiz AI arama modu";
constexpr std::string_view kSearchImageTooLargeText = "Görsel 8 MB sınırını aşıyor";
constexpr std::string_view kImageTypeText = "JPG, PNG veya WebP seçin";
constexpr std::string_view kImageUnreadableText = "Görsel okunamadı";
constexpr std::string_view kImageSizeText = "Görsel boş veya 8 MB sınırını aşıyor";

constexpr auto kChatTimeout = std::chrono::seconds(45);
constexpr auto kHealthTimeout = std::chrono::seconds(3);
constexpr auto kLocalTimeout = std::chrono::seconds(180);

// A time-out bound for the whole request; connecting never waits longer.
Timeouts whole_request(std::chrono::milliseconds total) {
  Timeouts t;
  t.total = total;
  if (t.connect > total) t.connect = total;
  // The answer may take its time to be thought out: silence is bounded by
  // the whole request's limit only.
  t.stall = total;
  return t;
}

// The `error` text of an object answer, if it has one.
std::optional<std::string> error_member(const OJson& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("error");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The media type named by a file's extension (ASCII letters compared
// without case), or none.
std::optional<std::string_view> image_type_for(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() < 2) return std::nullopt;
  const std::string lower = ascii_lower(ext.substr(1));
  if (lower == "jpg" || lower == "jpeg") return "image/jpeg";
  if (lower == "png") return "image/png";
  if (lower == "webp") return "image/webp";
  return std::nullopt;
}

}  // namespace

std::string ai_pilot_base() {
  if (is_local_test()) {
    const char* other = std::getenv(std::string(kAiPilotBaseVariable).c_str());
    if (other && std::string_view(other).starts_with("http://127.0.0.1:")) return other;
  }
  return std::string(kAiPilotBase);
}

std::string tarn_ai_url(std::string_view supabase_url) {
  while (!supabase_url.empty() && supabase_url.back() == '/') supabase_url.remove_suffix(1);
  return std::string(supabase_url) + "/functions/v1/tarn-ai";
}

std::string base64_encode(std::string_view bytes) {
  const std::size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // the terminating NUL
  return out;
}

Result<OJson> assistant_chat_request(const BackendConfig& config, std::string_view access_token,
                                     const std::string& brand_id, const std::string& message, const OJson& previous) {
  const std::size_t chars = code_point_count(message);
  if (chars == 0 || chars > kChatMessageMaxChars) return fail(std::string(kMessageLengthText));
  // Keys in ascending order; `previous` goes back exactly as it came.
  OJson body = OJson::object();
  body["brand_id"] = brand_id;
  body["message"] = message;
  if (previous.is_object()) {
    if (previous.dump().size() > kChatPreviousMaxBytes) return fail(std::string(kPreviousTooLargeText));
    body["previous"] = previous;
  }
  auto request = with_json_body(
      with_bearer(with_apikey(http_request("POST", tarn_ai_url(config.supabase_url)), config.supabase_anon_key),
                  access_token),
      body);
  request = with_timeouts(std::move(request), whole_request(kChatTimeout));
  auto response = request.send_raw();
  // The network's own page (a login page) is no missing connection: said so.
  if (!response && response.error() == kWebPageWords)
    return fail(fmt::format("Tarn AI servisine ulaşılamadı: {}", kWebPageWords));
  if (!response) return fail(std::string(kChatUnreachableText));
  auto value = response_json_value(*response);
  if (!value) return fail(std::string(kChatUnreadableText));
  if (response->success()) return *value;
  std::string text = error_member(*value).value_or(std::string(kChatFailedText));
  if (response->status == 401) text += kUnauthorizedMarker;
  return fail(std::move(text));
}

Result<OJson> ai_pilot_chat(AppState& state, const std::string& brand, const std::string& message,
                            const OJson& previous) {
  auto config = require_backend_config(state);
  if (!config) return fail(config.error());
  auto brand_id = brand_id_by_slug(state, brand);
  if (!brand_id) return fail(brand_id.error());
  return retry_after_unauthorized(state, [&]() -> Result<OJson> {
    // The second run, after the forced refresh, reads the new token.
    auto session = ensure_fresh_session(state);
    if (!session) return fail(session.error());
    return assistant_chat_request(*config, session->access_token, *brand_id, message, previous);
  });
}

namespace {

// The largest health answer read; a longer one is no health answer.
constexpr std::size_t kHealthAnswerMaxBytes = 64 * 1024;

size_t keep_health_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t n = size * count;
  if (body->size() + n > kHealthAnswerMaxBytes) return 0;  // ends the transfer
  body->append(data, n);
  return n;
}

}  // namespace

LocalServiceHealth probe_local_service(const std::string& base) {
  const std::string url = base + "/health";
  LocalServiceHealth out;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CurlHandle curl = new_curl_handle(url, errbuf, 0L, kHealthTimeout);
  if (!curl) {
    out.detail = "libcurl tutamacı oluşturulamadı";
    return out;
  }
  std::string body;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(kHealthTimeout / std::chrono::milliseconds(1)));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep_health_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_WRITE_ERROR) {
    out.state = LocalServiceHealth::unreadable;
    out.detail = fmt::format("yanıt {} KB sınırını aşıyor", kHealthAnswerMaxBytes / 1024);
    return out;
  }
  if (code != CURLE_OK) {
    std::string what = curl_easy_strerror(code);
    if (*errbuf && what != errbuf) what += std::string(": ") + errbuf;
    out.detail = fmt::format("GET {}: {}", url, what);
    return out;
  }
  // The status is not looked at: any JSON answer means the service runs.
  // Members in ascending order, as every generic answer is passed on.
  if (!json_nesting_exceeds(body)) {
    Json value = Json::parse(body.begin(), body.end(), nullptr, false);
    if (!value.is_discarded()) {
      out.state = LocalServiceHealth::answering;
      out.value = to_ordered(value);
      return out;
    }
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  out.state = LocalServiceHealth::unreadable;
  out.detail = fmt::format("GET {}: {} yanıtı JSON değil ({} bayt)", url, status, body.size());
  return out;
}

OJson ai_pilot_status(AppState& state) {
  OJson reply = OJson::object();
  reply["chatReady"] = require_backend_config(state).has_value();
  reply["local"] = nullptr;
  reply["visualReady"] = false;
  LocalServiceHealth health = probe_local_service(ai_pilot_base());
  if (health.state == LocalServiceHealth::answering) {
    reply["local"] = std::move(*health.value);
    reply["visualReady"] = true;
  }
  // The page asks every 30 seconds, and most computers have no local
  // service: the log says how it stands when that changes, not at each
  // question.
  // (Kept by address, not by session: one computer, one service.)
  const bool changed = state.local_ai_standing.with([&](std::map<std::string, int>& seen) {
    auto [it, first] = seen.try_emplace(ai_pilot_base(), health.state);
    if (first) return true;
    return std::exchange(it->second, health.state) != health.state;
  });
  if (changed) {
    switch (health.state) {
      case LocalServiceHealth::answering:
        log_info(fmt::format("yerel AI servisi yanıt veriyor: {}", ai_pilot_base()));
        break;
      case LocalServiceHealth::absent:
        log_info(fmt::format("yerel AI servisine ulaşılamıyor ({}); yeniden ulaşılana dek bu satır yinelenmez",
                             health.detail));
        break;
      case LocalServiceHealth::unreadable:
        log_error(fmt::format("yerel AI servisinin sağlık yanıtı okunamadı ({}); değişene dek bu satır yinelenmez",
                              health.detail));
        break;
    }
  }
  return reply;
}

Result<OJson> local_ai_request(std::string_view path, const OJson& body) {
  auto request = with_timeouts(with_json_body(http_request("POST", ai_pilot_base() + std::string(path)), body),
                               whole_request(kLocalTimeout));
  auto response = request.send();
  if (!response) return fail(std::string(kLocalUnreachableText));
  auto value = response_json_value(*response);
  if (!value) return fail(value.error());
  if (response->success()) return *value;
  return fail(error_member(*value).value_or(std::string(kLocalFailedText)));
}

Result<OJson> ai_pilot_index(AppState& state, const std::string& brand) {
  if (auto session = current_session(state); !session) return fail(session.error());
  if (auto id = brand_id_by_slug(state, brand); !id) return fail(id.error());
  OJson products = OJson::array();
  for (const auto& p : local_catalog_view(brand)) {
    if (!p.local_thumb) continue;
    OJson entry = OJson::object();
    entry["category"] = p.product.category;
    entry["id"] = p.product.id;
    entry["sku"] = p.product.sku;
    entry["thumbnail"] = *p.local_thumb;
    products.push_back(std::move(entry));
  }
  OJson body = OJson::object();
  body["brand"] = brand;
  body["products"] = std::move(products);
  return local_ai_request("/index", body);
}

Result<OJson> ai_pilot_search(AppState& state, const std::string& brand, const std::string& mode,
                              const std::string& image_base64) {
  if (auto session = current_session(state); !session) return fail(session.error());
  if (auto id = brand_id_by_slug(state, brand); !id) return fail(id.error());
  if (mode != "visual" && mode != "moodboard") return fail(std::string(kBadModeText));
  if (image_base64.size() > kSearchImageMaxBytes) return fail(std::string(kSearchImageTooLargeText));
  OJson body = OJson::object();
  body["brand"] = brand;
  body["image_base64"] = image_base64;
  body["mode"] = mode;
  return local_ai_request("/search", body);
}

Result<OJson> ai_pilot_read_image(AppState& state, const std::string& path_text) {
  if (auto session = current_session(state); !session) return fail(session.error());
  const std::filesystem::path path(path_text);
  auto type = image_type_for(path);
  if (!type) return fail(std::string(kImageTypeText));
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);  // follows links
  if (ec || !std::filesystem::exists(status)) return fail(std::string(kImageUnreadableText));
  if (!std::filesystem::is_regular_file(status)) return fail(std::string(kImageSizeText));
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail(std::string(kImageUnreadableText));
  if (size == 0 || size > kDroppedImageMaxBytes) return fail(std::string(kImageSizeText));
  // The file may have changed since: the read is bounded by the same cap.
  int error_number = 0;
  auto bytes = read_chosen_file(path, kDroppedImageMaxBytes, &error_number);
  if (!bytes) return fail(std::string(error_number == EFBIG ? kImageSizeText : kImageUnreadableText));
  if (bytes->empty()) return fail(std::string(kImageSizeText));
  OJson reply = OJson::object();
  reply["dataUrl"] = "data:" + std::string(*type) + ";base64," + base64_encode(*bytes);
  return reply;
}

void register_assistant_commands(Dispatcher& d) {
  d.attach("ai_pilot_chat", [](CallContext& ctx, const Args& args) -> CommandResult {
    return ai_pilot_chat(ctx.state, args.text("brand"), args.text("message"),
                         args.opt_value("previous").value_or(OJson()));
  });
  d.attach("ai_pilot_status", [](CallContext& ctx, const Args&) -> CommandResult { return ai_pilot_status(ctx.state); });
  d.attach("ai_pilot_index", [](CallContext& ctx, const Args& args) -> CommandResult {
    return ai_pilot_index(ctx.state, args.text("brand"));
  });
  d.attach("ai_pilot_search", [](CallContext& ctx, const Args& args) -> CommandResult {
    return ai_pilot_search(ctx.state, args.text("brand"), args.text("mode"), args.text("imageBase64"));
  });
  d.attach("ai_pilot_read_image", [](CallContext& ctx, const Args& args) -> CommandResult {
    return ai_pilot_read_image(ctx.state, args.text("path"));
  });
}

}  // namespace tarn
