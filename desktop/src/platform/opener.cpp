#include "platform/opener.hpp"

#include "core/json.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tarn {

namespace {

Result<void> spawn_detached(std::vector<std::string> argv) {
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  GError* error = nullptr;
  // Without DO_NOT_REAP_CHILD GLib reaps the child itself; nothing is awaited.
  gboolean ok = g_spawn_async(nullptr, raw.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error);
  if (!ok) {
    std::string msg = error ? error->message : "process could not be started";
    if (error) g_error_free(error);
    return fail(msg);
  }
  return {};
}

// Appends one line to the test log of the opener, when one is set.
std::optional<Result<void>> log_instead(const std::string& line) {
  const char* log = std::getenv("TARN_OPENER_LOG");
  if (!log || !*log) return std::nullopt;
  int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return Result<void>(fail("opener log could not be written"));
  [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
  ::close(fd);
  return Result<void>();
}

}  // namespace

bool is_web_address(std::string_view address) {
  if (!address.starts_with("https://") && !address.starts_with("http://")) return false;
  for (char c : address) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  return true;
}

namespace {

// Hands a web address to the system's browser, or writes "<word> <address>"
// to the test log instead.
Result<void> open_address(std::string_view word, const std::string& address) {
  if (!is_web_address(address)) return fail("yalnızca web adresleri açılır");
  if (auto logged = log_instead(std::string(word) + " " + address + "\n")) return *logged;
  return spawn_detached({"xdg-open", address});
}

}  // namespace

Result<void> open_web_address(const std::string& address) { return open_address("link", address); }

Result<void> open_url(const std::string& address) { return open_address("url", address); }

Result<void> reveal_in_file_manager(const std::filesystem::path& path, bool is_file) {
  if (auto logged = log_instead(std::string(is_file ? "file " : "folder ") + path.string() + "\n")) return *logged;
  if (is_file) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri) {
      std::string u = uri;
      g_free(uri);
      // The file manager's D-Bus interface selects the file in its folder.
      auto shown = spawn_detached({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                                   "--object-path", "/org/freedesktop/FileManager1", "--method",
                                   "org.freedesktop.FileManager1.ShowItems", "['" + u + "']", ""});
      if (shown) return {};
    }
    return spawn_detached({"xdg-open", path.parent_path().string()});
  }
  return spawn_detached({"xdg-open", path.string()});
}

}  // namespace tarn
