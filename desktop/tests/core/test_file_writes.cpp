// Writing all of a text, or of many pieces, to a descriptor, and the
// Turkish texts of the system's errors.
#include "core/paths.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace tarn;

namespace {

// What a pipe's reader receives while `write` writes into the pipe (the
// reader drains it, so texts beyond the pipe's buffer go through).
std::string through_a_pipe(const std::function<int(int)>& write) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::string received;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) received.append(buf, static_cast<std::size_t>(n));
  });
  EXPECT_EQ(write(fds[1]), 0);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  return received;
}

}  // namespace

// More pieces than one writev call takes, of uneven sizes (empty ones among
// them): every byte arrives once, in order.
TEST(FileWrites, EveryPieceArrivesWholeAndInOrder) {
  std::vector<std::string> texts;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    texts.push_back(std::string(static_cast<std::size_t>(i * 37 % 700), static_cast<char>('a' + i % 26)) +
                    std::to_string(i));
    if (i % 5 == 0) texts.emplace_back();
  }
  for (const auto& t : texts) expected += t;
  const std::vector<std::string_view> pieces(texts.begin(), texts.end());
  EXPECT_EQ(through_a_pipe([&](int fd) { return write_all(fd, pieces); }), expected);
  EXPECT_EQ(through_a_pipe([&](int fd) { return write_all(fd, std::string_view(expected)); }), expected);
  EXPECT_EQ(through_a_pipe([&](int fd) { return write_all(fd, std::span<const std::string_view>()); }), "");
}

// A failure is the errno of the call, not a success.
TEST(FileWrites, AFailureGivesItsErrno) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  EXPECT_EQ(write_all(fds[0], std::string_view("x")), EBADF);  // the read end takes no writes
  const std::string_view pieces[] = {"a", "b"};
  EXPECT_EQ(write_all(fds[0], pieces), EBADF);
  ::close(fds[0]);
}

// What the user reads of a system error is Turkish; a full device (here
// the one that is always full) says so, and a writer names its file.
TEST(FileWrites, SystemErrorsReadInTurkish) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EQ(system_errno_text(write_all(full, std::string_view("x"))), "Diskte yer kalmadı");
  ::close(full);
  const struct {
    int error_number;
    const char* text;
  } cases[] = {
      {EDQUOT, "Disk kotası doldu"},
      {EROFS, "Disk salt okunur"},
      {EACCES, "Erişim izni yok"},
      {EIO, "Disk okuma/yazma hatası"},
  };
  for (const auto& c : cases) EXPECT_EQ(system_errno_text(c.error_number), c.text);
  // One without a text of its own keeps the system's words and its number.
  EXPECT_EQ(system_errno_text(ENOLINK), "Link has been severed (sistem hatası 67)");
  EXPECT_EQ(file_error_text(ENOSPC, "/veri/settings.json"), "Diskte yer kalmadı: /veri/settings.json");
}
