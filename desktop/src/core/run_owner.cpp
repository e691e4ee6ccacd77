#include "core/run_owner.hpp"

#include "core/data_files.hpp"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <functional>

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

// ENOENT when there is no such process.
std::optional<ProcessStat> process_stat(long pid, int* error_number = nullptr) {
  auto text = read_regular_file(fmt::format("/proc/{}/stat", pid), 4096, error_number);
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

}  // namespace

const RunOwner& this_run() {
  static const RunOwner me = [] {
    RunOwner out;
    out.pid = static_cast<long>(::getpid());
    if (auto st = process_stat(out.pid)) out.start = st->start;
    out.computer = computer_id();
    out.boot = boot_id();
    return out;
  }();
  return me;
}

std::optional<RunOwner> running_process(long pid) {
  auto st = process_stat(pid);
  if (!st || ended_state(st->state)) return std::nullopt;
  return RunOwner{pid, st->start, this_run().computer, this_run().boot};
}

std::string run_owner_text(const RunOwner& owner) {
  return fmt::format("{}-{}-{}{}", owner.pid, owner.start, owner.computer, owner.boot);
}

std::optional<RunOwner> parse_run_owner(std::string_view text) {
  const auto first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('-', first + 1);
  if (second == std::string_view::npos || text.size() - second - 1 != 16) return std::nullopt;
  const auto pid = decimal<long>(text.substr(0, first));
  const auto start = decimal<unsigned long long>(text.substr(first + 1, second - first - 1));
  const std::string_view where = text.substr(second + 1);
  if (!pid || *pid <= 0 || !start || !is_hex8(where.substr(0, 8)) || !is_hex8(where.substr(8))) return std::nullopt;
  return RunOwner{*pid, *start, std::string(where.substr(0, 8)), std::string(where.substr(8))};
}

RunState run_state(const RunOwner& owner) {
  const RunOwner& me = this_run();
  if (owner.computer != me.computer) return RunState::unknown;
  // The same computer started anew since: every process of that boot ended.
  if (owner.boot != me.boot) return RunState::ended;
  if (owner.pid == me.pid && owner.start == me.start) return RunState::running;
  int error_number = 0;
  auto st = process_stat(owner.pid, &error_number);
  if (!st) return gone(owner.pid, error_number) ? RunState::ended : RunState::running;
  if (ended_state(st->state) || st->start != owner.start) return RunState::ended;
  return RunState::running;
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
