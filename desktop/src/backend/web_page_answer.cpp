/*
 * Tells a web page from other content by two independent, stateless tests, one on the declared
 * media type and one on the leading bytes, both resting on the same prefix comparison.
 */
#include "backend/web_page_answer.hpp"

#include <algorithm>
#include <array>

namespace tarn {

namespace {

// Only `text` is folded, and only its ASCII letters, so `prefix` must be given in lower case.
bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) {
    if (t >= 'A' && t <= 'Z') t = static_cast<char>(t - 'A' + 'a');
    return p == t;
  });
}

}  // namespace

std::string_view web_page_answer_text() {
  return "Ağ, dosya yerine bir web sayfası gönderdi (otel veya kafe Wi-Fi'sinde önce giriş yapmanız gerekebilir).";
}

bool is_web_page_type(std::string_view content_type) {
  auto media = content_type.substr(0, content_type.find(';'));
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  // The length check turns the prefix match into a whole match: "text/html; charset=utf-8" is cut
  // to 9 characters and passes, "text/html5" has 10 and does not.
  return media.size() == 9 ? starts_with_no_case(media, "text/html")
                           : media.size() == 21 && starts_with_no_case(media, "application/xhtml+xml");
}

bool looks_like_web_page(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  while (!bytes.empty() && (bytes.front() == ' ' || bytes.front() == '\t' || bytes.front() == '\r' ||
                            bytes.front() == '\n' || bytes.front() == '\f'))
    bytes.remove_prefix(1);
  // Bytes that end inside an opening, such as "<!doc", do not match.
  static constexpr std::array<std::string_view, 4> openings = {"<!doctype html", "<html", "<head", "<body"};
  return std::any_of(openings.begin(), openings.end(),
                     [&](std::string_view o) { return starts_with_no_case(bytes, o); });
}

}  // namespace tarn
