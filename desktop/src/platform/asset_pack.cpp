/*
 * Looks up front-end files in the table built into the program and supplies what an HTTP answer
 * needs with them. find_packed returns a view of the stored compressed bytes with their media type
 * and original size, so a caller can send the bytes as they are or pass the result to unpack. The
 * lookup index is built once and only read afterwards.
 */
#include "platform/asset_pack.hpp"
#include "core/unicode_text.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <unordered_map>

namespace tarn {

std::optional<PackedFile> find_packed(std::string_view path) {
  // Built on the first call, which the language makes thread-safe, so lookups need no lock. The
  // keys are views of the entries' own path strings, and emplace keeps the first of two equal
  // paths.
  static const auto index = [] {
    std::unordered_map<std::string_view, const packed::Entry*> m;
    for (const packed::Entry* e = packed::entries; e->path; ++e) m.emplace(e->path, e);
    return m;
  }();
  if (path.empty() || path == "/") path = "/index.html";
  auto it = index.find(path);
  if (it == index.end()) return std::nullopt;
  const packed::Entry* e = it->second;
  return PackedFile{std::string_view(reinterpret_cast<const char*>(packed::blob()) + e->offset, e->size), e->raw_size,
                    mime_for(path)};
}

std::string unpack(const PackedFile& file) {
  std::string out(file.raw_size, '\0');
  // The decoder takes n as the room available and sets it to the bytes written, hence the resize
  // below; a failure gives an empty string.
  std::size_t n = out.size();
  auto r = BrotliDecoderDecompress(file.brotli.size(), reinterpret_cast<const uint8_t*>(file.brotli.data()), &n,
                                   reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return {};
  out.resize(n);
  return out;
}

std::string_view mime_for(std::string_view name) {
  auto dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  static const std::unordered_map<std::string_view, std::string_view> types = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml; charset=utf-8"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"gif", "image/gif"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"mp4", "video/mp4"},
      {"pdf", "application/pdf"},
  };
  // The table holds lower-case keys, so "LOGO.PNG" is looked up as "png"; an unknown or missing
  // extension is declared as plain bytes.
  auto it = types.find(ascii_lower(ext));
  return it == types.end() ? std::string_view("application/octet-stream") : it->second;
}

// Images may also come from object addresses (`blob:`) that the page makes
// of bytes it received, such as a support ticket's screenshot.
std::string content_security_policy(std::string_view asset_origin, std::string_view ipc_origin) {
  return fmt::format(
      "default-src 'self'; img-src 'self' data: blob: asset: {}; style-src 'self' 'unsafe-inline'; script-src 'self'; "
      "connect-src 'self' ipc: {}",
      asset_origin, ipc_origin);
}

}  // namespace tarn
