/*
 * Gets a picture's signed address in one round trip: the request is built as JSON, posted, and its
 * reply decoded only after a 2xx status.
 */
#include "backend/file_url.hpp"

#include <fmt/format.h>

namespace tarn {

Result<HttpResponse> post_get_file_url(const BackendConfig& config, std::string_view access_token, const Json& body) {
  return with_json_body(function_request(config, access_token, "get-file-url"), body).send();
}

Result<std::string> request_image_url(const BackendConfig& config, const Session& session, std::string_view sku,
                                      std::string_view kind, std::uint64_t index, int* refused_status) {
  Json body = Json::object();
  body["index"] = index;
  body["kind"] = std::string(kind);
  body["sku"] = std::string(sku);
  body["variant_id"] = nullptr;
  auto response = post_get_file_url(config, session.access_token, body);
  if (!response) return fail(response.error());
  // A refusal such as 404 is still a reply, so it passes the transport check above and is caught
  // here.
  if (!response->success()) {
    // Transport and decoding failures leave the caller's value untouched, so it must be
    // initialised beforehand.
    if (refused_status) *refused_status = response->status;
    return fail(fmt::format("indirme linki alınamadı ({})", status_text(response->status)));
  }
  auto reply = read_file_url_reply<SignedUrlResponse>(*response);
  if (!reply) return fail(reply.error());
  return reply->url;
}

}  // namespace tarn
