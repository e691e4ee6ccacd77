/*
 * Turns JSON text into ordered values under set limits, converts between the two value types, and
 * words values and texts for messages. The three public parsers share `parse_with`, which feeds
 * the text through `StrictSax`; they differ in how a repeated member and too deep a value are
 * treated. The handler builds the tree in place and notes why it stopped, and `parse_with` turns
 * that note into a message, reading the text again to find line and column. A pruned value becomes
 * a tagged binary value, which `is_too_deep` recognises and `describe_unexpected` puts into words.
 */
#include "core/json.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <vector>

namespace tarn {

std::string to_text(const OJson& value) {
  return value.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

// Recurses once per level, so the nesting of the value decides the stack used. Signed, unsigned
// and floating numbers are copied as their own kinds, so 5 does not turn into 5.0.
OJson to_ordered(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      OJson out = OJson::object();
      for (const auto& [k, v] : value.items()) out[k] = to_ordered(v);
      return out;
    }
    case Json::value_t::array: {
      OJson out = OJson::array();
      for (const auto& v : value) out.push_back(to_ordered(v));
      return out;
    }
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case Json::value_t::number_float: return value.get<double>();
    default: return nullptr;
  }
}

Json to_generic(const OJson& value) {
  switch (value.type()) {
    case OJson::value_t::object: {
      Json out = Json::object();
      // Assignment by name merges repeated members: an ordered value holding `a` twice, as 1 and
      // then 2, comes out with the single member `a` = 2.
      for (const auto& [k, v] : value.items()) out[k] = to_generic(v);
      return out;
    }
    case OJson::value_t::array: {
      Json out = Json::array();
      for (const auto& v : value) out.push_back(to_generic(v));
      return out;
    }
    case OJson::value_t::string: return value.get<std::string>();
    case OJson::value_t::boolean: return value.get<bool>();
    case OJson::value_t::number_integer: return value.get<std::int64_t>();
    case OJson::value_t::number_unsigned: return value.get<std::uint64_t>();
    case OJson::value_t::number_float: return value.get<double>();
    // Null and binary values both end here, so the marker of a pruned value becomes a plain null
    // that `is_too_deep` no longer recognises.
    default: return nullptr;
  }
}

namespace {

struct LineCol {
  std::size_t line = 1, column = 0;
};

LineCol position_of(std::string_view text, std::size_t byte) {
  LineCol lc;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++lc.line;
      lc.column = 0;
    } else {
      ++lc.column;
    }
  }
  return lc;
}

// How a member given twice in one object is read.
enum class Duplicates { Refuse, Keep, LastWins };

// Tags the binary value that stands for a pruned one. JSON text has no binary type, so a document
// cannot produce this marker by itself.
constexpr std::uint64_t kTooDeepSubtype = 0x4450;

// Where the first array or object deeper than `limit` opens, if any.
std::optional<std::size_t> first_too_deep(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Steps over the escaped character, so that `\"` does not end the string and expose brackets
      // inside it to the count.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        // The depth counts the bracket just met: with a limit of 2, "[[[" returns offset 2.
        if (++depth > limit) return i;
        break;
      case ']':
      case '}':
        // The text may be malformed; without the guard an unmatched closing bracket would wrap the
        // unsigned depth to a huge number.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

// Builds an ordered value, refusing (or keeping, or replacing) an object
// member given twice, and refusing (or pruning) nesting beyond the limit.
class StrictSax : public nlohmann::json_sax<OJson> {
 public:
  StrictSax(Duplicates duplicates, bool prune_deep) : duplicates_(duplicates), prune_deep_(prune_deep) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(v); }
  bool binary(binary_t&) override { return put(nullptr); }
  bool start_object(std::size_t) override {
    // `enter` returns false in two cases. Inside a pruned value `skipping_` is above 0 and parsing
    // goes on; in a refused document it is 0, and the false returned here stops the parser.
    if (!enter()) return skipping_ > 0;
    open(OJson::object());
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    // `pending_key_` must keep the name of the member being pruned, because the marker is stored
    // under it once the value closes.
    if (skipping_) return true;
    if (duplicates_ == Duplicates::Refuse && !keys_.back().insert(k).second) {
      duplicate_ = k;
      return false;
    }
    pending_key_ = k;
    return true;
  }
  bool end_object() override {
    // Skipped levels pushed nothing on `keys_` or `stack_`, so nothing may be popped for them.
    if (leave()) return true;
    keys_.pop_back();
    close();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!enter()) return skipping_ > 0;
    open(OJson::array());
    return true;
  }
  bool end_array() override {
    if (leave()) return true;
    close();
    return true;
  }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    error_position_ = position;
    last_token_ = last_token;
    error_id_ = ex.id;
    error_text_ = ex.what();
    return false;
  }

  OJson take() { return std::move(root_); }
  const std::string& duplicate() const { return duplicate_; }
  bool too_deep() const { return too_deep_; }
  std::size_t error_position() const { return error_position_; }
  int error_id() const { return error_id_; }
  const std::string& error_text() const { return error_text_; }

 private:
  // Opens a level: false when it lies beyond the limit (refused, or the
  // start of a pruned value).
  bool enter() {
    if (skipping_) {
      ++skipping_;
      return false;
    }
    // `stack_` holds one entry per open container, so with 512 open the next one is refused or
    // pruned. This is the same boundary that `first_too_deep` draws.
    if (stack_.size() < kMaxJsonDepth) return true;
    if (!prune_deep_) {
      too_deep_ = true;
      return false;
    }
    skipping_ = 1;
    return false;
  }
  // Closes a level of a pruned value: true while skipping; the marker takes
  // the value's place when its last level closes.
  bool leave() {
    if (!skipping_) return false;
    // The count must reach 0 before `put` runs, since `put` drops everything while skipping. A
    // pruned "[[1]]" takes it through 1, 2, 1 and 0, and the marker is stored at the last step.
    if (--skipping_ == 0) put(OJson::binary({}, kTooDeepSubtype));
    return true;
  }
  bool put(OJson v) {
    if (skipping_) return true;
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    OJson& top = *stack_.back();
    if (top.is_object()) {
      member_slot(top) = std::move(v);
    } else {
      top.push_back(std::move(v));
    }
    return true;
  }
  // The place of the pending member in an object: a new entry at the end
  // when duplicates are kept, else the entry of that name.
  OJson& member_slot(OJson& object) {
    // A repeated name overwrites the earlier value but keeps its place: with LastWins, a=1, b=2,
    // a=3 gives a=3, b=2.
    if (duplicates_ != Duplicates::Keep) return object[pending_key_];
    // The ordered map is a vector of pairs underneath. Appending through that base goes round the
    // map's own lookup, which would find the existing name and add nothing.
    auto& entries = static_cast<OJson::object_t::Container&>(object.get_ref<OJson::object_t&>());
    entries.emplace_back(pending_key_, nullptr);
    return entries.back().second;
  }
  void open(OJson v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      stack_.push_back(&root_);
      return;
    }
    OJson& top = *stack_.back();
    OJson* child;
    if (top.is_object()) {
      child = &member_slot(top);
      *child = std::move(v);
    } else {
      top.push_back(std::move(v));
      child = &top.back();
    }
    // The pointer stays valid because a container gains no further element until its open child
    // has been closed and popped; only then may its storage move.
    stack_.push_back(child);
  }
  void close() { stack_.pop_back(); }

  Duplicates duplicates_;
  bool prune_deep_;
  OJson root_;
  std::vector<OJson*> stack_;
  // One set of names per open object, innermost last; arrays add none. It is kept in step in every
  // mode, though only Refuse looks names up.
  std::vector<std::set<std::string>> keys_;
  std::string pending_key_;
  std::string duplicate_;
  bool too_deep_ = false;
  std::size_t skipping_ = 0;  // levels open inside a pruned value
  std::size_t error_position_ = 0;
  std::string last_token_;
  int error_id_ = 0;
  std::string error_text_;
};

Result<OJson> parse_with(std::string_view text, Duplicates duplicates, bool prune_deep = false) {
  StrictSax sax(duplicates, prune_deep);
  bool ok = OJson::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  // A repeated member and excess depth are looked at before `ok`: both stop the parser from inside
  // the handler, without a call to `parse_error`, so no error position has been stored for them.
  if (!sax.duplicate().empty()) {
    return fail(fmt::format("duplicate field `{}`", sax.duplicate()));
  }
  if (sax.too_deep()) {
    // The handler is not told offsets when a container opens, so the text is scanned again for the
    // bracket that went too deep. Adding 1 makes its column count from 1.
    auto lc = position_of(text, first_too_deep(text, kMaxJsonDepth).value_or(0));
    return fail(fmt::format("recursion limit exceeded at line {} column {}", lc.line, lc.column + 1));
  }
  if (ok) return sax.take();
  // The library reports how many characters it has read, so the last one read lies one byte
  // earlier: position 4 on a single line becomes byte 3 and column 3.
  auto lc = position_of(text, sax.error_position() > 0 ? sax.error_position() - 1 : 0);
  const std::string& what = sax.error_text();
  // This test must come first: "unexpected end of input" contains "expected end of input", so in
  // the other order a truncated text would be reported as having trailing characters.
  if (what.find("unexpected end of input") != std::string::npos) {
    return fail(fmt::format("EOF while parsing a value at line {} column {}", lc.line, lc.column));
  }
  if (what.find("expected end of input") != std::string::npos) {
    return fail(fmt::format("trailing characters at line {} column {}", lc.line, lc.column));
  }
  return fail(fmt::format("expected value at line {} column {}", lc.line, lc.column));
}

}  // namespace

Result<OJson> parse_json_strict(std::string_view text) { return parse_with(text, Duplicates::Refuse); }

Result<OJson> parse_json_keeping_duplicates(std::string_view text) { return parse_with(text, Duplicates::Keep); }

Result<OJson> parse_json_pruning_deep(std::string_view text) { return parse_with(text, Duplicates::LastWins, true); }

bool is_too_deep(const OJson& value) {
  // `get_binary` throws on a value of another type, so the type is tested first.
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kTooDeepSubtype;
}

bool json_nesting_exceeds(std::string_view text, std::size_t limit) { return first_too_deep(text, limit).has_value(); }

namespace {
// Length of the UTF-8 sequence at s[i], or 0 when it is not valid there.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3 and
  // 0xF0 gives 4. A continuation byte such as 0x82 matches none and gives 0.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return 0;
  return n;
}
}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = utf8_sequence(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t n = utf8_sequence(text, i)) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by a single byte, so a sequence cut short at the end, such as E2 82, yields two
      // replacement characters.
      ++i;
    }
  }
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_quote(items[i]);
  }
  out += "]";
  return out;
}

std::string describe_unexpected(const OJson& value) {
  switch (value.type()) {
    case OJson::value_t::null: return "null";
    case OJson::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case OJson::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case OJson::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    // `dump` keeps the fraction of a whole number, so 1.0 reads as `1.0` and is not mistaken for
    // an integer.
    case OJson::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case OJson::value_t::string: return fmt::format("string {}", debug_quote(value.get<std::string>()));
    case OJson::value_t::array: return "sequence";
    case OJson::value_t::object: return "map";
    case OJson::value_t::binary:
      if (is_too_deep(value)) return fmt::format("a value nested deeper than {} levels", kMaxJsonDepth);
      return "unit value";
    default: return "unit value";
  }
}

std::string invalid_type(const OJson& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

}  // namespace tarn
