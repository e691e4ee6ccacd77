#include "backend/usage_events.hpp"

#include "backend/backend.hpp"
#include "core/dispatcher.hpp"
#include "core/timefmt.hpp"
#include "core/version.hpp"
#include "core/paths.hpp"
#include "core/whole_lines.hpp"
#include "core/unicode_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace tarn {

namespace {

// The texts of a record come from the page and the host bridges; each is
// stored (and sent) at a sane length.
constexpr std::size_t kMaxEventText = 256;

OJson text_or_null(const std::optional<std::string>& v) {
  return v ? OJson(truncate_utf8(*v, kMaxEventText)) : OJson(nullptr);
}

// Guards the outbox file: appends, and the removal of what a flush sent.
std::mutex& outbox_mutex() {
  static std::mutex m;
  return m;
}

// One flush owns the outbox at a time.
std::mutex& flush_mutex() {
  static std::mutex m;
  return m;
}

std::optional<std::string> read_outbox() {
  std::lock_guard lock(outbox_mutex());
  std::ifstream in(pending_events_path(), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  if (!in.good() && !in.eof()) return std::nullopt;
  return buf.str();
}

// Removes the first `sent` bytes (the text a flush read): the file goes when
// nothing else was appended since, else the later records stay.
void remove_sent(std::size_t sent) {
  std::lock_guard lock(outbox_mutex());
  const fs::path path = pending_events_path();
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  if (in) buf << in.rdbuf();
  in.close();
  std::string now = buf.str();
  std::error_code ec;
  if (now.size() <= sent) {
    fs::remove(path, ec);
    return;
  }
  (void)write_file_atomic(path, std::string_view(now).substr(sent));
}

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
  std::lock_guard lock(outbox_mutex());
  (void)append_whole_line(pending_events_path(), line);
}

Result<void> flush_pending_events(const BackendConfig& config, const std::string& access_token) {
  std::lock_guard flushing(flush_mutex());
  auto text = read_outbox();
  if (!text || utf8_lossy(*text) != *text) return {};

  OJson events = OJson::array();
  std::string_view rest(*text);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (json_nesting_exceeds(line)) continue;
    Json v = Json::parse(line.begin(), line.end(), nullptr, false);
    if (!v.is_discarded()) events.push_back(to_ordered(v));
  }
  if (events.empty()) {
    remove_sent(text->size());
    return {};
  }

  Timeouts t;
  t.connect = std::chrono::seconds(10);
  t.total = std::chrono::seconds(30);
  auto res = with_timeouts(with_json_body(function_request(config, access_token, "log-event"), OJson{{"events", events}}), t)
                 .send();
  if (!res) return fail(res.error());
  if (!res->success()) return fail(status_error("olay gönderimi başarısız", *res));
  remove_sent(text->size());
  log_info(fmt::format("{} olay gönderildi", events.size()));
  return {};
}

void register_event_commands(Dispatcher& d) {
  d.attach("log_preview", [](CallContext&, const Args& args) -> CommandResult {
    append_event_record(args.text("sku"), "preview", std::nullopt, std::nullopt);
    return nullptr;
  });
}

}  // namespace tarn
