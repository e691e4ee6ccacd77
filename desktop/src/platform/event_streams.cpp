#include "platform/event_streams.hpp"

#include <utility>
#include <vector>

namespace tarn {

void EventStream::close() {
  std::lock_guard lock(mutex);
  closed = true;
  cv.notify_all();
}

EventStreams::EventStreams(std::size_t most, Ended ended) : most_(most), ended_(std::move(ended)) {}

std::shared_ptr<EventStream> EventStreams::join() {
  auto stream = std::make_shared<EventStream>();
  std::lock_guard lock(mutex_);
  stream->id = next_id_++;
  stream->closed = closed_;
  streams_.push_back(stream);
  while (streams_.size() > most_) {
    streams_.front()->close();
    streams_.pop_front();
  }
  return stream;
}

void EventStreams::leave(const std::shared_ptr<EventStream>& stream) {
  // Counted and told in one hold: a stream that joined between the two
  // (and was sent a dialog) would not be counted, and its dialog would be
  // cancelled as if no page listened.
  std::lock_guard lock(mutex_);
  streams_.remove(stream);
  if (ended_) ended_(stream->id, streams_.size());
}

void EventStreams::send(const std::string& frame, const PageDialogs::Reached& reached) {
  std::lock_guard lock(mutex_);
  if (reached) {
    std::vector<PageDialogs::StreamId> listening;
    for (const auto& stream : streams_) listening.push_back(stream->id);
    reached(listening);
  }
  for (const auto& stream : streams_) {
    std::lock_guard l2(stream->mutex);
    stream->queue.push_back(frame);
    stream->cv.notify_one();
  }
}

void EventStreams::close_all() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (const auto& stream : streams_) stream->close();
}

}  // namespace tarn
