// A service connection whose every exchange is bounded even when the caller
// has no time limit: a deadline of "never" set on it becomes "now plus the
// exchange limit". The copies between PC and device run without a limit of
// their own, yet a stalled device still ends them with a time-out.
#pragma once

#include <chrono>
#include <memory>

#include "base/io.h"

namespace tobrin::services::tools {

inline constexpr std::chrono::seconds kExchangeLimit{30};

class ExchangeBoundStream final : public Stream {
 public:
  ExchangeBoundStream(std::unique_ptr<Stream> inner, Clock::duration limit)
      : inner_(std::move(inner)), limit_(limit) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override { return inner_->read(buf); }
  Result<void> write(ByteView data) override { return inner_->write(data); }
  void close() override { inner_->close(); }
  void set_read_deadline(Clock::time_point t) override { inner_->set_read_deadline(bounded(t)); }
  void set_write_deadline(Clock::time_point t) override { inner_->set_write_deadline(bounded(t)); }

 private:
  Clock::time_point bounded(Clock::time_point t) const {
    return t == Clock::time_point::max() ? Clock::now() + limit_ : t;
  }
  std::unique_ptr<Stream> inner_;
  Clock::duration limit_;
};

}  // namespace tobrin::services::tools
