#include "events.hpp"

#include "lib/dispatcher.hpp"
#include "lib/timefmt.hpp"
#include "lib/version.hpp"
#include "paths.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace tarn {

namespace {
OJson text_or_null(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); }
}  // namespace

void append_event_record(const std::optional<std::string>& sku, const std::string& action,
                         const std::optional<std::string>& error_code, const std::optional<std::string>& max_version) {
  // Keys in ascending order, as every generic object is written.
  OJson rec = OJson::object();
  rec["action"] = action;
  rec["app_version"] = std::string(kAppVersion);
  rec["created_at"] = utc_stamp_seconds(utc_now());
  rec["error_code"] = text_or_null(error_code);
  rec["max_version"] = text_or_null(max_version);
  rec["sku"] = text_or_null(sku);
  std::string line = to_text(rec) + "\n";
  int fd = ::open(pending_events_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

void register_event_commands(Dispatcher& d) {
  d.attach("log_preview", [](CallContext&, const Args& args) -> CommandResult {
    append_event_record(args.text("sku"), "preview", std::nullopt, std::nullopt);
    return nullptr;
  });
}

}  // namespace tarn
