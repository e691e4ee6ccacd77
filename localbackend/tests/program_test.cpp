// The program as a local run and the browser tests use it, with the demo data.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "support.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child runs
// with the same environment as the test.
extern char** environ;

using lbtest::json;

namespace {

// Owns a process and a descriptor, so a failed ASSERT, which returns from the test at once, leaves
// neither behind. A copy would signal and close the same things twice.
struct Child {
  pid_t pid = -1;
  int out = -1;
  ~Child() {
    // The check matters: kill with pid -1 would signal every process the user may signal. Waiting
    // after the kill keeps the child from staying as a zombie.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
};

// Reads one byte at a time so that nothing past the newline is taken from the pipe and the next
// call starts at the next line. At the deadline or at end of file it returns what it has, so an
// empty result may be an empty line or no line.
std::string read_line(int fd, int timeout_ms) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char ch;
  while (std::chrono::steady_clock::now() < deadline) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    // Set again on each turn because select may change it. Waiting in steps of 100 ms lets the
    // loop look at the deadline even when no data comes.
    timeval tv{0, 100000};
    if (select(fd + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
    if (read(fd, &ch, 1) != 1) break;
    if (ch == '\n') return line;
    line += ch;
  }
  return line;
}

TEST(Program, PrintsOneLineServesTheDemoAndStopsOnSigterm) {
  lbtest::Backend scratch;  // only for its temporary folder
  const std::string data = (scratch.dir() / "program").string();
  int fds[2], errs[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(pipe(errs), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output and error become the write ends of the two pipes, and the read
  // ends are closed in the child.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_adddup2(&actions, errs[1], 2);
  posix_spawn_file_actions_addclose(&actions, errs[0]);
  // Port 0 lets the system pick a free port; the real one is read from the printed line.
  std::vector<std::string> args{TARN_LOCALBACKEND_EXE, "--data", data, "--port", "0", "--seed", "demo"};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not change until the spawn is done.
  // The list must end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  ASSERT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own write ends, or the last read of this test would wait for ever
  // instead of seeing end of file.
  close(fds[1]);
  close(errs[1]);
  child.out = fds[0];
  Child err_reader;  // only closes the descriptor
  err_reader.out = errs[0];

  const std::string line = read_line(child.out, 30000);
  std::smatch m;
  // Group 1 is the base address, 2 the port and 3 the key. The match refers to the characters of
  // line, which must therefore outlive m.
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(localbackend: (http://127\.0\.0\.1:(\d+)) anon_key=(\S+))"))) << line;
  // The console names the demo accounts, one line each, in address order.
  EXPECT_EQ(read_line(errs[0], 5000), "localbackend: demo accounts (sign in with an address; its code appears here):");
  std::vector<std::string> accounts;
  // Stops at the first line without the account prefix or after a second of silence; that last
  // line is consumed.
  for (std::string l = read_line(errs[0], 2000); l.starts_with("localbackend:   "); l = read_line(errs[0], 1000))
    accounts.push_back(l);
  EXPECT_TRUE(std::is_sorted(accounts.begin(), accounts.end()));
  for (const char* expected : {
           "localbackend:   admin@tarn.local     platform admin · manager of: nordvik, lume, kestrel",
           "localbackend:   deniz@tarn.local     user · architect at: nordvik, lume",
           "localbackend:   ece@tarn.local       user · architect at: kestrel · application pending at: nordvik · invited to: lume",
           "localbackend:   manager@tarn.local   user · manager of: nordvik · architect at: lume",
           "localbackend:   yeni@tarn.local      access on first sign-in at: kestrel"})
    EXPECT_NE(std::find(accounts.begin(), accounts.end(), expected), accounts.end()) << expected;
  const std::string base = m[1], key = m[3];
  httplib::Client cli(base);
  cli.set_read_timeout(10, 0);
  httplib::Headers h{{"apikey", key}};

  auto signin = cli.Post("/__test/sign-in", R"({"email":"deniz@tarn.local"})", "application/json");
  ASSERT_TRUE(signin);
  const std::string token = json::parse(signin->body)["access_token"];
  h.emplace("Authorization", "Bearer " + token);

  auto memberships = cli.Post("/rest/v1/rpc/my_memberships", h, "{}", "application/json");
  ASSERT_TRUE(memberships);
  json ms = json::parse(memberships->body);
  ASSERT_EQ(ms.size(), 2u);
  json nordvik;
  for (auto& x : ms)
    if (x["slug"] == "nordvik") nordvik = x;
  ASSERT_TRUE(nordvik.is_object());
  EXPECT_EQ(nordvik["theme"]["ink"], "#1f2a30");

  // A copy, so the wish for a count does not go out with the later requests that use h.
  httplib::Headers counted = h;
  counted.emplace("Prefer", "count=exact");
  auto products = cli.Get("/rest/v1/products?select=sku,images&limit=1&brand_id=eq." + nordvik["brand_id"].get<std::string>(), counted);
  ASSERT_TRUE(products);
  const std::string range = products->get_header_value("Content-Range");
  // The total stands after the slash: "0-0/320" would give 320, although limit=1 returns a single
  // row.
  EXPECT_GT(std::stoi(range.substr(range.find('/') + 1)), 300) << range;
  const std::string sku = json::parse(products->body)[0]["sku"];

  auto address = cli.Post("/functions/v1/get-file-url", h, json{{"sku", sku}, {"kind", "image"}, {"index", 1}}.dump(), "application/json");
  ASSERT_TRUE(address);
  ASSERT_EQ(address->status, 200) << address->body;
  // A new client without key or token: the address handed out must be enough to fetch the file.
  auto image = httplib::Client(base).Get(lbtest::path_of(json::parse(address->body)["url"]));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->body.substr(0, 4), "RIFF");
  // A WebP file starts with RIFF, then four bytes of size, then WEBP, hence offset 8. In a PNG the
  // letters follow one leading byte, hence offset 1 below.
  EXPECT_EQ(image->body.substr(8, 4), "WEBP");
  auto logo = httplib::Client(base).Get("/storage/v1/object/public/brand-logos/" + nordvik["logo_url"].get<std::string>());
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->body.substr(1, 3), "PNG");

  ASSERT_EQ(kill(child.pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  // The process has been reaped and its number may be given to another one, so the destructor must
  // not signal it.
  child.pid = -1;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Nothing else was printed on standard output.
  char extra;
  // A result of 0 is end of file, which comes only once the write ends are closed; the check
  // therefore follows the child's exit.
  EXPECT_EQ(read(child.out, &extra, 1), 0);
}

// Covers a missing data folder, an unknown seed and a port that is no number.
TEST(Program, RefusesBadArguments) {
  for (std::vector<std::string> args : {std::vector<std::string>{TARN_LOCALBACKEND_EXE},
                                        std::vector<std::string>{TARN_LOCALBACKEND_EXE, "--data", "/tmp/x", "--seed", "other"},
                                        std::vector<std::string>{TARN_LOCALBACKEND_EXE, "--data", "/tmp/x", "--port", "abc"}}) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    // Exit code 2 is the program's own refusal; a failed start would typically show as 127.
    EXPECT_EQ(WEXITSTATUS(status), 2) << args.back();
  }
}

}  // namespace
