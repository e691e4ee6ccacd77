/*
 * Holds the rules and text forms that the support commands share: which pictures and ticket ids
 * are accepted, where each user's files lie, and how server answers become records or error texts.
 * Pictures are written as JSON lists of byte numbers, put together directly as text because a JSON
 * value for each byte would be costly. Reading a draft image mirrors this, with a quick scanner
 * for the form written here and the general record decoder for everything else.
 */
#include "support/support_records.hpp"

#include "core/version.hpp"
#include "exports/image.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace tarn {

namespace {

// One row that does not decode fails the whole answer, so callers never get a partial list. T
// supplies the record name used in the error text.
template <class T>
Result<std::vector<T>> read_rows(const HttpResponse& response) {
  auto value = parse_json_strict(response.body);
  if (!value || !value->is_array())
    return fail(unreadable_answer(T::record_name, value ? std::string("JSON dizisi değil") : value.error()));
  auto rows = record::decode<std::vector<T>>(*value);
  if (!rows) return fail(unreadable_answer(T::record_name, rows.error()));
  return rows;
}

// "0,1,255": the numbers of a byte list, comma-separated.
void append_byte_numbers(std::string& out, const std::uint8_t* data, std::size_t size) {
  // The table is built once, on first use. Each entry holds the digit count followed by the digits
  // without a terminator: 255 is stored as 3, '2', '5', '5', which fills the four places exactly.
  static const auto digits = [] {
    std::array<std::array<char, 4>, 256> d{};
    for (int i = 0; i < 256; ++i) {
      auto s = std::to_string(i);
      d[i][0] = static_cast<char>(s.size());
      std::memcpy(d[i].data() + 1, s.data(), s.size());
    }
    return d;
  }();
  // A byte needs at most three digits and a comma, and 2 more leaves room for the closing
  // characters. For 0, 1, 255 that reserves 3 * 4 + 2 = 14 places, of which "0,1,255" uses 7.
  out.reserve(out.size() + size * 4 + 2);
  for (std::size_t i = 0; i < size; ++i) {
    if (i) out.push_back(',');
    const auto& d = digits[data[i]];
    out.append(d.data() + 1, static_cast<std::size_t>(d[0]));
  }
}

}  // namespace

Result<std::string> check_support_image(const std::vector<std::uint8_t>& bytes, std::string_view mime) {
  const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto picture = check_picture(content, {.max_bytes = kSupportImageMaxBytes});
  if (!picture) {
    switch (picture.error().fault) {
      case PictureFault::TooLarge: return fail("Görsel 5 MB veya daha küçük olmalı");
      case PictureFault::NotPicture: return fail("Destek görseli PNG, JPEG veya WebP olmalı");
      default: return fail(picture.error().text);
    }
  }
  // The media type sent with it must be the picture's own.
  if (mime != picture_kind_mime(picture->kind)) return fail("Destek görseli PNG, JPEG veya WebP olmalı");
  return std::string(picture_kind_extension(picture->kind));
}

// The architecture is the one this program was built for, fixed at compile time and not asked of
// the running machine.
Json support_diagnostics() {
#if defined(__x86_64__)
  constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
  constexpr std::string_view arch = "aarch64";
#else
  constexpr std::string_view arch = "unknown";
#endif
  return Json{{"app_version", std::string(kAppVersion)}, {"architecture", std::string(arch)}, {"operating_system", "linux"}};
}

std::string support_response_error(std::string_view label, const HttpResponse& response) {
  // The body may hold any bytes, so invalid UTF-8 is replaced before it enters the message.
  return fmt::format("{} ({}): {}", label, status_text(response.status), utf8_lossy(response.body));
}

Result<std::vector<SupportTicket>> read_support_tickets(const HttpResponse& response) {
  return read_rows<SupportTicket>(response);
}

Result<std::vector<SupportMessage>> read_support_messages(const HttpResponse& response) {
  return read_rows<SupportMessage>(response);
}

// Tests length and alphabet only: 36 characters, each a hexadecimal digit or a hyphen. This keeps
// separators, dots and query characters out of the paths and requests built from the id.
bool is_ticket_id(std::string_view ticket_id) {
  if (ticket_id.size() != 36) return false;
  for (char c : ticket_id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-')) return false;
  return true;
}

fs::path support_draft_path(std::string_view user_id) {
  return workspace_dir() / fmt::format("support-draft-{}.json", user_file_stem(user_id));
}
fs::path support_draft_tmp_path(std::string_view user_id) {
  return workspace_dir() / fmt::format("support-draft-{}.json.tmp", user_file_stem(user_id));
}
fs::path support_draft_image_path(std::string_view user_id) {
  return workspace_dir() / fmt::format("support-draft-{}.image.json", user_file_stem(user_id));
}
fs::path support_draft_image_tmp_path(std::string_view user_id) {
  return workspace_dir() / fmt::format("support-draft-{}.image.image.tmp", user_file_stem(user_id));
}

fs::path support_pending_dir(std::string_view user_id) {
  return workspace_dir() / "support-pending" / user_file_stem(user_id);
}

Result<fs::path> support_pending_path(std::string_view user_id, std::string_view ticket_id) {
  // The check must come before the id is joined to the path, since a "/" or ".." in it could lead
  // out of the user's folder.
  if (!is_ticket_id(ticket_id)) return fail(std::string(kTicketIdInvalidText));
  return support_pending_dir(user_id) / fmt::format("{}.json", ticket_id);
}

std::string byte_array_text(std::string_view bytes) {
  std::string out = "[";
  // The bytes are read as unsigned, so 0xFF is written as 255 and never becomes a negative table
  // index. Empty input gives "[]".
  append_byte_numbers(out, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  out += ']';
  return out;
}

namespace {

// The exact compact form `{"mime":"<plain text>","bytes":[n,...]}` with
// canonical numbers 0-255, then only white space; none for anything else.
std::optional<DraftImage> scan_compact_draft_image(std::string_view text) {
  constexpr std::string_view head = "{\"mime\":\"";
  if (!text.starts_with(head)) return std::nullopt;
  std::size_t i = head.size();
  const std::size_t mime_end = text.find('"', i);
  if (mime_end == std::string_view::npos) return std::nullopt;
  DraftImage image;
  image.mime = std::string(text.substr(i, mime_end - i));
  // A backslash would start an escape, which this scan does not decode, so such a text is left to
  // the general decoder.
  for (char c : image.mime)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e || c == '\\') return std::nullopt;
  i = mime_end + 1;
  constexpr std::string_view middle = ",\"bytes\":[";
  if (text.substr(i, middle.size()) != middle) return std::nullopt;
  i += middle.size();
  // An estimate from the remaining length; a list of mostly short numbers holds more bytes than
  // this and the vector grows.
  image.bytes.reserve((text.size() - i) / 3);
  // The empty list needs its own branch because the loop demands a digit first. That same demand
  // refuses a trailing comma, as in "[1,]".
  if (i < text.size() && text[i] == ']') {
    ++i;
  } else {
    for (;;) {
      if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
      unsigned value = 0;
      const std::size_t start = i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 4) value = value * 10 + (text[i++] - '0');
      // At most four digits are read, so the value stays below 10000 and cannot overflow. "256"
      // and "1234" fail the range, while "007" fails for its leading zeros, which JSON does not
      // allow; a single "0" passes.
      if (value > 255 || (text[start] == '0' && i - start > 1)) return std::nullopt;
      image.bytes.push_back(static_cast<std::uint8_t>(value));
      if (i >= text.size()) return std::nullopt;
      if (text[i] == ',') {
        ++i;
      } else if (text[i] == ']') {
        ++i;
        break;
      } else {
        return std::nullopt;
      }
    }
  }
  if (i >= text.size() || text[i] != '}') return std::nullopt;
  for (++i; i < text.size(); ++i)
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') return std::nullopt;
  return image;
}

}  // namespace

Result<DraftImage> read_draft_image_text(std::string_view text) {
  // Spaces between the parts, another key order or escapes in the media type take the slower path,
  // which also supplies the error text for damaged input.
  if (auto fast = scan_compact_draft_image(text)) return std::move(*fast);
  return record::decode_text<DraftImage>(text);
}

// Key order and the lack of spaces match what the quick scanner expects. A change here would still
// be read, but through the slower decoder.
std::string draft_image_text(const DraftImage& image) {
  std::string out = "{\"mime\":" + to_text(OJson(image.mime)) + ",\"bytes\":[";
  append_byte_numbers(out, image.bytes.data(), image.bytes.size());
  out += "]}";
  return out;
}

// The retry command decodes this text as a PendingAttachment record, so the key names must stay
// those of that record.
std::string pending_attachment_text(const PendingAttachment& pending) {
  std::string out = "{\"ticket_id\":" + to_text(OJson(pending.ticket_id)) + ",\"mime\":" + to_text(OJson(pending.mime)) +
                    ",\"bytes\":[";
  append_byte_numbers(out, pending.bytes.data(), pending.bytes.size());
  out += "]}";
  return out;
}

}  // namespace tarn
