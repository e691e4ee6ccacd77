#pragma once
// Work over a long list shared among the machine's cores: the list's
// positions cut into consecutive slices, each run on a thread of its own (the
// calling thread takes the first), all of them ended before it returns.
#include <algorithm>
#include <cstddef>
#include <future>
#include <thread>
#include <vector>

namespace tarn {

// How many slices `in_slices` cuts `n` positions into: one for a short list,
// at most one a core (and 8).
inline std::size_t slice_count(std::size_t n, std::size_t least) {
  const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  return std::clamp<std::size_t>(least ? n / least : n, 1, cores);
}

// Calls `work(slice, begin, end)` for each slice of [0, n), the slices
// numbered in order from 0. An exception of a slice reaches the caller once
// every slice has ended.
template <class Work>
void in_slices(std::size_t n, std::size_t least, Work&& work) {
  const std::size_t slices = slice_count(n, least);
  const auto bounds = [&](std::size_t k) { return n * k / slices; };
  std::vector<std::future<void>> others;
  others.reserve(slices - 1);
  for (std::size_t k = 1; k < slices; ++k)
    others.push_back(std::async(std::launch::async, [&work, k, b = bounds(k), e = bounds(k + 1)] { work(k, b, e); }));
  std::exception_ptr failed;
  try {
    work(std::size_t{0}, std::size_t{0}, bounds(1));
  } catch (...) {
    failed = std::current_exception();
  }
  for (auto& f : others) {
    try {
      f.get();
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  }
  if (failed) std::rethrow_exception(failed);
}

}  // namespace tarn
