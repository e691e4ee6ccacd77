#pragma once
// The assistant "Tarn AI": the chat through the backend function `tarn-ai`,
// and the program's side of the local visual-search service (health, index,
// search) with the reader of image files dropped on the window.
//
// The local service listens on plain HTTP on the loopback address only. Its
// address is fixed; in the local test mode alone, TARN_AI_PILOT_BASE may name
// another loopback address ("http://127.0.0.1:{port}") for a stand-in.
#include "core/app_state.hpp"
#include "core/json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

class Dispatcher;

inline constexpr std::string_view kAiPilotBase = "http://127.0.0.1:8765";
inline constexpr std::string_view kAiPilotBaseVariable = "TARN_AI_PILOT_BASE";
inline constexpr std::size_t kChatMessageMaxChars = 4000;
inline constexpr std::size_t kChatPreviousMaxBytes = 4096;
inline constexpr std::size_t kSearchImageMaxBytes = 11ull * 1024 * 1024;  // of the Base64 text
inline constexpr std::uint64_t kDroppedImageMaxBytes = 8ull * 1024 * 1024;

// The local service's base address (see above).
std::string ai_pilot_base();

// "{base without trailing '/'}/functions/v1/tarn-ai".
std::string tarn_ai_url(std::string_view supabase_url);

// One request to `tarn-ai` with this token: the function's answer for a
// status in 200-299, else its `error` text (" [401]" appended on 401).
Result<OJson> assistant_chat_request(const BackendConfig& config, std::string_view access_token,
                                     const std::string& brand_id, const std::string& message, const OJson& previous);

// The whole `ai_pilot_chat`, with one forced refresh after a refused token.
Result<OJson> ai_pilot_chat(AppState& state, const std::string& brand, const std::string& message,
                            const OJson& previous);

// What one health request found of the local service: its JSON answer, no
// answer at all (`detail`: the transport's words), or an answer that is not
// JSON (`detail`: what came).
struct LocalServiceHealth {
  enum State { absent, answering, unreadable };
  State state = absent;
  std::optional<OJson> value;
  std::string detail;
};
// GET {base}/health, within 3 seconds in all; writes nothing to the log.
LocalServiceHealth probe_local_service(const std::string& base);

// {chatReady, local, visualReady}; never fails. Logs how the local service
// stands when that differs from the last call's finding (the first call
// included) at its address, and only then.
OJson ai_pilot_status(AppState& state);

// POST {base}{path} with the JSON body to the local service.
Result<OJson> local_ai_request(std::string_view path, const OJson& body);

Result<OJson> ai_pilot_index(AppState& state, const std::string& brand);
Result<OJson> ai_pilot_search(AppState& state, const std::string& brand, const std::string& mode,
                              const std::string& image_base64);
// {dataUrl: "data:{type};base64,{…}"} of a dropped JPG, PNG or WebP file.
Result<OJson> ai_pilot_read_image(AppState& state, const std::string& path);

// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string base64_encode(std::string_view bytes);

void register_assistant_commands(Dispatcher& d);

}  // namespace tarn
