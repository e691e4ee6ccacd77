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

// With TARN_OPENER_LOG set, appends the line to that file and gives the
// outcome (the double used by tests and headless runs); else none.
std::optional<Result<void>> write_opener_log(const std::string& line) {
  const char* log = std::getenv("TARN_OPENER_LOG");
  if (!log || !*log) return std::nullopt;
  int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return Result<void>(fail("opener log could not be written"));
  const std::string text = line + "\n";
  [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
  ::close(fd);
  return Result<void>{};
}

}  // namespace

Result<void> reveal_in_file_manager(const std::filesystem::path& path, bool is_file) {
  if (auto logged = write_opener_log(std::string(is_file ? "file " : "folder ") + path.string())) return *logged;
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

Result<void> open_url(const std::string& address) {
  if (auto logged = write_opener_log("url " + address)) return *logged;
  return spawn_detached({"xdg-open", address});
}

}  // namespace tarn
