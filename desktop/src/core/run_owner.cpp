#include "core/run_owner.hpp"

#include "core/data_files.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace tarn {

namespace {

// What /proc says of a process: its state letter and its start in clock
// ticks since the boot.
struct ProcessStat {
  char state = '?';
  unsigned long long start = 0;
};

template <typename Number>
std::optional<Number> decimal(std::string_view text) {
  Number value{};
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// What /proc shows under `dir` ("/proc/<pid>", "/proc/self"); ENOENT when
// there is no such process.
std::optional<ProcessStat> process_stat_at(const std::string& dir, int* error_number = nullptr) {
  auto text = read_regular_file(dir + "/stat", 4096, error_number);
  if (!text) return std::nullopt;
  // "pid (name) state ppid ...": the name may hold blanks and brackets, so
  // the fields are counted from the last ")". The state is field 3, the
  // start field 22.
  const auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(close + 1);
  ProcessStat out;
  int field = 2;
  while (!rest.empty()) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\n')) rest.remove_prefix(1);
    const auto end = rest.find_first_of(" \n");
    const std::string_view value = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (value.empty()) break;
    ++field;
    if (field == 3) out.state = value.front();
    if (field == 22) {
      auto start = decimal<unsigned long long>(value);
      if (!start) return std::nullopt;
      out.start = *start;
      return out;
    }
  }
  return std::nullopt;
}

std::optional<ProcessStat> process_stat(long pid, int* error_number = nullptr) {
  return process_stat_at(fmt::format("/proc/{}", pid), error_number);
}

// The inode of a namespace link ("/proc/self/ns/pid"): what tells one
// namespace from another on this computer.
std::optional<std::uint64_t> namespace_inode(const std::string& link, int* error_number = nullptr) {
  struct stat st;
  if (::stat(link.c_str(), &st) != 0) {
    if (error_number) *error_number = errno;
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(st.st_ino);
}

// The ids of the process of `dir` in the PID namespaces in which this /proc
// shows it, from the namespace of this /proc to the process's own ("NSpid"
// of its status, world-readable); none when the kernel does not say.
std::optional<std::vector<long>> namespace_ids(const std::string& dir) {
  auto text = read_regular_file(dir + "/status", 64 * 1024);
  if (!text) return std::nullopt;
  const auto at = text->find("\nNSpid:");
  if (at == std::string::npos) return std::nullopt;
  const auto end = text->find('\n', at + 1);
  std::string_view line = std::string_view(*text).substr(at + 7, end == std::string::npos ? end : end - at - 7);
  std::vector<long> out;
  while (!line.empty()) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    const auto stop = line.find_first_of(" \t");
    const auto id = decimal<long>(line.substr(0, stop));
    if (!line.empty() && !id) return std::nullopt;
    if (id) out.push_back(*id);
    line = stop == std::string_view::npos ? std::string_view() : line.substr(stop);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The PID namespace whose process ids this /proc shows: this process's own
// where /proc shows it under one id; none where /proc is an outer
// namespace's (a sandbox that kept the /proc of whatever started it).
const std::optional<std::uint64_t>& proc_namespace() {
  static const std::optional<std::uint64_t> ns = []() -> std::optional<std::uint64_t> {
    auto own = namespace_inode("/proc/self/ns/pid");
    if (!own) return std::nullopt;
    if (auto ids = namespace_ids("/proc/self")) return ids->size() == 1 ? own : std::nullopt;
    // A kernel that does not tell (before 4.1): /proc names this process
    // by this process's own id only in its own namespace.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self", ec);
    if (ec || self.string() != std::to_string(::getpid())) return std::nullopt;
    return own;
  }();
  return ns;
}

// Whether the process of `dir` counts time since the boot apart from this
// one (a time namespace of its own), so that its start reads otherwise here
// than where it was written.
bool other_time_namespace(const std::string& dir) {
  const auto mine = namespace_inode("/proc/self/ns/time");
  const auto theirs = namespace_inode(dir + "/ns/time");
  return mine && theirs && *mine != *theirs;
}

// The first 8 hexadecimal digits of `text`, in lower case.
std::optional<std::string> hex8(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) out += c;
    else if (c != '-') break;
    if (out.size() == 8) return out;
  }
  return std::nullopt;
}

std::string computer_id() {
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
    if (auto text = read_regular_file(file, 256))
      if (auto id = hex8(*text)) return *id;
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return fmt::format("{:08x}", static_cast<std::uint32_t>(std::hash<std::string_view>{}(host)));
}

std::string boot_id() {
  if (auto text = read_regular_file("/proc/sys/kernel/random/boot_id", 256))
    if (auto id = hex8(*text)) return *id;
  return "00000000";
}

bool is_hex8(std::string_view s) {
  return s.size() == 8 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Whether a process that /proc could not show has ended: where /proc works
// for this process, a missing entry says so; elsewhere only the kill test is
// left, which cannot tell a reused id.
bool gone(long pid, int error_number) {
  if (this_run().start != 0) return error_number == ENOENT;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool ended_state(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// When the computer started, in seconds since the epoch.
std::optional<long long> boot_time() {
  auto text = read_regular_file("/proc/stat", 1 << 20);
  if (!text) return std::nullopt;
  const auto at = text->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  const auto begin = at + 7;
  const auto end = text->find('\n', begin);
  return decimal<long long>(std::string_view(*text).substr(begin, end == std::string::npos ? end : end - begin));
}

// Runs that something other than /proc has shown to have ended.
std::mutex ended_mutex;
std::vector<RunOwner> ended_runs;

bool noted_ended(const RunOwner& owner) {
  std::lock_guard lock(ended_mutex);
  return std::find(ended_runs.begin(), ended_runs.end(), owner) != ended_runs.end();
}

// A run of the namespace that this /proc shows (or of an earlier version,
// which named none), looked up by its id.
RunSight look_here(const RunOwner& owner) {
  const std::string dir = fmt::format("/proc/{}", owner.pid);
  int error_number = 0;
  auto st = process_stat_at(dir, &error_number);
  if (!st) return gone(owner.pid, error_number) ? RunSight::ended : RunSight::running;
  if (ended_state(st->state)) return RunSight::ended;
  if (st->start == owner.start) return RunSight::running;
  // Another process under a reused id, unless the process counts time
  // since the boot apart from this one and so shows another start.
  return other_time_namespace(dir) ? RunSight::running : RunSight::ended;
}

// A run of another PID namespace. This /proc shows a namespace inside its
// own, and every process of it, by the process's ids there too; a namespace
// outside it (where this copy runs in a sandbox) or one that has ended shows
// nothing. The run has ended only when its namespace is shown here and none
// of its processes is the run.
RunSight look_through_proc(const RunOwner& owner) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return RunSight::unseen;
  const auto& here = proc_namespace();
  bool shown = false, doubt = false;
  std::optional<RunSight> found;
  while (const dirent* d = ::readdir(proc)) {
    const auto pid = decimal<long>(d->d_name);
    if (!pid) continue;
    const std::string dir = fmt::format("/proc/{}", *pid);
    int error_number = 0;
    const auto ns = namespace_inode(dir + "/ns/pid", &error_number);
    if (!ns && error_number == ENOENT) continue;  // ended meanwhile
    const auto ids = namespace_ids(dir);
    const bool same_id = ids && ids->back() == owner.pid;
    if (!ns) {
      // Another user's process, whose namespace cannot be read: it may be
      // the run unless its id there differs, or it lives in this /proc's
      // own namespace (one id only), which is not the run's.
      if (!ids) doubt = true;
      else if (same_id && !(here && ids->size() == 1)) doubt = true;
      continue;
    }
    if (*ns != owner.pid_namespace) continue;
    shown = true;
    if (!ids) {
      doubt = true;
      continue;
    }
    if (!same_id) continue;
    const auto st = process_stat_at(dir);
    if (!st) doubt = true;
    else if (ended_state(st->state)) found = RunSight::ended;
    else if (st->start == owner.start) found = RunSight::running;
    else found = other_time_namespace(dir) ? RunSight::running : RunSight::ended;
    if (found) break;
  }
  ::closedir(proc);
  if (found) return *found;
  return shown && !doubt ? RunSight::ended : RunSight::unseen;
}

}  // namespace

const RunOwner& this_run() {
  auto look = [] {
    auto* out = new RunOwner;
    out->pid = static_cast<long>(::getpid());
    // Through /proc/self, which is this process whichever namespace's ids
    // /proc shows.
    if (auto st = process_stat_at("/proc/self")) out->start = st->start;
    out->computer = computer_id();
    out->boot = boot_id();
    out->pid_namespace = namespace_inode("/proc/self/ns/pid").value_or(0);
    return out;
  };
  // A process forked from this one is a run of its own. (Each run looked at
  // stays, as callers keep what they were given.)
  static std::atomic<const RunOwner*> me{look()};
  const RunOwner* now = me.load();
  if (now->pid == static_cast<long>(::getpid())) return *now;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  now = me.load();
  if (now->pid != static_cast<long>(::getpid())) {
    now = look();
    me.store(now);
  }
  return *now;
}

std::optional<RunOwner> running_process(long pid) {
  auto st = process_stat(pid);
  if (!st || ended_state(st->state)) return std::nullopt;
  return RunOwner{pid, st->start, this_run().computer, this_run().boot, proc_namespace().value_or(0)};
}

std::string run_owner_text(const RunOwner& owner) {
  if (owner.pid_namespace == 0) return fmt::format("{}-{}-{}{}", owner.pid, owner.start, owner.computer, owner.boot);
  return fmt::format("{}-{}-{}{}-{}", owner.pid, owner.start, owner.computer, owner.boot, owner.pid_namespace);
}

std::optional<RunOwner> parse_run_owner(std::string_view text) {
  const auto first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('-', first + 1);
  if (second == std::string_view::npos || text.size() - second - 1 < 16) return std::nullopt;
  const auto pid = decimal<long>(text.substr(0, first));
  const auto start = decimal<unsigned long long>(text.substr(first + 1, second - first - 1));
  const std::string_view where = text.substr(second + 1, 16);
  if (!pid || *pid <= 0 || !start || !is_hex8(where.substr(0, 8)) || !is_hex8(where.substr(8))) return std::nullopt;
  RunOwner out{*pid, *start, std::string(where.substr(0, 8)), std::string(where.substr(8)), 0};
  // The namespace, which earlier versions did not write.
  if (const std::string_view rest = text.substr(second + 17); !rest.empty()) {
    const auto ns = rest.front() == '-' ? decimal<std::uint64_t>(rest.substr(1)) : std::nullopt;
    if (!ns || *ns == 0) return std::nullopt;
    out.pid_namespace = *ns;
  }
  return out;
}

RunSight look_at_run(const RunOwner& owner) {
  const RunOwner& me = this_run();
  if (noted_ended(owner)) return RunSight::ended;
  if (owner.computer != me.computer) return RunSight::elsewhere;
  // The same computer started anew since: every process of that boot ended.
  if (owner.boot != me.boot) return RunSight::ended;
  if (owner.pid == me.pid && owner.start == me.start &&
      (owner.pid_namespace == 0 || owner.pid_namespace == me.pid_namespace))
    return RunSight::running;
  const auto& here = proc_namespace();
  if (owner.pid_namespace == 0 || (here && owner.pid_namespace == *here)) return look_here(owner);
  return look_through_proc(owner);
}

RunState run_state(const RunOwner& owner) {
  switch (look_at_run(owner)) {
    case RunSight::ended: return RunState::ended;
    case RunSight::elsewhere: return RunState::unknown;
    case RunSight::running:
    case RunSight::unseen: break;
  }
  return RunState::running;
}

void note_run_ended(const RunOwner& owner) {
  std::lock_guard lock(ended_mutex);
  if (std::find(ended_runs.begin(), ended_runs.end(), owner) == ended_runs.end()) ended_runs.push_back(owner);
}

RunState process_state(long pid, std::filesystem::file_time_type written) {
  if (pid <= 0) return RunState::ended;
  if (pid == this_run().pid) return RunState::running;
  int error_number = 0;
  auto st = process_stat(pid, &error_number);
  if (!st) return gone(pid, error_number) ? RunState::ended : RunState::running;
  if (ended_state(st->state)) return RunState::ended;
  // A process that began after the file's last change did not write it. The
  // boot time is whole seconds and a file's time may be coarse: a margin of
  // two seconds keeps a doubtful case.
  const auto booted = boot_time();
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (!booted || ticks <= 0) return RunState::running;
  using namespace std::chrono;
  const auto began = system_clock::time_point(seconds(*booted)) +
                     duration_cast<system_clock::duration>(duration<double>(static_cast<double>(st->start) / ticks));
  const auto changed = file_clock::to_sys(written);
  return began > changed + seconds(2) ? RunState::ended : RunState::running;
}

}  // namespace tarn
