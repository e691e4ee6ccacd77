#pragma once
// The worker pool on which asynchronous commands run, and a separate pool for
// long blocking work (ZIP listing, image conversion, folder scans).
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <functional>
#include <future>
#include <type_traits>

namespace tarn {

class Runtime {
 public:
  Runtime(std::size_t workers = 32, std::size_t blocking = 8) : workers_(workers), blocking_(blocking) {}
  ~Runtime() { stop(); }

  // Starts f on a worker, detached.
  void spawn(std::function<void()> f) { asio::post(workers_, std::move(f)); }

  // Runs f on the blocking pool and waits for its result.
  template <class F>
  auto run_blocking(F&& f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    std::packaged_task<R()> task(std::forward<F>(f));
    auto fut = task.get_future();
    asio::post(blocking_, [&task] { task(); });
    return fut.get();
  }

  void stop() {
    workers_.stop();
    blocking_.stop();
    workers_.join();
    blocking_.join();
  }

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

}  // namespace tarn
