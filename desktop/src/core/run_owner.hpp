#pragma once
// Which run of the program a piece of work in the data folder belongs to, so
// that a start removes only what runs that have ended left behind, whatever
// the locks say (a lock may fail for one copy and not for another, or not
// work at all on the folder's file system).
//
// A run is a process id together with the process's start, counted in clock
// ticks since the boot (a later process under a reused id starts later), on
// one computer and in one boot of it. Written "<pid>-<start>-<computer><boot>",
// the last two as 8 hexadecimal digits each: "4242-1234567-0123abcd89abcdef".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

struct RunOwner {
  long pid = 0;
  unsigned long long start = 0;
  std::string computer;  // 8 lower-case hexadecimal digits
  std::string boot;      // 8 lower-case hexadecimal digits
  bool operator==(const RunOwner&) const = default;
};

// This process.
const RunOwner& this_run();
// The process `pid` of this computer as it runs now; none when there is no
// such process or its start cannot be read.
std::optional<RunOwner> running_process(long pid);

std::string run_owner_text(const RunOwner& owner);
// The written form and nothing else (surrounding blanks not included).
std::optional<RunOwner> parse_run_owner(std::string_view text);

// `unknown`: a run of another computer (a data folder shared over the
// network), which nothing here can see; its work is left to that computer's
// next start.
enum class RunState { running, ended, unknown };
RunState run_state(const RunOwner& owner);

// What a process id alone says, as temporaries of earlier versions of the
// program carry no more: ended when no process of that id runs on this
// computer, or when it began after `written` (the file's last change) and so
// cannot have written it. A process that cannot be ruled out counts as
// running.
RunState process_state(long pid, std::filesystem::file_time_type written);

}  // namespace tarn
