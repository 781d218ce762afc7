// A service connection whose every exchange is bounded even when the caller
// has no time limit: while no deadline is set (or "never" is), each read and
// each write gets "now plus the exchange limit" (renewed once it is a small
// step old, so the bound lies between the limit less that step and the limit). The copies between PC and
// device run without a limit of their own, yet a stalled device still ends
// them with a time-out.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "base/io.h"

namespace tobrin::services::devices {

inline constexpr std::chrono::seconds kExchangeLimit{30};

class ExchangeBoundStream final : public Stream {
 public:
  ExchangeBoundStream(std::unique_ptr<Stream> inner, Clock::duration limit)
      : inner_(std::move(inner)), limit_(limit) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    bound(read_deadline_, read_applied_, &Stream::set_read_deadline);
    return inner_->read(buf);
  }
  Result<void> write(ByteView data) override {
    bound(write_deadline_, write_applied_, &Stream::set_write_deadline);
    return inner_->write(data);
  }
  void close() override { inner_->close(); }
  // A deadline set from another thread (a wake) goes through at once; the
  // lock keeps a following bound() from overwriting it.
  void set_read_deadline(Clock::time_point t) override {
    set(read_deadline_, read_applied_, t, &Stream::set_read_deadline);
  }
  void set_write_deadline(Clock::time_point t) override {
    set(write_deadline_, write_applied_, t, &Stream::set_write_deadline);
  }

 private:
  using Setter = void (Stream::*)(Clock::time_point);
  // Renewed only once it is a step old: setting a deadline wakes the
  // stream's poll, which would cost every small exchange two more calls.
  void bound(const Clock::time_point& requested, Clock::time_point& applied, Setter setter) {
    std::lock_guard lock(mu_);
    if (requested != Clock::time_point::max()) return;
    const Clock::time_point now = Clock::now();
    if (applied != Clock::time_point::max() && applied - now > limit_ - renew_step()) return;
    applied = now + limit_;
    (inner_.get()->*setter)(applied);
  }
  Clock::duration renew_step() const { return std::min<Clock::duration>(limit_ / 8, std::chrono::seconds(1)); }
  void set(Clock::time_point& requested, Clock::time_point& applied, Clock::time_point t, Setter setter) {
    std::lock_guard lock(mu_);
    requested = t;
    applied = Clock::time_point::max();
    (inner_.get()->*setter)(t);
  }

  std::unique_ptr<Stream> inner_;
  Clock::duration limit_;
  std::mutex mu_;
  Clock::time_point read_deadline_ = Clock::time_point::max();
  Clock::time_point write_deadline_ = Clock::time_point::max();
  // The bound last given to the inner stream (max: none of ours).
  Clock::time_point read_applied_ = Clock::time_point::max();
  Clock::time_point write_applied_ = Clock::time_point::max();
};

}  // namespace tobrin::services::devices
