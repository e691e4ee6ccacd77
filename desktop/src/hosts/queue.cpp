#include "hosts/queue.hpp"

#include "catalog/catalog_records.hpp"

#include "backend/usage_events.hpp"
#include "cache/cache.hpp"
#include "core/dispatcher.hpp"
#include "core/json.hpp"
#include "core/version.hpp"
#include "core/paths.hpp"
#include "accounts/auth.hpp"
#include "accounts/session.hpp"
#include "core/data_files.hpp"
#include "core/ages.hpp"
#include "core/unicode_text.hpp"
#include "hosts/bridge.hpp"
#include "hosts/sketchup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <cctype>
#include <cerrno>
#include <mutex>

namespace tarn {

namespace fs = std::filesystem;


namespace {

// The files the program and the bridges put into the queues: jobs and
// results ("*.json") and their temporaries ("*.tmp"). Nothing else there is
// touched, and neither is anything that is not a regular file.
bool is_queue_file(const DataFolder::Entry& e) {
  return e.regular && (e.name.ends_with(".json") || e.name.ends_with(".tmp"));
}

// How long a job waits in an inbox for its host before the start-up
// cleaning takes it away, and how long a result stays.
constexpr auto kQueueFileAge = std::chrono::hours(24);
// The most job files read: of one folder at start (for their boot stamps;
// beyond them a file is aged by the folder's clock alone), and when looking
// for a waiting job that names a file (with more, every file counts as
// named).
constexpr std::size_t kMaxWaitingJobs = 1000;
constexpr std::size_t kMaxJobBytes = 1024 * 1024;

// What the cleaning reads of a job file: its id (a safe name only), its
// SKU, the host it is meant for and when this program queued it.
struct JobLook {
  std::optional<std::string> id;
  std::optional<std::string> sku;
  std::optional<std::string> file;  // the model it names
  std::optional<std::int64_t> target_pid;
  std::optional<BootStamp> queued;
};

JobLook look_at_job(const DataFolder& dir, const std::string& name) {
  JobLook out;
  auto text = dir.read(name, kMaxJobBytes);
  if (!text || !is_valid_utf8(*text)) return out;
  auto job = parse_json_strict(*text);
  if (!job || !job->is_object()) return out;
  if (auto id = job->find("job_id"); id != job->end() && id->is_string() && is_safe_path_component(id->get<std::string>()))
    out.id = id->get<std::string>();
  if (auto product = job->find("product"); product != job->end() && product->is_object())
    if (auto sku = product->find("sku"); sku != product->end() && sku->is_string()) out.sku = sku->get<std::string>();
  if (auto pid = job->find("target_pid");
      pid != job->end() && pid->is_number_integer() &&
      (!pid->is_number_unsigned() || pid->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)))
    out.target_pid = pid->get<std::int64_t>();
  if (auto queued = job->find("queued"); queued != job->end()) out.queued = read_boot_stamp(*queued);
  if (auto file = job->find("file"); file != job->end() && file->is_string()) out.file = file->get<std::string>();
  return out;
}

const char* host_name(bool sketchup) { return sketchup ? "SketchUp" : "3ds Max"; }

// Whether a host has written the job's result (in either done folder): a
// bridge removes its job just after the result, so a job may outlive it.
bool result_written(const std::string& job_id) {
  if (!is_safe_path_component(job_id)) return false;
  const fs::path root = data_root();
  for (const auto& done : {DataFolder::open(root, {"queue", "done"}), DataFolder::open(root, {"queue", "sketchup", "done"})})
    if (done && done->kind(job_id + ".json") == DataFolder::Kind::regular) return true;
  return false;
}

// A job the cleaning took away is answered as such by `job_status`: a
// result of status "dropped" in the host's done folder, saying why, written
// as a host writes its results (whole, under a temporary name).
OJson write_dropped_result(bool sketchup, const JobLook& job, std::string_view code, const std::string& why) {
  OJson result{{"job_id", *job.id},
               {"status", "dropped"},
               {"sku", job.sku ? OJson(*job.sku) : OJson(nullptr)},
               {"error_code", code},
               {"error", why},
               {"dropped", to_ordered(boot_stamp_json(boot_stamp_now()))}};
  const fs::path root = data_root();
  auto queue = sketchup ? DataFolder::open(root, {"queue", "sketchup"}) : DataFolder::open(root, {"queue"});
  std::optional<DataFolder> done;
  if (queue)
    if (auto own = queue->own_folder("done", true, root / "queue")) done = std::move(*own);
  if (!done) log_error(fmt::format("iş {}: kaldırıldığı yazılamadı (done klasörü açılamadı)", *job.id));
  else if (const int e = done->write_file(*job.id + ".json", *job.id + ".json.tmp", to_text(result), false))
    log_error(fmt::format("iş {}: kaldırıldığı yazılamadı: {}", *job.id, system_errno_text(e)));
  return result;
}

// Whether the job's note (queue/sent) shows that this boot queued it less
// than `within` ago; the note stays until the page has read the result.
bool queued_this_boot_within(const std::string& job_id, std::chrono::nanoseconds within);

// The inbox: a job that has waited longer than a day for its host goes,
// and the log and its status say so. Its wait is counted by the time since
// boot while the boot that queued it lasts (a clock set forward does not
// make a job sent a moment ago look a day old), else by the inbox's clock.
void expire_waiting_jobs(const std::optional<DataFolder>& inbox, bool sketchup) {
  if (!inbox) return;
  const FolderClock clock(*inbox);
  std::size_t read = 0;
  for (const auto& e : inbox->list()) {
    if (!is_queue_file(e)) continue;
    const JobLook job = ++read <= kMaxWaitingJobs ? look_at_job(*inbox, e.name) : JobLook{};
    if (age_of_written(clock, e.modified, job.queued) <= kQueueFileAge || !inbox->remove_file(e.name)) continue;
    // A temporary is a job whose writing never finished: no send answered it.
    if (!e.name.ends_with(".json")) continue;
    // Its host answered it and was stopped before removing it: the answer
    // stands.
    if (job.id && result_written(*job.id)) {
      log_info(fmt::format("{} işi {} yanıtlanmış ama kuyrukta kalmıştı, kaldırıldı: {}", host_name(sketchup), *job.id,
                           lossy_utf8(e.name)));
      continue;
    }
    log_error(fmt::format("{} işi {} 24 saatten uzun süre alınmadı, kuyruktan kaldırıldı: {}", host_name(sketchup),
                          job.id.value_or("?"), lossy_utf8(e.name)));
    if (job.id)
      write_dropped_result(sketchup, job, "expired",
                           fmt::format("{} bu işi 24 saat içinde almadı; iş kuyruktan kaldırıldı. Ürünü yeniden "
                                       "gönderin.",
                                       host_name(sketchup)));
  }
}

// The results: a day after they were written (by the done folder's clock,
// the one that stamped them), unless the job's note shows that this boot
// queued it less than a day ago and the page has not read it yet.
void remove_old_results(const std::optional<DataFolder>& done) {
  if (!done) return;
  const FolderClock clock(*done);
  for (const auto& e : done->list()) {
    if (!is_queue_file(e) || clock.age(e.modified) <= kQueueFileAge) continue;
    if (e.name.ends_with(".json") && queued_this_boot_within(e.name.substr(0, e.name.size() - 5), kQueueFileAge))
      continue;
    done->remove_file(e.name);
  }
}

// Deletes the jobs a previous run left in `processing` and gives their
// names. A job may still be merging in a host that outlived that run: it
// stays while it was queued less than the result wait ago, or while a host
// of its kind (the one it names, or any) has written a heartbeat within the
// result wait (a host writes none while it merges). A job taken away says
// so in its status.
std::vector<std::string> take_processing(const std::optional<DataFolder>& dir, bool sketchup) {
  std::vector<std::string> names;
  if (!dir) return names;
  const FolderClock clock(*dir);
  const HostKind& kind = sketchup ? sketchup_host_kind() : max_host_kind();
  std::size_t read = 0;
  for (const auto& e : dir->list()) {
    if (!is_queue_file(e)) continue;
    const JobLook job = ++read <= kMaxWaitingJobs ? look_at_job(*dir, e.name) : JobLook{};
    if (age_of_written(clock, e.modified, job.queued) < kResultWait) continue;
    if (host_beat_within(kind, job.target_pid, kResultWait)) continue;
    if (is_valid_utf8(e.name)) names.push_back(e.name);
    // A job whose result is written was finished; only the host's removing
    // it was not.
    if (dir->remove_file(e.name) && job.id && e.name.ends_with(".json") && !result_written(*job.id))
      write_dropped_result(sketchup, job, "unfinished",
                           fmt::format("{} bu işi bitirmeden kapandı; iş kuyruktan kaldırıldı. Sonucu bilinmiyor — "
                                       "sahneyi kontrol edin.",
                                       host_name(sketchup)));
  }
  return names;
}

// One host's queue below the data root (`queue`, or `queue/sketchup`) with
// its three folders; a folder that is a link is not entered.
std::vector<std::string> recover(bool sketchup) {
  const fs::path root = data_root();
  auto open = [&](std::string_view sub) {
    return sketchup ? DataFolder::open(root, {"queue", "sketchup", sub}) : DataFolder::open(root, {"queue", sub});
  };
  expire_waiting_jobs(open("inbox"), sketchup);
  remove_old_results(open("done"));
  return take_processing(open("processing"), sketchup);
}

}  // namespace

std::vector<std::string> recover_job_queue() {
  auto names = recover(false);
  settle_unfinished_models();
  if (!names.empty()) log_error(fmt::format("yarım kalan işler tespit edildi: {}", debug_list(names)));
  return names;
}

std::vector<std::string> recover_sketchup_queue() {
  auto names = recover(true);
  if (!names.empty()) log_error(fmt::format("yarım kalan SketchUp işleri tespit edildi: {}", debug_list(names)));
  return names;
}

// ---- job files ----

std::string random_job_id() {
  thread_local std::mt19937 gen = [] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937(seq);
  }();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 6; ++i) id += kHex[(gen() >> 28) & 0xf];
  return id;
}

std::string job_file_stamp(UtcTime t) {
  static std::atomic<std::uint32_t> counter{0};
  std::uint32_t n = counter.fetch_add(1, std::memory_order_relaxed) % 10000;
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count();
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::system_clock::time_point(secs));
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H-%M-%S", &tm);
  return fmt::format("{}.{:03}-{:04}", base, ms, n);
}

namespace {

Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json pid_or_null(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

Json job_product_json(const JobProduct& p, const std::string& brand) {
  Json o = Json::object();
  o["brand"] = brand;
  o["name"] = p.name;
  o["sku"] = p.sku;
  o["variant_id"] = text_or_null(p.variant_id);
  o["variant_name"] = text_or_null(p.variant_name);
  o["version"] = p.version;
  o["width_cm"] = std::isfinite(p.w_cm) ? Json(p.w_cm) : Json(nullptr);
  return o;
}

// The pretty printer of the job files: two blanks per level, characters
// beyond ASCII as they are, no newline after the closing brace.
std::string job_text(const Json& job) { return job.dump(2, ' ', false, Json::error_handler_t::replace); }


// The job as written: with the boot stamp of its queueing, by which the
// start-up cleaning ages it (the bridges pass over keys they do not know).
Result<std::string> write_job(const fs::path& inbox, Json job, const std::string& job_id, UtcTime at) {
  job["queued"] = boot_stamp_json(boot_stamp_now());
  std::error_code ec;
  fs::create_directories(inbox, ec);
  if (ec) return fail(system_error_text(ec));
  std::string stamp = job_file_stamp(at);
  fs::path final_path = inbox / fmt::format("{}_{}.json", stamp, job_id);
  fs::path tmp_path = inbox / fmt::format("{}_{}.tmp", stamp, job_id);
  if (auto written = write_file_via(tmp_path, final_path, job_text(job), false); !written) return fail(written.error());
  return job_id;
}

}  // namespace

Json max_job_json(const MaxJobSpec& spec, const std::string& job_id, UtcTime at) {
  Json options = Json::object();
  options["auto_scale"] = false;
  options["layer"] = spec.product.variant_id
                         ? fmt::format("TarnLibrary_{}_{}", spec.brand, spec.product.variant_id->substr(0, 8))
                         : fmt::format("TarnLibrary_{}", spec.brand);
  options["place_at"] = spec.placement.value_or("origin");
  options["resolve_material_conflicts"] = true;
  options["select_after_merge"] = true;

  Json product = job_product_json(spec.product, spec.brand);
  product["renderer"] = spec.renderer;
  product["units"] = spec.units;

  Json job = Json::object();
  job["action"] = "merge";
  job["app_version"] = std::string(kAppVersion);
  job["batch_id"] = text_or_null(spec.batch_id);
  job["created_at"] = rfc3339_local(at);
  job["file"] = spec.model.string();
  job["job_id"] = job_id;
  job["options"] = std::move(options);
  job["product"] = std::move(product);
  job["target_pid"] = pid_or_null(spec.pid);
  job["textures"] = spec.textures ? Json(spec.textures->string()) : Json(nullptr);
  return job;
}

Json sketchup_job_json(const SketchUpJobSpec& spec, const std::string& job_id, UtcTime at) {
  Json options = Json::object();
  options["auto_scale"] = false;
  options["layer"] = fmt::format("TarnLibrary_{}", spec.brand);
  options["place_at"] = spec.placement;
  options["resolve_material_conflicts"] = true;
  options["select_after_merge"] = true;

  Json job = Json::object();
  job["action"] = "import";
  job["app_version"] = std::string(kAppVersion);
  job["batch_id"] = text_or_null(spec.batch_id);
  job["created_at"] = rfc3339_local(at);
  job["file"] = spec.model.string();
  job["host"] = "sketchup";
  job["job_id"] = job_id;
  job["options"] = std::move(options);
  job["product"] = job_product_json(spec.product, spec.brand);
  job["target_pid"] = pid_or_null(spec.pid);
  return job;
}

Result<std::string> write_max_job(const MaxJobSpec& spec) {
  std::string id = random_job_id();
  UtcTime at = utc_now();
  auto written = write_job(queue_inbox_dir(), max_job_json(spec, id, at), id, at);
  if (!written) return written;
  log_info(fmt::format("iş yazıldı: {} · {}", id, spec.product.sku));
  return id;
}

Result<std::string> write_sketchup_job(const SketchUpJobSpec& spec) {
  std::string id = random_job_id();
  UtcTime at = utc_now();
  auto written = write_job(sketchup_queue_dir("inbox"), sketchup_job_json(spec, id, at), id, at);
  if (!written) return written;
  log_info(fmt::format("SketchUp işi yazıldı: {} · {}", id, spec.product.sku));
  return id;
}

// ---- registry ----

void register_job(AppState& state, const std::string& job_id, const std::string& sku) {
  state.jobs.with([&](std::map<std::string, JobEntry>& jobs) {
    if (jobs.size() >= 201) std::erase_if(jobs, [](const auto& e) { return e.second.reported; });
    jobs[job_id] = JobEntry{sku, false};
  });
}

MarkOutcome mark_job_reported(AppState& state, const std::string& job_id, const std::optional<std::string>& result_sku) {
  MarkOutcome out = state.jobs.with([&](std::map<std::string, JobEntry>& jobs) {
    auto it = jobs.find(job_id);
    if (it != jobs.end()) {
      bool was = it->second.reported;
      it->second.reported = true;
      return MarkOutcome{was, it->second.sku};
    }
    jobs.emplace(job_id, JobEntry{result_sku.value_or(""), true});
    return MarkOutcome{false, result_sku};
  });
  if (out.sku && out.sku->empty()) out.sku.reset();
  return out;
}

// ---- models handed to a host ----

namespace {

constexpr std::size_t kMaxSentNoteBytes = 16 * 1024;
// A note is of no use once its job's result is gone (the start-up cleaning
// deletes results after 24 hours). Aged as the jobs are: by its boot stamp
// (the member "noted") while that boot lasts, else by the folder's clock.
constexpr auto kSentNoteAge = kQueueFileAge;
constexpr std::string_view kNotedKey = "noted";

// The note without its stamp: what names the file.
OJson note_identity(OJson note) {
  if (note.is_object()) note.erase(std::string(kNotedKey));
  return note;
}

std::optional<BootStamp> note_stamp(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto note = parse_json_strict(*text);
  if (!note || !note->is_object() || !note->contains(kNotedKey)) return std::nullopt;
  return read_boot_stamp((*note)[std::string(kNotedKey)]);
}

// What identifies one file: a file downloaded anew under the same name is
// another file.
OJson file_identity(const struct ::stat& st) {
  OJson out{{"dev", static_cast<std::uint64_t>(st.st_dev)},
            {"ino", static_cast<std::uint64_t>(st.st_ino)},
            {"size", static_cast<std::int64_t>(st.st_size)}};
  // In nanoseconds, as notes already written have it, where that fits (a
  // file dated after 2262 or before 1678 has no such count).
  const FileTime modified = file_time_of(st.st_mtim);
  if (const auto ns = nanoseconds_since_epoch(modified)) {
    out["mtime_ns"] = *ns;
  } else {
    out["mtime_s"] = modified.seconds;
    out["mtime_nsec"] = modified.nanoseconds;
  }
  return out;
}

std::optional<DataFolder> sent_notes(bool create) {
  const fs::path root = data_root();
  auto queue = DataFolder::open(root, {"queue"});
  if (!queue) return std::nullopt;
  auto sent = queue->own_folder("sent", create, root / "queue");
  if (!sent) return std::nullopt;
  return std::move(*sent);
}

bool queued_this_boot_within(const std::string& job_id, std::chrono::nanoseconds within) {
  if (!is_safe_path_component(job_id)) return false;
  auto sent = sent_notes(false);
  if (!sent) return false;
  const auto stamp = note_stamp(sent->read(job_id + ".json", kMaxSentNoteBytes));
  if (!stamp) return false;
  const auto age = age_in_this_boot(*stamp);
  return age && *age < within;
}

}  // namespace

void remember_sent_model(const std::string& job_id, const fs::path& model) {
  struct ::stat st {};
  const std::string file = model.string();
  if (!is_safe_path_component(job_id) || !is_valid_utf8(file) || ::lstat(model.c_str(), &st) != 0) return;
  auto sent = sent_notes(true);
  if (!sent) {
    log_error(fmt::format("iş {}: gönderilen modelin kaydı yazılamadı (queue/sent açılamadı)", job_id));
    return;
  }
  const FolderClock clock(*sent);
  for (const auto& e : sent->list()) {
    if (!is_queue_file(e) || clock.age(e.modified) <= kSentNoteAge) continue;
    if (age_of_written(clock, e.modified, note_stamp(sent->read(e.name, kMaxSentNoteBytes))) > kSentNoteAge)
      sent->remove_file(e.name);
  }
  OJson note = file_identity(st);
  note["file"] = file;
  note[std::string(kNotedKey)] = to_ordered(boot_stamp_json(boot_stamp_now()));
  if (const int e = sent->write_file(job_id + ".json", job_id + ".tmp", to_text(note), false))
    log_error(fmt::format("iş {}: gönderilen modelin kaydı yazılamadı: {}", job_id, system_errno_text(e)));
}

namespace {

// A claimed note: its job's host could not read the model, and the model is
// being dealt with. A run stopped meanwhile leaves it for the next start.
constexpr std::string_view kClaimSuffix = ".settle";

std::mutex& sent_models_mutex() {
  static std::mutex m;
  return m;
}

// The turn's lock on the queue folder (created when missing, as a job's
// write creates it): another copy that holds it longer than this (stopped in
// a debugger) is passed by.
constexpr auto kLongestSentModelsTurn = std::chrono::seconds(20);

fs::path sent_models_turn_folder() {
  const fs::path queue = data_root() / "queue";
  std::error_code ec;
  fs::create_directories(queue, ec);
  return queue;
}

// Whether the file's first bytes are those of a model of its kind: a 3ds
// Max scene (".max") is a compound document, a SketchUp model (".skp")
// begins with FF FE FF. A file of another kind, or one that cannot be
// opened or read, is not shown to be unreadable.
bool header_unreadable(const fs::path& file) {
  static const std::string max_head("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  static const std::string sketchup_head("\xFF\xFE\xFF", 3);
  const std::string ext = ascii_lower(file.extension().string());
  const std::string* head = ext == ".max" ? &max_head : ext == ".skp" ? &sketchup_head : nullptr;
  if (!head) return false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::string got(head->size(), '\0');
  std::size_t have = 0;
  bool failed = false;
  while (have < got.size()) {
    const ssize_t n = ::read(fd, got.data() + have, got.size() - have);
    if (n < 0 && errno == EINTR) continue;
    failed = n < 0;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A file shorter than the mark (an empty one too) is unreadable; a read
  // that failed shows nothing.
  return !failed && (have < got.size() || got != *head);
}

// What a visit of `walk_waiting_jobs` asks of the walk.
enum class JobWalk { on, stop };

// Walks the jobs still waiting in a host's inbox or being merged (both
// hosts): each regular "*.json" file that `pass_over` does not pass over is
// read (at most kMaxJobBytes, no link followed) and, when it is UTF-8 text
// holding a JSON object, given to `visit` until a visit asks to stop. A file
// that cannot be read or parsed is passed by. Gives false when there were
// more than kMaxWaitingJobs files to read: the walk ends there unfinished.
bool walk_waiting_jobs(const std::function<bool(const std::string& name)>& pass_over,
                       const std::function<JobWalk(const std::string& name, const OJson& job)>& visit) {
  const fs::path root = data_root();
  std::size_t read = 0;
  for (const auto& folder : {DataFolder::open(root, {"queue", "inbox"}), DataFolder::open(root, {"queue", "processing"}),
                             DataFolder::open(root, {"queue", "sketchup", "inbox"}),
                             DataFolder::open(root, {"queue", "sketchup", "processing"})}) {
    if (!folder) continue;
    for (const auto& e : folder->list()) {
      if (!e.regular || !e.name.ends_with(".json") || pass_over(e.name)) continue;
      if (++read > kMaxWaitingJobs) return false;
      auto text = folder->read(e.name, kMaxJobBytes);
      if (!text || !is_valid_utf8(*text)) continue;
      auto job = parse_json_strict(*text);
      if (!job || !job->is_object()) continue;
      if (visit(e.name, *job) == JobWalk::stop) return true;
    }
  }
  return true;
}

// A job other than `job_id` that is still waiting in a host's inbox or
// being merged and names `file`: its id, or none. A job file that cannot be
// read is passed over (no host can take it either), and so is one whose
// result is there (a bridge removes the job just after its result).
std::optional<std::string> waiting_job_naming(const std::string& file, const std::string& job_id) {
  std::optional<std::string> naming;
  const bool walked = walk_waiting_jobs(
      [&](const std::string& name) { return name.ends_with("_" + job_id + ".json"); },
      [&](const std::string& name, const OJson& job) {
        const auto f = job.find("file");
        const auto id = job.find("job_id");
        if (f == job.end() || !f->is_string() || f->get<std::string>() != file) return JobWalk::on;
        const std::string other = id != job.end() && id->is_string() ? id->get<std::string>() : std::string();
        if (other == job_id || result_written(other)) return JobWalk::on;
        naming = other.empty() ? name : other;
        return JobWalk::stop;
      });
  if (!walked) return std::string("?");
  return naming;
}

// Deals with the claimed note `claim` of the job `job_id` (its host could
// not read the model): deletes the model when it is still the file the job
// named, a file of the cache's own, does not read as a model of its kind
// and no other waiting job names it; then removes the claim. Gives whether
// the model was deleted.
bool settle_claim(const DataFolder& sent, const std::string& claim, const std::string& job_id,
                  const std::function<void()>& before_delete) {
  std::optional<OJson> note;
  if (auto text = sent.read(claim, kMaxSentNoteBytes))
    if (auto parsed = parse_json_strict(*text)) note = std::move(*parsed);
  bool deleted = false;
  if (note && note->is_object() && note->contains("file") && (*note)["file"].is_string()) {
    const fs::path file = (*note)["file"].get<std::string>();
    const SentModelsTurn turn;
    struct ::stat st {};
    OJson now = ::lstat(file.c_str(), &st) == 0 ? file_identity(st) : OJson();
    now["file"] = file.string();
    if (now != note_identity(*note)) {
      log_info(fmt::format("iş {}: host modeli okuyamadı; {} o zamandan beri değişmiş ya da silinmiş, dokunulmadı",
                           job_id, file.string()));
    } else if (!header_unreadable(file)) {
      log_info(fmt::format("iş {}: host modeli okuyamadığını bildirdi, ama {} bir model dosyası gibi başlıyor "
                           "(daha yeni bir sürümle kaydedilmiş olabilir); silinmedi",
                           job_id, file.string()));
    } else if (auto other = waiting_job_naming(file.string(), job_id)) {
      log_info(fmt::format("iş {}: host modeli okuyamadı; {} bekleyen iş {} tarafından kullanılıyor, şimdilik silinmedi",
                           job_id, file.string(), *other));
    } else {
      if (before_delete) before_delete();
      auto gone = delete_cache_file(cache_file_set(), file);
      if (!gone || !*gone) {
        log_info(fmt::format("iş {}: host modeli okuyamadı; {} önbelleğin dosyası değil ya da indiriliyor, silinmedi",
                             job_id, file.string()));
      } else {
        deleted = true;
        prune_cache_files();
        log_info(fmt::format("iş {}: host modeli okuyamadı; önbellekteki {} silindi, sonraki aktarımda yeniden indirilecek",
                             job_id, file.string()));
        // Other jobs that named those bytes have nothing left to settle:
        // their results must not take the file downloaded in its place.
        for (const auto& e : sent.list()) {
          if (!e.regular || !e.name.ends_with(".json")) continue;
          auto other = sent.read(e.name, kMaxSentNoteBytes);
          if (!other) continue;
          if (auto parsed = parse_json_strict(*other); parsed && note_identity(*parsed) == note_identity(*note))
            sent.remove_file(e.name);
        }
      }
    }
  }
  sent.remove_file(claim);
  return deleted;
}

}  // namespace

bool settle_sent_model(const std::string& job_id, const OJson& result, const std::function<void()>& before_delete) {
  if (!is_safe_path_component(job_id)) return false;
  auto sent = sent_notes(false);
  if (!sent) return false;
  const std::string name = job_id + ".json";
  const bool unreadable = result.is_object() && result.value("error_code", OJson()) == "file_corrupt";
  if (!unreadable) {
    sent->remove_file(name);
    return false;
  }
  // Taken by renaming it to a claim: overlapping readings of one result act
  // once, and a run stopped before the claim is dealt with leaves it for the
  // next start (`settle_unfinished_models`).
  const std::string claim = job_id + std::string(kClaimSuffix);
  if (sent->kind(name) != DataFolder::Kind::regular || sent->rename(name, claim) != 0) return false;
  return settle_claim(*sent, claim, job_id, before_delete);
}

void settle_unfinished_models() {
  auto sent = sent_notes(false);
  if (!sent) return;
  for (const auto& e : sent->list()) {
    if (!e.regular || !e.name.ends_with(kClaimSuffix)) continue;
    const std::string job_id = e.name.substr(0, e.name.size() - kClaimSuffix.size());
    log_info(fmt::format("iş {}: önceki oturumda yarım kalan model silme işi tamamlanıyor", job_id));
    settle_claim(*sent, e.name, job_id, {});
  }
}

namespace {
// How many turns this thread holds (nested ones take nothing more).
thread_local int sent_models_turns_held = 0;
}  // namespace

SentModelsTurn::SentModelsTurn() {
  if (sent_models_turns_held++ > 0) return;
  lock_ = std::unique_lock(sent_models_mutex());
  folder_.emplace(sent_models_turn_folder(), kLongestSentModelsTurn,
                  "gönderilen modellerin sırası başka bir kopyada kaldı; model sırasız gönderiliyor ya da siliniyor",
                  FolderTurn::Link::refused);
}

SentModelsTurn::~SentModelsTurn() { --sent_models_turns_held; }

HeldCacheFiles files_named_by_waiting_jobs() {
  HeldCacheFiles held;
  const bool walked = walk_waiting_jobs([](const std::string&) { return false; }, [&](const std::string&, const OJson& job) {
    if (const auto id = job.find("job_id"); id != job.end() && id->is_string() && result_written(id->get<std::string>()))
      return JobWalk::on;
    if (const auto f = job.find("file"); f != job.end() && f->is_string())
      held.files.insert(fs::path(f->get<std::string>()).lexically_normal().string());
    if (const auto t = job.find("textures"); t != job.end() && t->is_string()) {
      std::string dir = fs::path(t->get<std::string>()).lexically_normal().string();
      while (dir.size() > 1 && dir.ends_with('/')) dir.pop_back();
      if (!dir.empty() && dir != "/") held.folders.push_back(std::move(dir));
    }
    return JobWalk::on;
  });
  if (!walked) held.all = true;
  return held;
}

SentModelsTurn sent_models_turn() { return SentModelsTurn(); }

// ---- results ----

namespace {

// A result file of a `done` folder: a regular file of at most
// kMaxResultBytes, read without blocking; anything else is not there yet.
std::optional<OJson> read_result_file(const std::optional<DataFolder>& done, const std::string& name) {
  if (!done) return std::nullopt;
  auto text = done->read(name, kMaxResultBytes);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto parsed = parse_json_strict(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> text_member(const OJson& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Sends the recorded usage events in the background once a fresh session
// is at hand; the reply does not wait. Without a backend configuration
// nothing is sent (checked first, so an unconfigured run never tries a
// refresh); a failed refresh only skips the sending.
void start_event_flush(CallContext& ctx) {
  if (!ctx.state.backend) return;
  auto session = ensure_fresh_session(ctx.state, false);
  if (!session) return;
  // Recorded events wait like every queued change for a pending legal step.
  if (auto legal = require_current_legal(ctx.state, *ctx.state.backend, *session); !legal) return;
  ctx.runtime.spawn([config = *ctx.state.backend, token = session->access_token] {
    if (auto sent = flush_pending_events(config, token); !sent)
      log_error(fmt::format("olay gönderimi ertelendi: {}", sent.error()));
  });
}

}  // namespace

namespace {

// The name of the job `job_id` in `folder` ("{stamp}_{id}.json"), if it is there.
std::optional<std::string> job_file_in(const std::optional<DataFolder>& folder, const std::string& job_id) {
  if (!folder) return std::nullopt;
  const std::string suffix = "_" + job_id + ".json";
  for (const auto& e : folder->list())
    if (e.regular && e.name.ends_with(suffix)) return e.name;
  return std::nullopt;
}

// Whether the model a job names is known to be gone (not merely unreadable
// to us).
bool model_gone(const std::string& file) {
  struct ::stat st {};
  if (::lstat(file.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace

OJson pending_job_status(const std::string& job_id) {
  OJson pending{{"status", "pending"}};
  if (!is_safe_path_component(job_id)) return pending;
  const fs::path root = data_root();
  for (const bool sketchup : {false, true}) {
    auto inbox = sketchup ? DataFolder::open(root, {"queue", "sketchup", "inbox"}) : DataFolder::open(root, {"queue", "inbox"});
    const auto name = job_file_in(inbox, job_id);
    if (!name) continue;
    const JobLook job = look_at_job(*inbox, *name);
    if (job.id != job_id || !job.file || !model_gone(*job.file)) {
      pending["taken"] = false;
      return pending;
    }
    // Taken out of the inbox only while the host has not taken it: a host
    // that took it meanwhile answers it itself.
    if (inbox->remove_file(*name)) {
      log_error(fmt::format("{} işi {}: gönderilen model dosyası artık yok ({}); iş yapılamaz, kuyruktan kaldırıldı: {}",
                            host_name(sketchup), job_id, *job.file, lossy_utf8(*name)));
      return write_dropped_result(
          sketchup, job, "file_missing",
          fmt::format("{} işi almadan önce gönderilen model dosyası silinmiş ({}); iş kuyruktan kaldırıldı. Ürünü yeniden "
                      "aktarın, model yeniden indirilir.",
                      host_name(sketchup), *job.file));
    }
  }
  for (const bool sketchup : {false, true}) {
    auto processing = sketchup ? DataFolder::open(root, {"queue", "sketchup", "processing"})
                               : DataFolder::open(root, {"queue", "processing"});
    if (job_file_in(processing, job_id)) {
      pending["taken"] = true;
      return pending;
    }
  }
  return pending;
}

std::optional<OJson> read_job_result(const std::string& job_id) {
  if (!is_safe_path_component(job_id)) return std::nullopt;
  const std::string name = job_id + ".json";
  const fs::path root = data_root();
  if (auto r = read_result_file(DataFolder::open(root, {"queue", "done"}), name)) return r;
  return read_result_file(DataFolder::open(root, {"queue", "sketchup", "done"}), name);
}

namespace {

// The page has stopped waiting for the job: a job still waiting in its
// host's inbox is taken out of it, so that no host started later merges a
// transfer the user was told had failed, and a result of status "dropped"
// (error_code "not_taken") says so. The deletion is the one step that
// decides: a host takes a job by moving it out of the inbox, so when the
// host took it meanwhile the deletion finds nothing and the job stays the
// host's, answered by its own result.
void withdraw_waiting_job(const std::string& job_id) {
  if (result_written(job_id)) return;
  const fs::path root = data_root();
  for (const bool sketchup : {false, true}) {
    auto inbox = sketchup ? DataFolder::open(root, {"queue", "sketchup", "inbox"}) : DataFolder::open(root, {"queue", "inbox"});
    const auto name = job_file_in(inbox, job_id);
    if (!name) continue;
    JobLook job = look_at_job(*inbox, *name);
    if (!inbox->remove_file(*name)) return;
    job.id = job_id;
    log_error(fmt::format("{} işi {} beklenen sürede alınmadı, kuyruktan kaldırıldı: {}", host_name(sketchup), job_id,
                          lossy_utf8(*name)));
    write_dropped_result(sketchup, job, "not_taken",
                         fmt::format("zaman aşımı — {} işi beklenen sürede almadı; iş kuyruktan kaldırıldı, "
                                     "aktarılmayacak. Ürünü yeniden gönderin.",
                                     host_name(sketchup)));
    return;
  }
}

}  // namespace

void register_queue_commands(Dispatcher& d) {
  static const auto job_status = [](CallContext& ctx, const Args& args) -> CommandResult {
    std::string job_id = args.text("jobId");
    // A job id names a file in the done folders: only one safe component.
    if (!is_safe_path_component(job_id)) return fail("İş kimliği geçersiz");
    auto result = read_job_result(job_id);
    if (!result) {
      // Still waiting: whether its host has taken it, or why it never will.
      OJson waiting = pending_job_status(job_id);
      if (text_member(waiting, "status") == "pending") return waiting;
      result = std::move(waiting);
    }
    // A model the host could not read has left the cache: the reply says so,
    // for the page's mark of what is cached.
    if (settle_sent_model(job_id, *result) && result->is_object()) (*result)["model_removed"] = true;

    auto marked = mark_job_reported(ctx.state, job_id, text_member(*result, "sku"));
    if (marked.already_reported) return std::move(*result);
    // A job taken away before a host took it (by the start-up cleaning, or
    // when the page gave up waiting) reached no host: no transfer outcome
    // to record.
    if (text_member(*result, "status") == "dropped") return std::move(*result);
    if (!marked.sku) {
      log_error(fmt::format("iş {} sonucu ürüne bağlanamadı (SKU yok) — merge olayı yazılmadı", job_id));
      return std::move(*result);
    }
    auto status = text_member(*result, "status");
    std::string action = (status == "ok" || status == "partial") ? "merge_ok" : "merge_fail";
    std::optional<std::string> host_version = text_member(*result, "max_version");
    if (!host_version) {
      if (auto hv = text_member(*result, "host_version")) host_version = "SketchUp " + *hv;
    }
    append_event_record(marked.sku, action, text_member(*result, "error_code"), host_version);
    start_event_flush(ctx);
    return std::move(*result);
  };
  d.attach("job_status", job_status);
  // The page gives up waiting: the job leaves the inbox unless its host has
  // taken it, and the answer is then what job_status answers (the dropped
  // result, the host's result, or "pending" with "taken" true).
  d.attach("job_withdraw", [](CallContext& ctx, const Args& args) -> CommandResult {
    if (const std::string job_id = args.text("jobId"); is_safe_path_component(job_id)) withdraw_waiting_job(job_id);
    return job_status(ctx, args);
  });
}

JobProduct job_product(const Product& product, const ProductVariant* variant, std::string version) {
  JobProduct out;
  out.sku = product.sku;
  out.name = product.name;
  out.w_cm = product.w_cm;
  if (variant) {
    out.variant_id = variant->id;
    out.variant_name = variant->name;
  }
  out.version = std::move(version);
  return out;
}

}  // namespace tarn
