/*
 * Clears leftovers of earlier runs from two sets of queue folders under the data root, one of them
 * for SketchUp. Each public recovery function passes its own three folders to one shared routine,
 * which drops old files from inbox and done and then goes through processing. Names are gathered
 * in the same pass that deletes the files, so the returned list is what tells the caller which
 * work was cut short.
 */
#include "queue.hpp"

#include "lib/json.hpp"
#include "paths.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

namespace tarn {

namespace fs = std::filesystem;

fs::path queue_inbox_dir() { return data_root() / "queue" / "inbox"; }
fs::path queue_done_dir() { return data_root() / "queue" / "done"; }
fs::path queue_processing_dir() { return data_root() / "queue" / "processing"; }
fs::path sketchup_queue_dir(std::string_view sub) { return data_root() / "queue" / "sketchup" / std::string(sub); }

namespace {

// Deletes, as files, the entries last modified before the cut-off.
void delete_older_than(const fs::path& dir, fs::file_time_type cutoff) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A folder that cannot be opened, such as one not created yet, has nothing to delete and is no
  // error.
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code e2;
    auto t = entry.last_write_time(e2);
    // An entry whose time cannot be read is kept, as is one exactly at the cut-off.
    if (e2 || t >= cutoff) continue;
    if (entry.is_regular_file(e2) || entry.is_symlink(e2)) fs::remove(entry.path(), e2);
  }
}

std::vector<std::string> take_processing(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return names;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    // A name that is not UTF-8 is left out of the list, but its file is still deleted.
    if (is_valid_utf8(name)) names.push_back(name);
    std::error_code e2;
    if (!entry.is_directory(e2)) fs::remove(entry.path(), e2);
  }
  return names;
}

std::vector<std::string> recover(const fs::path& inbox, const fs::path& done, const fs::path& processing) {
  auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24);
  delete_older_than(inbox, cutoff);
  delete_older_than(done, cutoff);
  return take_processing(processing);
}

}  // namespace

std::vector<std::string> recover_job_queue() {
  auto names = recover(queue_inbox_dir(), queue_done_dir(), queue_processing_dir());
  if (!names.empty()) log_error(fmt::format("yarım kalan işler tespit edildi: {}", debug_list(names)));
  return names;
}

std::vector<std::string> recover_sketchup_queue() {
  auto names = recover(sketchup_queue_dir("inbox"), sketchup_queue_dir("done"), sketchup_queue_dir("processing"));
  if (!names.empty()) log_error(fmt::format("yarım kalan SketchUp işleri tespit edildi: {}", debug_list(names)));
  return names;
}

}  // namespace tarn
