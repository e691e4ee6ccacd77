// HS256 tokens (access tokens, the anonymous key and signed storage
// addresses), signed with the per-folder secret.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace localbackend {

std::string base64url_encode(const std::string& bytes);
std::optional<std::string> base64url_decode(const std::string& text);

// Signs the claims; the secret must be 32 bytes.
std::string jwt_sign(const nlohmann::json& claims, const std::string& secret);

enum class JwtStatus { Ok, Malformed, BadSignature, Expired };
struct JwtResult {
  JwtStatus status = JwtStatus::Malformed;
  nlohmann::json claims;
};
// Checks the signature, and `exp` against `now` when the claim is present.
JwtResult jwt_verify(const std::string& token, const std::string& secret, long long now);

}  // namespace localbackend
