#pragma once
// The test key for update packages: a fixed Ed25519 key pair, written out in
// the minisign formats the updater reads. Only tests sign with it.
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace tarn::testing {

inline std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

struct TestSigningKey {
  std::array<unsigned char, 32> pk{};
  std::array<unsigned char, 64> sk{};
  std::string key_id;

  explicit TestSigningKey(char seed_byte = 't', std::string id = "TARNTEST") : key_id(std::move(id)) {
    if (sodium_init() < 0) std::abort();
    unsigned char seed[32];
    std::memset(seed, seed_byte, sizeof seed);
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed);
  }

  // The key file's text.
  std::string public_key_file() const {
    std::string raw = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk.data()), pk.size());
    return "untrusted comment: minisign public key " + key_id + "\n" + b64(raw) + "\n";
  }
  // The form the build setting holds: the key file in base64.
  std::string public_key_setting() const { return b64(public_key_file()); }

  std::string raw_sign(std::string_view message) const {
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk.data());
    return std::string(reinterpret_cast<const char*>(sig), 64);
  }

  // The signature file's text; `prehashed` signs the BLAKE2b-512 hash.
  std::string sign(std::string_view data, bool prehashed = true, std::string trusted = "timestamp:1 file:pkg") const {
    std::string message(data);
    if (prehashed) {
      unsigned char h[64];
      crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      message.assign(reinterpret_cast<const char*>(h), 64);
    }
    std::string sig = raw_sign(message);
    std::string line = b64(std::string(prehashed ? "ED" : "Ed") + key_id + sig);
    std::string global = raw_sign(sig + trusted);
    return "untrusted comment: signature from the test key\n" + line + "\ntrusted comment: " + trusted + "\n" +
           b64(global) + "\n";
  }
};

}  // namespace tarn::testing
