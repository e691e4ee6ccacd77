#include "platform/page_dialogs.hpp"

#include "core/paths.hpp"
#include "core/unicode_text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn {

namespace {

// The longest path and the most paths an answer may hold.
constexpr std::size_t kMaxPathBytes = 4096;
constexpr std::size_t kMaxAnswerPaths = 1000;

using Kind = DialogRequest::Kind;

fs::path default_start_dir() {
  std::error_code ec;
  if (const char* home = std::getenv("HOME"); home && *home == '/' && fs::is_directory(home, ec)) return home;
  return "/";
}

// An absolute path from the page, in its plain form: no "." or ".." parts, no
// doubled or trailing separators.
Result<fs::path> page_path(const OJson& value) {
  if (!value.is_string()) return fail("Yol geçersiz.");
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty() || text.front() != '/') return fail("Tam bir yol yazın (/ ile başlayan).");
  if (text.size() > kMaxPathBytes || text.find('\0') != std::string::npos) return fail("Yol geçersiz.");
  fs::path p = fs::path(text).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

// Whether `p` may be the answer of a dialog of `kind` (links followed, as
// the native dialog follows them).
Result<void> fits(Kind kind, const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  const std::string shown = lossy_utf8(p.string());
  switch (kind) {
    case Kind::PickFolder:
      if (fs::exists(st) && !fs::is_directory(st)) return fail("Bu bir dosya; bir klasör seçin.");
      if (!fs::is_directory(st)) return fail("Böyle bir klasör yok: " + shown);
      return {};
    case Kind::PickFile:
    case Kind::PickFiles:
      if (fs::is_directory(st)) return fail("Bu bir klasör; bir dosya seçin.");
      if (!fs::is_regular_file(st)) return fail("Böyle bir dosya yok: " + shown);
      return {};
    case Kind::SaveFile: {
      if (fs::is_directory(st)) return fail("Bu bir klasör; kaydetmek için bir dosya adı yazın.");
      if (fs::exists(st) && !fs::is_regular_file(st)) return fail("Bu yola kaydedilemez: " + shown);
      const fs::path parent = p.parent_path();
      if (p.filename().empty() || !fs::is_directory(parent, ec))
        return fail("Kaydedilecek klasör yok: " + lossy_utf8(parent.string()));
      return {};
    }
  }
  return fail("Yol geçersiz.");
}

std::string json_reply(const OJson& value) { return to_text(value); }

}  // namespace

Result<OJson> list_folder(const std::string& path, bool hidden, std::size_t max_entries) {
  auto given = page_path(OJson(path));
  if (!given) return fail(given.error());
  std::error_code ec;
  // Links resolved, so that a link back to a folder above gives that
  // folder's own path instead of an ever longer one.
  const fs::path folder = fs::canonical(*given, ec);
  if (ec || !fs::is_directory(folder, ec)) return fail("Böyle bir klasör yok: " + lossy_utf8(given->string()));
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return fail("Klasör okunamadı: " + system_error_text(ec));
  OJson entries = OJson::array();
  bool truncated = false;
  std::size_t scanned = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (++scanned > kMaxScannedEntries || entries.size() >= max_entries) {
      truncated = true;
      break;
    }
    const std::string name = it->path().filename().string();
    if (!hidden && name.starts_with('.')) continue;
    std::error_code sec;
    const auto st = it->status(sec);  // a link as what it points to
    if (sec) continue;
    if (fs::is_directory(st)) {
      entries.push_back({{"name", lossy_utf8(name)}, {"folder", true}, {"size", nullptr}});
    } else if (fs::is_regular_file(st)) {
      const auto size = fs::file_size(it->path(), sec);
      entries.push_back({{"name", lossy_utf8(name)}, {"folder", false}, {"size", sec ? OJson(nullptr) : OJson(size)}});
    }
  }
  const fs::path parent = folder.parent_path();
  return OJson{{"path", lossy_utf8(folder.string())},
               {"parent", parent == folder ? OJson(nullptr) : OJson(lossy_utf8(parent.string()))},
               {"entries", std::move(entries)},
               {"truncated", truncated}};
}

Result<void> check_folder_name(std::string_view name) {
  bool blank = true;
  for (char c : name) blank = blank && (c == ' ' || c == '\t');
  if (blank) return fail("Klasör adı yazın.");
  if (name.size() > 255) return fail("Klasör adı çok uzun.");
  if (lossy_utf8(name) != name) return fail("Klasör adı geçersiz.");
  if (name.find('/') != std::string_view::npos) return fail("Klasör adında / olamaz.");
  if (name == "." || name == "..") return fail("Bu ad bir klasöre verilemez.");
  for (char32_t c : utf8_to_scalars(name)) {
    const bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
    const bool direction = c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
                           (c >= 0x2066 && c <= 0x2069);
    if (control || direction) return fail("Klasör adında denetim ya da yön karakteri olamaz.");
  }
  return {};
}

Result<std::string> make_folder(const std::string& parent, std::string_view name) {
  if (auto ok = check_folder_name(name); !ok) return fail(ok.error());
  auto given = page_path(OJson(parent));
  if (!given) return fail(given.error());
  std::error_code ec;
  const fs::path folder = fs::canonical(*given, ec);
  if (ec || !fs::is_directory(folder, ec)) return fail("Böyle bir klasör yok: " + lossy_utf8(given->string()));
  // Made relative to the folder opened once, so that the new folder lands
  // inside the folder that was checked, whatever its path points to later.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail("Klasör oluşturulamadı: " + system_error_text(std::error_code(errno, std::generic_category())));
  const std::string leaf(name);
  const int made = ::mkdirat(dir, leaf.c_str(), 0777);
  const int error_number = errno;
  ::close(dir);
  if (made != 0) {
    if (error_number == EEXIST) return fail("Bu adla bir öge zaten var: " + leaf);
    return fail("Klasör oluşturulamadı: " + system_error_text(std::error_code(error_number, std::generic_category())));
  }
  return lossy_utf8((folder / leaf).string());
}

PageDialogs::PageDialogs(std::string start_dir, std::chrono::milliseconds show_limit)
    : start_dir_(std::move(start_dir)), show_limit_(show_limit) {
  if (start_dir_.empty()) start_dir_ = default_start_dir().string();
}

void PageDialogs::connect(Send send, std::thread::id loop_thread) {
  std::lock_guard lock(mutex_);
  send_ = std::move(send);
  loop_thread_ = loop_thread;
}

std::optional<std::vector<std::string>> PageDialogs::run(const DialogRequest& request) {
  if (const char* script = std::getenv("TARN_DIALOG_SCRIPT"); script && *script) return scripted_.run(request);
  std::shared_ptr<Open> open;
  Send send;
  OJson payload = dialog_request_json(request);
  {
    std::lock_guard lock(mutex_);
    if (std::this_thread::get_id() == loop_thread_) {
      log_error(fmt::format("dosya penceresi ana döngüden istendi, kapatıldı: {}", request.title));
      return std::nullopt;
    }
    if (closed_ || !send_) return std::nullopt;
    if (open_) {
      log_info(fmt::format("dosya penceresi açıkken ikincisi istendi, kapatıldı: {}", request.title));
      return std::nullopt;
    }
    open = open_ = std::make_shared<Open>();
    open->id = fmt::format("d{}", next_id_++);
    open->kind = request.kind;
    send = send_;
    payload["id"] = open->id;
    std::error_code ec;
    if (!fs::is_directory(start_dir_, ec)) start_dir_ = default_start_dir().string();
    payload["start_dir"] = lossy_utf8(start_dir_);
    payload["home_dir"] = lossy_utf8(default_start_dir().string());
  }
  // Sent without this lock (the shell takes its own, and reports the pages
  // that leave after letting it go); the streams are recorded from inside
  // the send, before the event can reach a page, so that a page that shows
  // the dialog and goes away at once is not missed.
  send("file-dialog", payload, [&](const std::vector<StreamId>& streams) {
    std::lock_guard lock(mutex_);
    open->streams = streams;
    open->sent = true;
    if (streams.empty() && !open->done) {  // no page listens: nobody can answer
      open->done = true;
      open->result.reset();
      cv_.notify_all();
    }
  });
  std::optional<std::vector<std::string>> result;
  {
    std::unique_lock lock(mutex_);
    // A page that shows it says so at once; without one, nobody ever will.
    if (!cv_.wait_for(lock, show_limit_, [&] { return open->done || open->shown; })) {
      log_info(fmt::format("dosya penceresini hiçbir sayfa göstermedi, kapatıldı: {}", request.title));
      open->done = true;
      open->result.reset();
    }
    cv_.wait(lock, [&] { return open->done; });
    result = open->result;
    if (open_ == open) open_.reset();
    if (result && !result->empty()) {
      const fs::path first = result->front();
      start_dir_ = (request.kind == Kind::PickFolder ? first : first.parent_path()).string();
    }
  }
  send("file-dialog-closed", OJson{{"id", open->id}}, nullptr);
  return result;
}

bool PageDialogs::finish(const std::shared_ptr<Open>& open, std::optional<std::vector<std::string>> result) {
  std::lock_guard lock(mutex_);
  if (open->done) return false;
  open->done = true;
  open->result = std::move(result);
  cv_.notify_all();
  return true;
}

bool PageDialogs::shown(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (!open_ || open_->done || open_->id != id) return false;
  open_->shown = true;
  cv_.notify_all();
  return true;
}

Result<void> PageDialogs::answer(std::string_view id, const OJson& paths) {
  std::shared_ptr<Open> open;
  {
    std::lock_guard lock(mutex_);
    if (open_ && !open_->done && open_->id == id) open = open_;
    // A page that answers has it on screen.
    if (open) open->shown = true;
  }
  if (!open) return fail("Bu pencere artık açık değil.");
  // Whether the dialog is still open is told by the finish itself, in the
  // one hold of the lock that ends it: another answer or a cancel may have
  // come since the check above.
  if (paths.is_null()) {
    if (!finish(open, std::nullopt)) return fail("Bu pencere artık açık değil.");
    return {};
  }
  if (!paths.is_array() || paths.empty() || paths.size() > kMaxAnswerPaths) return fail("Yol geçersiz.");
  if (open->kind != Kind::PickFiles && paths.size() != 1) return fail("Yalnızca bir yol seçilebilir.");
  std::vector<std::string> chosen;
  for (const auto& value : paths) {
    auto p = page_path(value);
    if (!p) return fail(p.error());
    if (auto ok = fits(open->kind, *p); !ok) return fail(ok.error());
    chosen.push_back(p->string());
  }
  if (!finish(open, std::move(chosen))) return fail("Bu pencere artık açık değil.");
  return {};
}

void PageDialogs::stream_ended(StreamId stream, std::size_t left) {
  std::shared_ptr<Open> open;
  {
    std::lock_guard lock(mutex_);
    // A dialog not yet sent went to no stream that ended: the pages it
    // reaches (none: it is cancelled) decide when it is sent.
    if (!open_ || open_->done || !open_->sent) return;
    auto& streams = open_->streams;
    const bool had = std::erase(streams, stream) > 0;
    // Streams that began after the dialog was sent never saw it.
    if (left == 0 || (had && streams.empty())) open = open_;
  }
  if (open) {
    log_info("dosya penceresini gösteren sayfa kapandı, pencere kapatıldı");
    finish(open, std::nullopt);
  }
}

void PageDialogs::close() {
  std::shared_ptr<Open> open;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    open = open_;
  }
  if (open) finish(open, std::nullopt);
}

std::pair<int, std::string> PageDialogs::route(std::string_view name, std::string_view body) {
  auto refuse = [](const std::string& text) { return std::pair{422, json_reply(OJson(text))}; };
  auto args = parse_json_strict(body);
  if (!args || !args->is_object()) return refuse("İstek geçersiz.");
  if (name == "list") {
    const OJson path = args->value("path", OJson());
    if (!path.is_string()) return refuse("Yol geçersiz.");
    const OJson hidden = args->value("hidden", OJson(false));
    auto listing = list_folder(path.get<std::string>(), hidden.is_boolean() && hidden.get<bool>());
    if (!listing) return refuse(listing.error());
    return {200, json_reply(*listing)};
  }
  if (name == "shown") {
    const OJson id = args->value("id", OJson());
    if (!id.is_string()) return refuse("İstek geçersiz.");
    if (!shown(id.get<std::string>())) return refuse("Bu pencere artık açık değil.");
    return {200, "null"};
  }
  if (name == "folder") {
    const OJson id = args->value("id", OJson());
    const OJson path = args->value("path", OJson());
    const OJson folder_name = args->value("name", OJson());
    if (!id.is_string() || !path.is_string() || !folder_name.is_string()) return refuse("İstek geçersiz.");
    {
      std::lock_guard lock(mutex_);
      if (!open_ || open_->done || open_->id != id.get<std::string>()) return refuse("Bu pencere artık açık değil.");
      if (open_->kind != Kind::SaveFile && open_->kind != Kind::PickFolder)
        return refuse("Bu pencerede klasör oluşturulamaz.");
    }
    auto made = make_folder(path.get<std::string>(), folder_name.get<std::string>());
    if (!made) return refuse(made.error());
    return {200, json_reply(OJson{{"path", *made}})};
  }
  if (name == "answer") {
    const OJson id = args->value("id", OJson());
    if (!id.is_string()) return refuse("İstek geçersiz.");
    auto answered = answer(id.get<std::string>(), args->value("paths", OJson()));
    if (!answered) return refuse(answered.error());
    return {200, "null"};
  }
  return {404, json_reply(OJson("bulunamadı"))};
}

}  // namespace tarn
