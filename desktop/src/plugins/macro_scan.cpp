/*
 * Decodes the bytes of a script file and collects the macroScript definitions in the resulting
 * text. The byte order mark picks the decoder, and both decoders end in UTF-8. The scan turns that
 * text into code points, removes the comments in a first pass and gives the rest to Scanner, which
 * walks it once from front to back. Both passes let a backslash in a string take the next
 * character with it, so they agree on where a string ends. Scanner's reading methods change no
 * state: each takes a position and returns the one after what it has read.
 */
#include "plugins/macro_scan.hpp"

#include "core/unicode_text.hpp"
#include "plugins/package_files.hpp"

namespace tarn {

namespace {

// Joins surrogate pairs into one code point. The units D83D DE00 give 0x10000 + (0x3D << 10) +
// 0x200 = U+1F600.
std::string utf16le_to_utf8(std::string_view bytes) {
  std::u32string chars;
  const std::size_t units = bytes.size() / 2;  // a final odd byte is dropped
  auto unit = [&](std::size_t i) {
    // Without the casts to unsigned char, a byte from 0x80 up could be sign-extended and spill
    // into the other half of the unit.
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      char16_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        chars.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
        // The low half is used up here, on top of the loop's own step.
        ++i;
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD alone; the unit after it is still decoded by
    // itself.
    chars.push_back(u >= 0xD800 && u <= 0xDFFF ? U'\uFFFD' : static_cast<char32_t>(u));
  }
  return scalars_to_utf8(chars);
}

bool is_space(char32_t c) { return (c >= 9 && c <= 13) || c == U' ' || is_unicode_space(c); }

// Pass 1: strings copied as they are, "--" line comments dropped up to the
// line feed, "/* */" block comments replaced by one blank.
std::u32string strip_comments(const std::u32string& t) {
  std::u32string out;
  out.reserve(t.size());
  const std::size_t n = t.size();
  std::size_t i = 0;
  while (i < n) {
    char32_t c = t[i];
    if (c == U'"') {
      out += c;
      ++i;
      while (i < n) {
        // The backslash is copied too, because read_quoted resolves the escape later. Taking both
        // characters at once keeps an escaped quote from ending the string.
        if (t[i] == U'\\') {
          out += t[i++];
          if (i < n) out += t[i++];
          continue;
        }
        out += t[i];
        if (t[i++] == U'"') break;
      }
    } else if (c == U'-' && i + 1 < n && t[i + 1] == U'-') {
      std::size_t lf = t.find(U'\n', i);
      // The copy goes on at the line feed itself, so the words before and after the comment stay
      // apart.
      i = lf == std::u32string::npos ? n : lf;
    } else if (c == U'/' && i + 1 < n && t[i + 1] == U'*') {
      std::size_t end = t.find(U"*/", i + 2);
      if (end == std::u32string::npos) {
        // A block comment that is never closed swallows the rest of the text.
        i = n;
      } else {
        out += U' ';
        i = end + 2;
      }
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

class Scanner {
 public:
  explicit Scanner(std::u32string text) : t_(std::move(text)), n_(t_.size()) {}

  std::vector<DetectedMacro> run() {
    std::vector<DetectedMacro> found;
    std::size_t p = 0;
    while (p < n_) {
      if (t_[p] == U'"') {
        // A string is skipped whole, so the word macroscript inside it starts no definition.
        p = read_quoted(p + 1).second;
      } else if (starts_definition(p)) {
        // 11 is the length of "macroscript". The position returned is that of the opening "(" or
        // the end of the text, so the walk goes on through the body and finds nested definitions.
        p = read_definition(p + 11, found);
      } else {
        ++p;
      }
    }
    return found;
  }

 private:
  bool starts_definition(std::size_t p) const {
    static constexpr std::u32string_view word = U"macroscript";
    if (p + word.size() >= n_) return false;  // the word must be followed by white space
    for (std::size_t k = 0; k < word.size(); ++k) {
      char32_t c = t_[p + k];
      if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
      if (c != word[k]) return false;
    }
    // The word must not be the tail of a longer identifier, as in "mymacroscript Foo".
    if (p > 0 && (t_[p - 1] == U'_' || is_unicode_alnum(t_[p - 1]))) return false;
    return is_space(t_[p + word.size()]);
  }

  std::size_t skip_space(std::size_t q) const {
    while (q < n_ && is_space(t_[q])) ++q;
    return q;
  }

  // From after an opening quote to after the closing one; a backslash takes
  // the next character literally.
  std::pair<std::u32string, std::size_t> read_quoted(std::size_t q) const {
    std::u32string value;
    while (q < n_) {
      char32_t c = t_[q++];
      if (c == U'\\') {
        if (q < n_) value += t_[q++];
      } else if (c == U'"') {
        break;
      } else {
        value += c;
      }
    }
    return {std::move(value), q};
  }

  // Stops in front of the delimiter without consuming it, and may return an empty text.
  std::pair<std::u32string, std::size_t> read_bare(std::size_t q) const {
    std::size_t start = q;
    while (q < n_ && !is_space(t_[q]) && t_[q] != U'(' && t_[q] != U')') ++q;
    return {t_.substr(start, q - start), q};
  }

  // A name or array literal after "#": it ends after the first white space
  // outside parentheses or after the ")" that closes its outermost "(".
  std::size_t skip_literal(std::size_t q) const {
    // In `#("Tools", 3) tooltip:` the blank after the comma lies at depth 1 and is passed over;
    // the ")" brings the depth back to 0 and ends the literal.
    int depth = 0;
    while (q < n_) {
      char32_t c = t_[q++];
      if (c == U'(') {
        ++depth;
      } else if (c == U')') {
        if (--depth <= 0) break;
      } else if (depth <= 0 && is_space(c)) {
        break;
      }
    }
    return q;
  }

  // Reads the header up to its "(": a name, quoted or bare, then key:value parameters in whatever
  // order they come. `Foo category:"Tools" buttonText:"Go" (` gives Foo, Tools and Go, with no
  // tooltip.
  std::size_t read_definition(std::size_t q, std::vector<DetectedMacro>& found) const {
    q = skip_space(q);
    std::u32string name;
    std::tie(name, q) = q < n_ && t_[q] == U'"' ? read_quoted(q + 1) : read_bare(q);
    std::optional<std::u32string> category, button_text, tooltip;
    while (true) {
      q = skip_space(q);
      if (q >= n_ || t_[q] == U'(') break;
      std::size_t start = q;
      while (q < n_ && !is_space(t_[q]) && t_[q] != U'(' && t_[q] != U':') ++q;
      // A word without a colon is no parameter and is dropped; the loop goes on from the delimiter
      // behind it.
      if (q >= n_ || t_[q] != U':') continue;
      std::string key = ascii_lower(scalars_to_utf8(std::u32string_view(t_).substr(start, q - start)));
      q = skip_space(q + 1);
      std::u32string value;
      if (q < n_ && t_[q] == U'"') {
        std::tie(value, q) = read_quoted(q + 1);
      } else if (q < n_ && t_[q] == U'#') {
        // The literal is skipped and the value stays empty, so a category written this way counts
        // as missing.
        q = skip_literal(q + 1);
      } else {
        std::tie(value, q) = read_bare(q);
      }
      // Values of other keys are read as well, so that their text is not mistaken for a key. When
      // a key is repeated, the last value wins.
      if (key == "tooltip") tooltip = std::move(value);
      else if (key == "category") category = std::move(value);
      else if (key == "buttontext") button_text = std::move(value);
    }
    // An empty category leaves the definition out, whereas an empty button text or tooltip is kept
    // and stays distinct from an absent one.
    if (!name.empty() && category && !category->empty()) {
      auto text = [](const std::optional<std::u32string>& v) {
        return v ? std::optional<std::string>(scalars_to_utf8(*v)) : std::nullopt;
      };
      found.push_back({scalars_to_utf8(name), scalars_to_utf8(*category), text(button_text), text(tooltip), std::nullopt});
    }
    return q;
  }

  std::u32string t_;
  std::size_t n_;
};

}  // namespace

std::string script_text_from_bytes(std::string_view b) {
  if (b.starts_with("\xFF\xFE")) return utf16le_to_utf8(b.substr(2));
  if (b.starts_with("\xEF\xBB\xBF")) b.remove_prefix(3);
  return lossy_utf8(b);
}

std::optional<std::string> read_script_text(const std::filesystem::path& file) {
  auto bytes = read_regular_file(file, kMaxScriptBytes);
  if (!bytes) return std::nullopt;
  return script_text_from_bytes(*bytes);
}

std::vector<DetectedMacro> scan_macroscripts(std::string_view text) {
  return Scanner(strip_comments(utf8_to_scalars(text))).run();
}

}  // namespace tarn
