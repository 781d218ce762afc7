// The part of a DTX connection that its channels share: the stream's write
// side, the closed state and its reason, and the byte budget of fragment
// assemblies. Internal to device/dtx (channels hold it, so a channel that
// outlives its connection fails cleanly instead of touching freed state).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"

namespace tobrin::device::dtx {

// Fragment bytes all open assemblies of one connection may hold.
inline constexpr std::size_t kMaxAssemblyBytes = std::size_t{128} << 20;
inline constexpr std::chrono::milliseconds kDefaultCallTimeout{5000};

// The close reason of a connection whose stream ended.
extern const ErrorId kConnectionClosed;
Error connection_closed_error();

class Transport {
 public:
  explicit Transport(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}

  Stream& stream() { return *stream_; }
  // One whole message per write, under the send lock; writes the Debug
  // record "dtx: tx" first. A failed write does not close anything.
  Result<void> send(ByteView bytes);
  // Runs f under the send lock (the channel-code counter lives under it).
  template <class F>
  auto with_send_lock(F f) {
    std::lock_guard<std::mutex> g(send_mu_);
    return f();
  }

  // Enters the closed state once; later calls change nothing.
  void close_with(std::optional<Error> reason);
  bool closed() const { return closed_.stop_requested(); }
  std::stop_token closed_token() const { return closed_.get_token(); }
  // The recorded reason; meaningful once closed(). Absent after a local close.
  std::optional<Error> reason() const;
  // What a call that meets the closed connection fails with.
  Error closed_error() const;

  // Assembly budget: false when `n` more bytes would pass kMaxAssemblyBytes.
  bool reserve_assembly_bytes(std::size_t n);
  void release_assembly_bytes(std::size_t n) { assembly_bytes_.fetch_sub(n); }
  std::size_t assembly_limit() const { return assembly_limit_.load(); }
  void set_assembly_limit_ForTesting(std::size_t n) { assembly_limit_.store(n); }

  std::chrono::nanoseconds call_timeout() const { return call_timeout_.load(); }
  void set_call_timeout(std::chrono::nanoseconds d) { call_timeout_.store(d); }

 private:
  std::unique_ptr<Stream> stream_;
  std::mutex send_mu_;
  std::stop_source closed_;
  mutable std::mutex reason_mu_;
  bool reason_set_ = false;
  std::optional<Error> reason_;
  std::atomic<std::size_t> assembly_bytes_{0};
  std::atomic<std::size_t> assembly_limit_{kMaxAssemblyBytes};
  std::atomic<std::chrono::nanoseconds> call_timeout_{kDefaultCallTimeout};
};

}  // namespace tobrin::device::dtx
