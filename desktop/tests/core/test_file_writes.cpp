// Writing all of a text, or of many pieces, to a descriptor.
#include "core/paths.hpp"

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
