#pragma once
// A stand-in for the local visual-search service: answers GET /health,
// POST /index and POST /search on an ephemeral loopback port, records the
// bodies it received, and answers each path as told — a status with a body
// and its type, or silence for a while before answering.
#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarn::testing {

class FakeAiService {
 public:
  struct Answer {
    int status = 200;
    std::string body = "{}";
    std::string type = "application/json";
    int delay_ms = 0;
  };

  FakeAiService() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      Answer a;
      {
        std::lock_guard lock(mu_);
        received_[req.path].push_back(req.body);
        auto it = answers_.find(req.path);
        if (it != answers_.end()) a = it->second;
      }
      if (a.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
      res.status = a.status;
      res.set_content(a.body, a.type);
    };
    server_.Get("/health", handle);
    server_.Post("/index", handle);
    server_.Post("/search", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FakeAiService() {
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(const std::string& path, Answer a) {
    std::lock_guard lock(mu_);
    answers_[path] = std::move(a);
  }
  std::vector<std::string> received(const std::string& path) {
    std::lock_guard lock(mu_);
    return received_[path];
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::vector<std::string>> received_;
};

}  // namespace tarn::testing
