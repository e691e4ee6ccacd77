#pragma once
// The file queues through which transfer jobs reach the host bridges.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

std::filesystem::path queue_inbox_dir();
std::filesystem::path queue_done_dir();
std::filesystem::path queue_processing_dir();
// `sub` is "inbox", "processing" or "done".
std::filesystem::path sketchup_queue_dir(std::string_view sub);

// Start-up cleaning: deletes files older than 24 hours from inbox and done,
// deletes every entry of processing and gives the names of those unfinished
// jobs (ERROR lines are logged as the queues require).
std::vector<std::string> recover_job_queue();
std::vector<std::string> recover_sketchup_queue();

}  // namespace tarn
