#include "platform/single_instance.hpp"

#include "core/json.hpp"
#include "core/version.hpp"
#include "core/paths.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

namespace tarn {

namespace {

sockaddr_un guard_address(socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Abstract name: no file, gone with the process. Keyed on the identifier
  // and the user's local data folder, which the local-test mode shares.
  std::string name = std::string(kAppIdentifier) + "." + std::to_string(::getuid()) + "." +
                     std::to_string(std::hash<std::string>{}(local_app_data_dir().string()));
  std::memcpy(addr.sun_path + 1, name.data(), std::min(name.size(), sizeof(addr.sun_path) - 2));
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::min(name.size(), sizeof(addr.sun_path) - 2));
  return addr;
}

int connect_to_running() {
  socklen_t len;
  sockaddr_un addr = guard_address(len);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct SingleInstanceGuard::Impl {
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::thread thread;
};

SingleInstanceGuard::~SingleInstanceGuard() {
  if (!impl_) return;
  if (impl_->wake[1] >= 0) [[maybe_unused]] auto n = ::write(impl_->wake[1], "x", 1);
  if (impl_->thread.joinable()) impl_->thread.join();
  for (int fd : {impl_->listen_fd, impl_->wake[0], impl_->wake[1]})
    if (fd >= 0) ::close(fd);
}

bool SingleInstanceGuard::other_running() {
  int fd = connect_to_running();
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::unique_ptr<SingleInstanceGuard> SingleInstanceGuard::acquire(const std::vector<std::string>& args,
                                                                  const std::string& cwd,
                                                                  std::function<void()> on_second_launch) {
  socklen_t len;
  sockaddr_un addr = guard_address(len);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 8) == 0) {
    std::unique_ptr<SingleInstanceGuard> guard(new SingleInstanceGuard());
    guard->impl_ = std::make_unique<Impl>();
    guard->impl_->listen_fd = fd;
    if (::pipe2(guard->impl_->wake, O_CLOEXEC) != 0) guard->impl_->wake[0] = guard->impl_->wake[1] = -1;
    Impl* im = guard->impl_.get();
    im->thread = std::thread([im, cb = std::move(on_second_launch)] {
      for (;;) {
        pollfd fds[2] = {{im->listen_fd, POLLIN, 0}, {im->wake[0], POLLIN, 0}};
        if (::poll(fds, im->wake[0] >= 0 ? 2 : 1, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (fds[1].revents) return;
        int c = ::accept4(im->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // The message (arguments and folder) is read and discarded: a second
        // launch only brings the window to the front.
        char buf[4096];
        pollfd pc{c, POLLIN, 0};
        if (::poll(&pc, 1, 1000) > 0) [[maybe_unused]] auto n = ::read(c, buf, sizeof buf);
        ::close(c);
        if (cb) cb();
      }
    });
    return guard;
  }
  if (fd >= 0) ::close(fd);
  int c = connect_to_running();
  if (c >= 0) {
    OJson msg = {{"args", args}, {"cwd", cwd}};
    std::string text = to_text(msg);
    [[maybe_unused]] auto n = ::write(c, text.data(), text.size());
    ::close(c);
  }
  return nullptr;
}

}  // namespace tarn
