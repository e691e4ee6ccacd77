#pragma once
// The storage uploader: puts local files into the backend's object storage for
// the administrative commands. Two ways: the direct way (one storage request
// per file, limited by the project's upload size limit) and the multipart way
// (the `create-upload` function hands out a plan of presigned part addresses
// and assembles the object). `probe_create_upload` tells which one is there.
//
// Calling order: fresh session; probe once for the files uploaded together;
// on yes `upload_multipart` per item, on no `check_upload_size_limit` over the
// items and then `upload_storage_object` per item. The first message ends the
// command; nothing uploaded before is removed. The operations keep no state.
//
// Storage refuses an expired access token with its own answer (400
// `InvalidJWT`), not 401: `upload_storage_object` then ends its message with
// " [401]", so a caller that uploads many files can refresh the session and
// send the file once more (`retry_after_unauthorized`, session.hpp).
#include "core/app_state.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct HttpRequest;

// One file to upload, planned by the calling command.
struct UploadItem {
  std::filesystem::path local_path;
  std::string key;     // the object's path in the bucket, segments separated by '/'
  std::string bucket;
  std::uint64_t size = 0;  // the file's length, sent as the upload's length
};

// The reply of `create-upload` to "init".
struct UploadPlan {
  std::string mode;  // "single": one PUT to `url`; anything else: multipart
  std::optional<std::string> upload_id;
  std::optional<std::uint64_t> part_size;
  std::vector<std::string> urls;
  std::optional<std::string> url;
};

inline constexpr std::uint64_t kDirectUploadLimit = 52'428'800;  // 50 MiB
inline constexpr std::size_t kUploadChunk = 4096;
inline constexpr std::size_t kPartsInFlight = 4;
inline constexpr int kPartAttempts = 3;

// Content type by the text after the key's last '.' (case-sensitive).
std::string content_type_for_ext(std::string_view ext);
std::string_view key_extension(std::string_view key);

// "{bucket}/{key}" with every segment percent-encoded; keys with an empty,
// "." or ".." segment are refused.
Result<std::string> storage_object_path(std::string_view bucket, std::string_view key);

// Multipart available (yes), direct only (no), or a message.
Result<bool> probe_create_upload(const BackendConfig& config, std::string_view access_token);
Result<void> check_upload_size_limit(const std::vector<UploadItem>& items);
Result<void> upload_storage_object(const BackendConfig& config, std::string_view access_token, const UploadItem& item);
// The direct upload's request for one item, not yet sent: POST to the
// item's encoded storage path with `apikey`, the bearer token, "x-upsert"
// "true", the content type of the key's extension, and the file streamed
// in kUploadChunk pieces; the key's refusal text for an unsafe key.
Result<HttpRequest> storage_upload_request(const BackendConfig& config, std::string_view access_token,
                                           const UploadItem& item);
Result<void> upload_multipart(const BackendConfig& config, std::string_view access_token, const UploadItem& item);
Result<OJson> call_create_upload(const BackendConfig& config, std::string_view access_token, const OJson& body);

// The BLAKE2b digest (hex) of a local file's content, read in pieces.
Result<std::string> file_content_digest(const std::filesystem::path& path);
// Whether the object now stored at the item's key is the file whose content
// digest is `digest` (of `item.size` bytes): read back and compared; a
// different length ends the read early. No (false) when nothing is stored
// there; a message when the storage could not be read.
Result<bool> stored_object_is(const BackendConfig& config, std::string_view access_token, const UploadItem& item,
                              std::string_view digest);

// Reads an "init" reply (unknown members ignored, null counts as absent).
Result<UploadPlan> read_upload_plan(const OJson& value);

}  // namespace tarn
