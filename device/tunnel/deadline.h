// Puts a context's deadline on a stream for a scope and turns a stop of the
// context into a deadline in the past (which wakes a blocked read or write).
// The destructor clears both deadlines again.
#pragma once

#include <optional>
#include <stop_token>

#include "base/context.h"
#include "base/io.h"

namespace tobrin::device::tunnel {

class StreamDeadline {
 public:
  StreamDeadline(Stream& stream, const Context& ctx) : stream_(stream) {
    stream_.set_deadline(ctx.deadline());
    wake_.emplace(ctx.token(), Wake{&stream_});
  }
  ~StreamDeadline() {
    wake_.reset();
    stream_.set_deadline(Clock::time_point::max());
  }
  StreamDeadline(const StreamDeadline&) = delete;
  StreamDeadline& operator=(const StreamDeadline&) = delete;

 private:
  struct Wake {
    Stream* stream;
    void operator()() const { stream->set_deadline(Clock::now()); }
  };
  Stream& stream_;
  std::optional<std::stop_callback<Wake>> wake_;
};

}  // namespace tobrin::device::tunnel
