// The connection under every service client of this folder, and the binding
// of one exchange to the caller's Context.
//
// ServiceLink owns the connection. An exchange that is abandoned half-way
// (the request went out but its reply was not read whole: cancelled, timed
// out, a transport failure, an undecodable reply) marks the link broken, and
// every later exchange fails at once with kBrokenClient instead of reading a
// stale reply. close() does not wait for an exchange in flight: it ends the
// connection, which wakes a blocked read with an error.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace tobrin::device::services {

extern const ErrorId kBrokenClient;

class ServiceLink {
 public:
  explicit ServiceLink(std::unique_ptr<Stream> conn);
  ServiceLink(const ServiceLink&) = delete;
  ServiceLink& operator=(const ServiceLink&) = delete;

  Stream& stream() { return *conn_; }
  // Fails with kBrokenClient after an abandoned exchange.
  Result<void> usable() const;
  void mark_broken() { broken_.store(true); }
  bool broken() const { return broken_.load(); }
  // Idempotent; ends the connection and wakes a blocked exchange.
  void close();

  // Applies ctx's deadline to the stream for the lifetime of the scope and
  // wakes a blocked read or write when ctx's stop token fires. Only one
  // scope per link at a time (callers serialise their exchanges).
  class Scope {
   public:
    Scope(ServiceLink& link, const Context& ctx);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    // When the context has ended, its own error (cancelled or deadline)
    // in place of the stream's time-out; otherwise `e` as it is.
    Error translate(Error e) const;

   private:
    struct Wake {
      ServiceLink* link;
      void operator()() const;
    };
    ServiceLink& link_;
    const Context& ctx_;
    std::optional<std::stop_callback<Wake>> wake_;
  };

 private:
  void apply_deadline(Clock::time_point t);

  std::unique_ptr<Stream> conn_;
  std::atomic<bool> broken_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> woken_{false};
  Clock::time_point applied_ = Clock::time_point::max();
};

}  // namespace tobrin::device::services
