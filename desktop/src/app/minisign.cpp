#include "app/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

namespace tarn::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool init_sodium() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string trim(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string clean = trim(text);
  if (clean.empty()) return std::nullopt;
  std::string out(clean.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), clean.data(), clean.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The file's text: as given when it starts with the comment line, else the
// base64 decoding of the whole text.
Result<std::string> file_text(std::string_view text, std::string_view what) {
  std::string t = trim(text);
  if (starts_with(t, kUntrusted)) return t;
  auto decoded = base64_decode(t);
  if (decoded && starts_with(*decoded, kUntrusted)) return *decoded;
  return fail(std::string(what) + " minisign biçiminde değil");
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  if (!init_sodium()) return fail("imza kitaplığı başlatılamadı");
  auto file = file_text(text, "ortak anahtar");
  if (!file) return fail(file.error());
  auto lines = lines_of(*file);
  if (lines.size() < 2) return fail("ortak anahtarda anahtar satırı yok");
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 42) return fail("ortak anahtar satırı bozuk");
  if (raw->compare(0, 2, "Ed") != 0) return fail("ortak anahtar bir Ed25519 anahtarı değil");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  if (!init_sodium()) return fail("imza kitaplığı başlatılamadı");
  auto file = file_text(text, "imza");
  if (!file) return fail(file.error());
  auto lines = lines_of(*file);
  if (lines.size() < 4) return fail("imza eksik");
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 74) return fail("imza satırı bozuk");
  Signature sig;
  if (raw->compare(0, 2, "Ed") == 0) sig.prehashed = false;
  else if (raw->compare(0, 2, "ED") == 0) sig.prehashed = true;
  else return fail("imza bilinmeyen bir algoritma kullanıyor");
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  if (!starts_with(lines[2], kTrusted)) return fail("imzada güvenilir açıklama satırı yok");
  sig.trusted_comment = lines[2].substr(kTrusted.size());
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail("genel imza bozuk");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

namespace {

Result<void> check_signature(const unsigned char* message, std::size_t size, const Signature& sig,
                             const PublicKey& key) {
  if (sig.key_id != key.key_id) return fail("imza başka bir anahtarla atılmış");
  if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.key.data()) != 0)
    return fail("imza paketle eşleşmiyor");
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return fail("güvenilir açıklamanın imzası eşleşmiyor");
  return {};
}

}  // namespace

Result<void> verify_bytes(std::string_view data, const Signature& sig, const PublicKey& key) {
  if (!init_sodium()) return fail("imza kitaplığı başlatılamadı");
  if (!sig.prehashed) return check_signature(reinterpret_cast<const unsigned char*>(data.data()), data.size(), sig, key);
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  return check_signature(hash, sizeof hash, sig, key);
}

Result<void> verify_file(const std::filesystem::path& path, const Signature& sig, const PublicKey& key) {
  if (!init_sodium()) return fail("imza kitaplığı başlatılamadı");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("indirilen paket okunamadı");
  if (!sig.prehashed) {
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("indirilen paket okunamadı");
    return check_signature(reinterpret_cast<const unsigned char*>(data.data()), data.size(), sig, key);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0)
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                                static_cast<unsigned long long>(in.gcount()));
  }
  if (in.bad()) return fail("indirilen paket okunamadı");
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, hash, sizeof hash);
  return check_signature(hash, sizeof hash, sig, key);
}

}  // namespace tarn::minisign
