#pragma once
// The event streams of browser mode's pages: each stream's queue of event
// frames, and the list of the streams that listen, under one lock. An event
// is queued on every listening stream, and the streams it goes to are told
// first, in one hold of that lock (the pages' file dialogs record them
// there). A stream that ends leaves the list, and whoever must know is told
// how many still listen in the same hold, before any other stream can join.
//
//   EventStreams streams(8, [&](auto id, auto left) { dialogs.stream_ended(id, left); });
//   auto stream = streams.join();        // a page asks for its events
//   streams.send(frame);                 // queued on every stream
//   streams.leave(stream);               // its connection has ended
#include "platform/page_dialogs.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace tarn {

// One page's stream: the frames queued for it, which the thread that serves
// it writes out.
struct EventStream {
  PageDialogs::StreamId id = 0;
  std::mutex mutex;
  std::condition_variable cv;  // told of each frame queued and of the close
  std::deque<std::string> queue;
  bool closed = false;  // the stream is to end; what is still queued is dropped

  // Marks the stream closed and wakes its writer.
  void close();
};

class EventStreams {
 public:
  // Told of a stream that ended and of how many streams still listen.
  using Ended = std::function<void(PageDialogs::StreamId stream, std::size_t left)>;

  // At most `most` streams listen at once; `ended` is told of each end.
  EventStreams(std::size_t most, Ended ended);

  // A new stream at the end of the list, numbered after every earlier one;
  // after `close_all` it is closed at once. Beyond `most` streams the
  // oldest are closed and leave the list: a page that reloads leaves its
  // old stream open until a write fails.
  std::shared_ptr<EventStream> join();

  // The stream `stream` has ended (its page is gone): it leaves the list,
  // and `ended` is told with the number of streams left, in one hold of the
  // lock (`ended` must not join, leave or send).
  void leave(const std::shared_ptr<EventStream>& stream);

  // Queues `frame` on every stream. `reached`, when given, is told the
  // streams it goes to first, in the same hold: no stream joins between
  // the two, and none can have the frame before `reached` knows its streams.
  void send(const std::string& frame, const PageDialogs::Reached& reached = nullptr);

  // Closes every stream, and every later one as it joins (the shell is
  // ending).
  void close_all();

 private:
  std::size_t most_;
  Ended ended_;
  std::mutex mutex_;
  std::list<std::shared_ptr<EventStream>> streams_;
  PageDialogs::StreamId next_id_ = 1;
  bool closed_ = false;
};

}  // namespace tarn
