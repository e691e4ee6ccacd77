#pragma once
// Ed25519 signatures in the minisign format, as update packages carry them.
//
// Public key file: an "untrusted comment:" line, then base64 of the algorithm
// "Ed" (2 bytes), the key id (8 bytes) and the public key (32 bytes).
// Signature file: an "untrusted comment:" line; base64 of the algorithm ("Ed":
// the signature covers the file itself, "ED": it covers the file's BLAKE2b-512
// hash), the key id and the 64-byte signature; a "trusted comment:" line; and
// base64 of the global signature over the signature bytes followed by the
// trusted comment's text.
#include "core/json.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarn::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads a public key given as the key file's text, or as that text encoded in
// base64 (the form in which the program carries it).
Result<PublicKey> parse_public_key(std::string_view text);
// Reads a signature given as the signature file's text, or that text in base64.
Result<Signature> parse_signature(std::string_view text);

// Checks `sig` over the file at `path` with `key`: the key ids must agree, the
// signature must hold over the file (or its hash) and the global signature
// over the trusted comment. Errors are English texts.
Result<void> verify_file(const std::filesystem::path& path, const Signature& sig, const PublicKey& key);
Result<void> verify_bytes(std::string_view data, const Signature& sig, const PublicKey& key);

}  // namespace tarn::minisign
