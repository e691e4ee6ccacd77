/*
 * Signs and checks compact tokens of three base64url parts joined by dots: header, claims and an
 * HMAC-SHA256 over the first two parts as text. Signing and checking share the codec and the fixed
 * HS256 algorithm. Checking goes from shape to signature to claims to expiry, so claims are handed
 * out only after the signature has matched.
 */
#include "jwt.hpp"

#include <sodium.h>

namespace localbackend {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string hmac(const std::string& data, const std::string& secret) {
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  // libsodium takes no key length and reads a fixed 32 bytes from the pointer, so a shorter secret
  // would be read past its end.
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         reinterpret_cast<const unsigned char*>(secret.data()));
  return std::string(reinterpret_cast<const char*>(mac), sizeof mac);
}
}  // namespace

std::string base64url_encode(const std::string& bytes) {
  std::string out;
  size_t i = 0;
  // The cast stops bytes above 127 from being sign-extended over their neighbours' bits.
  auto b = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // Leftover bytes are written without '=' padding: the single byte "M" becomes "TQ", and "Ma"
  // becomes "TWE".
  if (bytes.size() - i == 1) {
    unsigned v = b(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64url_decode(const std::string& text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return std::nullopt;
    // Old bits fall off the top of acc, which does no harm: at most 12 bits are pending at a time.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // One character left over carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  return out;
}

std::string jwt_sign(const nlohmann::json& claims, const std::string& secret) {
  static const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  std::string signing_input = header + "." + base64url_encode(claims.dump());
  return signing_input + "." + base64url_encode(hmac(signing_input, secret));
}

JwtResult jwt_verify(const std::string& token, const std::string& secret, long long now) {
  JwtResult r;
  auto dot1 = token.find('.');
  if (dot1 == std::string::npos) return r;
  auto dot2 = token.find('.', dot1 + 1);
  if (dot2 == std::string::npos || token.find('.', dot2 + 1) != std::string::npos) return r;
  auto header = base64url_decode(token.substr(0, dot1));
  auto payload = base64url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1));
  auto sig = base64url_decode(token.substr(dot2 + 1));
  if (!header || !payload || !sig) return r;
  auto h = nlohmann::json::parse(*header, nullptr, false);
  if (!h.is_object() || h.value("alg", "") != "HS256") return r;
  // The verify call reads exactly this many bytes, so the length is checked first.
  if (sig->size() != crypto_auth_hmacsha256_BYTES) {
    r.status = JwtStatus::BadSignature;
    return r;
  }
  // The text is checked as received, because writing the JSON anew could give other bytes.
  std::string signing_input = token.substr(0, dot2);
  if (crypto_auth_hmacsha256_verify(reinterpret_cast<const unsigned char*>(sig->data()),
                                    reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size(),
                                    reinterpret_cast<const unsigned char*>(secret.data())) != 0) {
    r.status = JwtStatus::BadSignature;
    return r;
  }
  auto claims = nlohmann::json::parse(*payload, nullptr, false);
  if (!claims.is_object()) return r;
  r.claims = std::move(claims);
  if (r.claims.contains("exp")) {
    // A token ends at the second it names: exp 1000 is expired at now 1000 and good at 999. An exp
    // that is not an integer counts as expired, and the claims stay in the result.
    if (!r.claims["exp"].is_number_integer() || r.claims["exp"].get<long long>() <= now) {
      r.status = JwtStatus::Expired;
      return r;
    }
  }
  r.status = JwtStatus::Ok;
  return r;
}

}  // namespace localbackend
