#pragma once
// Record values read back from the one text this program writes of them,
// and from nothing else: compact, every field of a record present and in
// declared order, map keys in ascending byte order, strings with only the
// escapes the writer makes (\" \\ \b \f \n \r \t, and \u00xx in lower case
// for the other control characters; everything else as it is), numbers
// exactly as the writer formats them. A text taken here is therefore, byte
// for byte, the writer's text of the value it reads as, so it can be kept
// and sent on instead of being written again. Any other text is refused
// (not judged): the general readers (record_simd.hpp, record.hpp) decide it.
//
// The text must be valid UTF-8; the caller checks that once for a whole
// file. A reader given no target (nullptr) only checks the text.
#include "core/json.hpp"
#include "core/record.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tarn::record::compact {

class Cursor {
 public:
  explicit Cursor(std::string_view text, std::size_t at = 0) : text_(text), at_(at) {}
  std::size_t at() const { return at_; }
  bool done() const { return at_ == text_.size(); }
  bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool eat(char c) {
    if (!next_is(c)) return false;
    ++at_;
    return true;
  }
  bool eat(std::string_view s) {
    // Byte by byte: the pieces are a few bytes long, shorter than a call.
    if (s.size() > text_.size() - at_) return false;
    const char* here = text_.data() + at_;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (here[i] != s[i]) return false;
    at_ += s.size();
    return true;
  }
  // The run of characters that may make up a number.
  std::string_view number_token() {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_number_char(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }
  // A string in the writer's escapes; its value into `out` when given.
  bool string(std::string* out) {
    if (!eat('"')) return false;
    const std::size_t start = at_;
    bool escaped = false;
    for (;; ++at_) {
      if (at_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape(at_ + 1, nullptr)) return false;
        escaped = true;
        at_ += text_[at_ + 1] == 'u' ? 5 : 1;
      }
    }
    const std::string_view raw = text_.substr(start, at_ - start);
    ++at_;
    if (!out) return true;
    if (!escaped) {
      out->assign(raw);
      return true;
    }
    out->clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        *out += raw[i];
        continue;
      }
      char value = 0;
      escape(start + i + 1, &value);
      *out += value;
      i += raw[i + 1] == 'u' ? 5 : 1;
    }
    return true;
  }

 private:
  static bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }
  static int lower_hex(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; }
  // Whether the escape after the backslash at text_[at - 1] is one the
  // writer makes; its character into `value` when given.
  bool escape(std::size_t at, char* value) const {
    if (at >= text_.size()) return false;
    char v;
    switch (text_[at]) {
      case '"': v = '"'; break;
      case '\\': v = '\\'; break;
      case 'b': v = '\b'; break;
      case 'f': v = '\f'; break;
      case 'n': v = '\n'; break;
      case 'r': v = '\r'; break;
      case 't': v = '\t'; break;
      case 'u': {
        if (text_.substr(at + 1, 2) != "00" || at + 4 >= text_.size()) return false;
        const int high = lower_hex(text_[at + 3]), low = lower_hex(text_[at + 4]);
        if (high < 0 || high > 1 || low < 0) return false;
        v = static_cast<char>(high * 16 + low);
        // These five have short forms, which the writer uses.
        if (v == '\b' || v == '\f' || v == '\n' || v == '\r' || v == '\t') return false;
        break;
      }
      default: return false;
    }
    if (value) *value = v;
    return true;
  }

  std::string_view text_;
  std::size_t at_;
};

template <class T>
struct Reader;

template <>
struct Reader<std::string> {
  static bool read(Cursor& c, std::string* out) { return c.string(out); }
};

template <>
struct Reader<bool> {
  static bool read(Cursor& c, bool* out) {
    bool v;
    if (c.eat("true")) v = true;
    else if (c.eat("false")) v = false;
    else return false;
    if (out) *out = v;
    return true;
  }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Reader<I> {
  static bool read(Cursor& c, I* out) {
    const std::string_view token = c.number_token();
    I v{};
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    if (ec != std::errc{} || end != token.data() + token.size()) return false;
    // Only the writer's digits: no "-0", no leading zeros.
    char buf[24];
    const auto written = std::to_chars(buf, buf + sizeof buf, v);
    if (std::string_view(buf, static_cast<std::size_t>(written.ptr - buf)) != token) return false;
    if (out) *out = v;
    return true;
  }
};

template <>
struct Reader<double> {
  static bool read(Cursor& c, double* out) {
    const std::string_view token = c.number_token();
    double v = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    if (ec != std::errc{} || end != token.data() + token.size() || !std::isfinite(v)) return false;
    // The writer's shortest form ("120.0", "1e-07"): a value given any
    // other way ("120", "1.20") would be written differently.
    char buf[64];
    const char* written = ::nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
    if (std::string_view(buf, static_cast<std::size_t>(written - buf)) != token) return false;
    if (out) *out = v;
    return true;
  }
};

template <class T>
struct Reader<std::optional<T>> {
  static bool read(Cursor& c, std::optional<T>* out) {
    if (c.eat("null")) {
      if (out) out->reset();
      return true;
    }
    return Reader<T>::read(c, out ? &out->emplace() : nullptr);
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static bool read(Cursor& c, std::vector<T>* out) {
    if (!c.eat('[')) return false;
    if (out) out->clear();
    if (c.eat(']')) return true;
    do {
      if (!Reader<T>::read(c, out ? &out->emplace_back() : nullptr)) return false;
    } while (c.eat(','));
    return c.eat(']');
  }
};

template <class T>
struct Reader<std::map<std::string, T>> {
  static bool read(Cursor& c, std::map<std::string, T>* out) {
    if (!c.eat('{')) return false;
    if (out) out->clear();
    if (c.eat('}')) return true;
    std::string key, previous;
    bool first = true;
    do {
      // Keys strictly ascending: the map's order, and none given twice.
      if (!c.string(&key) || (!first && !(previous < key)) || !c.eat(':')) return false;
      first = false;
      T* item = out ? &out->emplace_hint(out->end(), key, T{})->second : nullptr;
      if (!Reader<T>::read(c, item)) return false;
      previous.swap(key);
    } while (c.eat(','));
    return c.eat('}');
  }
};

template <RecordType R>
struct Reader<R> {
  // `keep`: the fields (bit i for the i-th in declared order) read into
  // `out`; the others are only checked.
  static bool read(Cursor& c, R* out, std::uint64_t keep = ~std::uint64_t{0}) {
    if (!c.eat('{')) return false;
    bool ok = true;
    for_each_field(R::fields(), [&](std::size_t index, const auto& f) {
      if (!ok) return;
      ok = (index == 0 || c.eat(',')) && c.eat('"') && c.eat(f.name) && c.eat("\":");
      if (!ok) return;
      using M = std::remove_reference_t<decltype(out->*(f.member))>;
      ok = Reader<M>::read(c, out && (keep >> index & 1) ? &(out->*(f.member)) : nullptr);
    });
    return ok && c.eat('}');
  }
};

// The bits of `keep` for the named fields of R.
template <RecordType R>
constexpr std::uint64_t field_bits(std::initializer_list<std::string_view> names) {
  std::uint64_t bits = 0;
  for_each_field(R::fields(), [&](std::size_t index, const auto& f) {
    for (auto n : names)
      if (n == f.name) bits |= std::uint64_t{1} << index;
  });
  return bits;
}

}  // namespace tarn::record::compact
