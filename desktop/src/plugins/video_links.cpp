/*
 * Recognises links to videos of one service, reduces them to the bare id, and builds watch and
 * thumbnail addresses from an id. Parsing narrows string views step by step, from scheme to host
 * to page, and a single id check at the end decides. The two address builders insert the id
 * unchecked and unescaped, so callers pass one that has met the id rule.
 */
#include "plugins/video_links.hpp"

#include "backend/backend.hpp"
#include "core/paths.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace tarn {

bool is_video_id(std::string_view text) {
  if (text.size() != 11) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

// Takes every leading repetition of `prefix` off `text`.
void drop_repeated_prefix(std::string_view& text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
}

}  // namespace

std::optional<std::string> youtube_id(std::string_view link) {
  const std::string trimmed = trim_whitespace(link);
  std::string_view rest = trimmed;
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  else if (rest.starts_with("http://")) rest.remove_prefix(7);

  const std::size_t slash = rest.find('/');
  std::string host(rest.substr(0, slash));
  // The case without a slash needs its own branch: npos + 1 wraps to 0, and substr(0) would take
  // the host for the path.
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  // Only the host is lowered. Ids are case-sensitive, so the path must keep its letters.
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view domain = host;
  drop_repeated_prefix(domain, "www.");
  drop_repeated_prefix(domain, "m.");
  drop_repeated_prefix(domain, "music.");

  std::string_view candidate;
  if (domain == kVideoShortDomain) {
    candidate = path.substr(0, path.find_first_of("?#/"));
  } else if (domain == kVideoSiteDomain || domain == kVideoEmbedDomain) {
    const std::size_t question = path.find('?');
    const std::string_view page = path.substr(0, question);
    if (page == "watch") {
      if (question == std::string_view::npos) return std::nullopt;
      std::string_view query = path.substr(question + 1);
      bool found = false;
      // For "t=5&v=abc" the first part is "t=5", which is cut off with its "&"; the next part then
      // matches. A last part without "v=" ends the search with no id.
      while (!found) {
        const std::size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        if (part.starts_with("v=")) {
          candidate = part.substr(2);
          found = true;
        } else if (amp == std::string_view::npos) {
          return std::nullopt;
        } else {
          query.remove_prefix(amp + 1);
        }
      }
    } else {
      bool matched = false;
      for (std::string_view prefix : {"shorts/", "embed/", "live/", "v/"}) {
        if (!page.starts_with(prefix)) continue;
        const std::string_view tail = page.substr(prefix.size());
        candidate = tail.substr(0, tail.find_first_of("/#"));
        matched = true;
        break;
      }
      if (!matched) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  // The pieces above are cut out without a look at their content, so an empty or overlong one is
  // turned away here.
  if (!is_video_id(candidate)) return std::nullopt;
  return std::string(candidate);
}

std::string video_watch_url(std::string_view id) { return fmt::format("https://{}/watch?v={}", kVideoWatchHost, id); }

std::string video_thumb_url(std::string_view id, std::string_view variant) {
  std::string base = fmt::format("https://{}", kVideoThumbHost);
  if (is_local_test()) {
    // Only a loopback stand-in may take the thumbnail host's place.
    const char* override_base = std::getenv(kVideoThumbBaseVariable);
    if (override_base && std::string_view(override_base).starts_with("http://127.0.0.1:")) base = override_base;
  }
  return fmt::format("{}/vi/{}/{}.jpg", base, id, variant);
}

}  // namespace tarn
