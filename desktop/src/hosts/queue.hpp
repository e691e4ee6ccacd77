#pragma once
// The file queues through which transfer jobs reach the host bridges: the
// folders, the job files, the registry of written jobs and the job results.
#include "cache/cache.hpp"
#include "core/paths.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/local_time.hpp"
#include "core/timefmt.hpp"
#include "core/safe_name.hpp"
#include "core/data_files.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn {

// How long the page waits for a job's result; a job in `processing` younger
// than this may still be merging in a host.
inline constexpr std::chrono::seconds kResultWait{180};
// The largest result file read (results are a few hundred bytes).
inline constexpr std::size_t kMaxResultBytes = 64 * 1024;

// Start-up cleaning: deletes job files older than 24 hours from inbox and
// done, deletes the jobs in processing older than the result wait and gives
// their names (ERROR lines are logged as the queues require). Only regular
// files named like jobs are deleted; no link is followed.
std::vector<std::string> recover_job_queue();
std::vector<std::string> recover_sketchup_queue();

// Job ids, SKUs and brand slugs are checked with `is_safe_path_component`
// (safe_name.hpp) before they are joined to a folder.

// ---- job files ----

// Six lower-case hexadecimal digits, each from the top four bits of a fresh
// 32-bit value of a generator seeded from the operating system.
std::string random_job_id();
// "%Y-%m-%dT%H-%M-%S.mmm-NNNN" of the UTC instant, NNNN a process-wide counter
// modulo 10000. Every call advances the counter.
std::string job_file_stamp(UtcTime t);

// What a job says of its product.
struct JobProduct {
  std::string sku;
  std::string name;
  double w_cm = 0;  // written as null when not finite
  std::optional<std::string> variant_id;
  std::optional<std::string> variant_name;
  // The version of the model file that is sent (not necessarily the
  // product's current version: an older cached file states its own).
  std::string version;
};

struct Product;
struct ProductVariant;
// The product part of a job: the product, the chosen variant (or none) and
// the version of the file that is sent.
JobProduct job_product(const Product& product, const ProductVariant* variant, std::string version);

struct MaxJobSpec {
  JobProduct product;
  std::string brand;
  std::string renderer;
  std::string units;
  std::filesystem::path model;
  std::optional<std::filesystem::path> textures;
  std::optional<std::int64_t> pid;
  std::optional<std::string> batch_id;
  std::optional<std::string> placement;  // "origin" when none
};

struct SketchUpJobSpec {
  JobProduct product;
  std::string brand;
  std::filesystem::path model;
  std::optional<std::int64_t> pid;
  std::optional<std::string> batch_id;
  std::string placement;
};

// The job objects exactly as written (every object's keys in ascending byte
// order). Exposed for tests.
Json max_job_json(const MaxJobSpec& spec, const std::string& job_id, UtcTime at);
Json sketchup_job_json(const SketchUpJobSpec& spec, const std::string& job_id, UtcTime at);

// Write the job into the host's inbox ("{stamp}_{id}.tmp", renamed to
// "{stamp}_{id}.json") and log it. Give the job id, or the operating
// system's error text.
Result<std::string> write_max_job(const MaxJobSpec& spec);
Result<std::string> write_sketchup_job(const SketchUpJobSpec& spec);

// ---- the registry of written jobs ----

void register_job(AppState& state, const std::string& job_id, const std::string& sku);
struct MarkOutcome {
  bool already_reported = false;
  std::optional<std::string> sku;  // the SKU to record; none when empty
};
MarkOutcome mark_job_reported(AppState& state, const std::string& job_id, const std::optional<std::string>& result_sku);

// ---- models handed to a host ----

// A host that could not read the model a job named (result `error_code`
// "file_corrupt") would be handed the same bytes again at every later send,
// since the cached file stands: that file leaves the cache instead, at the
// first reading of the result, and the next send downloads it anew. What
// each job named is kept in `queue/sent/<job id>.json` (the file's path and
// its identity then), so that a result first read after a restart (the
// batch window reads its jobs' results again) still finds it.
//
// Only what the host has shown to be unreadable goes: a file whose first
// bytes are those of a model of its kind stays (a newer version of the host
// may have saved it, and a bridge older than this rule reports any failed
// merge as "file_corrupt"), and so does a file that another job still
// waiting in a host's inbox or being merged names (its own result decides).

// Notes that the job `job_id` names `model` (its identity read now). A
// failure to note it is logged; the job stands.
void remember_sent_model(const std::string& job_id, const std::filesystem::path& model);
// Given the job's result, once it is there: takes the job's note (one
// reading only) and, when the host could not read the model, deletes the
// file under the rule above if it is still the one the job named and a file
// of the cache's own (`delete_cache_file`). Gives whether it was deleted;
// `job_status` then adds `"model_removed": true` to the result it answers.
// The note is taken by renaming it to `<job id>.settle` and removed only
// once the file is dealt with; `before_delete` runs just before the
// deletion (a test's stand-in for a stop there).
bool settle_sent_model(const std::string& job_id, const OJson& result,
                       const std::function<void()>& before_delete = {});
// At start, before any command: deals with the notes a stopped run had
// taken and not finished (`recover_job_queue` calls it).
void settle_unfinished_models();
// Writing a job that names a cached model and the deletion of a model take
// turns, in this copy and with the other copies on the data folder (a lock
// on the queue folder): a send checks that its model stands and writes its
// job under the turn, so a model is never deleted between the two; every
// clean-up of the cache holds it while it deletes (`cache_file_set`). A
// thread that already holds the turn takes it again at no cost.
class SentModelsTurn {
 public:
  SentModelsTurn();
  ~SentModelsTurn();
  SentModelsTurn(const SentModelsTurn&) = delete;
  SentModelsTurn& operator=(const SentModelsTurn&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
  std::optional<FolderTurn> folder_;
};
SentModelsTurn sent_models_turn();

// The files named by the jobs still waiting in the inboxes of both hosts or
// being merged there (`file`, and the 3ds Max `textures` folder), of jobs
// whose result is not written yet. A job file that cannot be read is passed
// over (no host can take it either); with more jobs than can be read, every
// file counts as held. Read under the turn above, it stays true until the
// turn ends.
HeldCacheFiles files_named_by_waiting_jobs();

// ---- results ----

// The parsed result of the job from queue/done or queue/sketchup/done, or
// none while no complete result can be read.
std::optional<OJson> read_job_result(const std::string& job_id);

// What `job_status` answers while no result is there: {"status": "pending"},
// with "taken" false while the job waits in its host's inbox (the host has
// not taken it yet) and true once the host has moved it to processing.
// A job still in an inbox whose model file is gone (deleted outside the
// program) can no longer succeed: it is taken out of the inbox, the log
// says so, and a result of status "dropped" (error_code "file_missing")
// says so in Turkish; that result is then the answer.
OJson pending_job_status(const std::string& job_id);

class Dispatcher;
// job_status, and job_withdraw (the page gives up waiting: a job its host
// has not taken leaves the inbox, so none takes it later).
void register_queue_commands(Dispatcher& dispatcher);

}  // namespace tarn
