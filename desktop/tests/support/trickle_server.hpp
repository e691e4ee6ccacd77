#pragma once
// A loopback server that answers every request with status 200 and a body
// it sends one byte at a time, a byte every `every`, for a long while: a
// backend that is slow but never silent, so no stall limit ends a transfer
// to it (only its whole time-out would).
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace tarn::testing {

class TrickleServer {
 public:
  explicit TrickleServer(std::chrono::milliseconds every = std::chrono::milliseconds(100), std::size_t bytes = 6000)
      : every_(every), bytes_(bytes) {
    auto answer = [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content_provider(bytes_, "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset > 0) std::this_thread::sleep_for(every_);
                                 if (closing_) return false;
                                 sent_ += 1;
                                 return sink.write("x", 1);
                               });
    };
    server_.Get(".*", answer);
    server_.Post(".*", answer);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TrickleServer() {
    closing_ = true;
    server_.stop();
    thread_.join();
  }
  TrickleServer(const TrickleServer&) = delete;
  TrickleServer& operator=(const TrickleServer&) = delete;

  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  // Requests that reached a handler, and body bytes sent in all.
  int requests() const { return requests_; }
  std::size_t sent() const { return sent_; }

 private:
  std::chrono::milliseconds every_;
  std::size_t bytes_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> closing_{false};
  std::atomic<int> requests_{0};
  std::atomic<std::size_t> sent_{0};
};

}  // namespace tarn::testing
