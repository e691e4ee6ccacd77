#pragma once
// The backend function `get-file-url`: signed download addresses for a
// product's files (models, images, thumbnails, textures).
#include "backend/backend.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/record.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// POSTs the body (a generic object, so its members go out in ascending key
// order) to "{base}/functions/v1/get-file-url" with the session's token.
// Any reply comes back as it is; a transport failure is "ağ hatası: {}".
Result<HttpResponse> post_get_file_url(const BackendConfig& config, std::string_view access_token, const Json& body);

// Reads a 2xx reply body as the record T (kDecodeErrorText when it does not
// fit, the reader's text in the log). Members a reply record does not name
// are ignored.
template <class T>
Result<T> read_file_url_reply(const HttpResponse& response) {
  auto parsed = parse_json_strict(response.body);
  if (!parsed) return fail(unreadable_answer("get-file-url", parsed.error()));
  auto value = record::decode<T>(*parsed);
  if (!value) return fail(unreadable_answer("get-file-url", value.error()));
  return value;
}

// Reply of the image and thumbnail requests.
struct SignedUrlResponse {
  std::string url;
  static constexpr std::string_view record_name = "SignedUrlResponse";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() { return std::tuple{record::field("url", &SignedUrlResponse::url)}; }
};

// Reply of the 3ds Max model request. `version`, when the server names it,
// is the version of the file the address serves.
struct ModelUrlResponse {
  std::string url;
  std::optional<std::string> renderer;
  std::optional<std::string> version;
  static constexpr std::string_view record_name = "ModelUrlResponse";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    return std::tuple{record::field("url", &ModelUrlResponse::url), record::field("renderer", &ModelUrlResponse::renderer),
                      record::field("version", &ModelUrlResponse::version)};
  }
};

// Reply of the SketchUp model request.
struct SkpUrlResponse {
  std::string url;
  std::string host;
  std::string version;
  static constexpr std::string_view record_name = "SkpUrlResponse";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    return std::tuple{record::field("url", &SkpUrlResponse::url), record::field("host", &SkpUrlResponse::host),
                      record::field("version", &SkpUrlResponse::version)};
  }
};

struct TextureFile {
  std::string path;
  std::string url;
  static constexpr std::string_view record_name = "TextureFile";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    return std::tuple{record::field("path", &TextureFile::path), record::field("url", &TextureFile::url)};
  }
};

// Reply of the texture request.
struct TextureList {
  std::vector<TextureFile> files;
  std::optional<std::string> texture_version;
  static constexpr std::string_view record_name = "TextureList";
  static constexpr bool read_members_in_order = true;
  static constexpr auto fields() {
    return std::tuple{record::field_or_default("files", &TextureList::files),
                      record::field("texture_version", &TextureList::texture_version)};
  }
};

// The signed address of one stored picture of a product: kind "image" or
// "thumb" and its index. Fails with "ağ hatası: {}", "indirme linki alınamadı
// ({})" for a refused request, or the decoding text. When the server
// answered a status outside 2xx, `refused_status` (if given) receives it.
Result<std::string> request_image_url(const BackendConfig& config, const Session& session, std::string_view sku,
                                      std::string_view kind, std::uint64_t index, int* refused_status = nullptr);

}  // namespace tarn
