// Queues between tasks: BoundedQueue (a fixed number of entries) and
// HandOff (no room: the writer waits until a reader takes the entry).
// Waiting ends with the caller's context or a second stop token; closing a
// BoundedQueue lets readers drain what is queued, then ends their waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/context.h"
#include "base/wait.h"

namespace tobrin {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // False when full or closed; never blocks.
  bool try_push(T v) {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(v));
    cv_.notify_all();
    return true;
  }
  // Makes room by dropping the oldest entry; false only when closed.
  bool push_dropping_oldest(T v) {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return false;
    if (items_.size() >= capacity_) items_.pop_front();
    items_.push_back(std::move(v));
    cv_.notify_all();
    return true;
  }
  std::optional<T> try_pop() {
    std::lock_guard<std::mutex> g(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  // The oldest entry; kStopped once closed and empty, or when `also` fires.
  std::expected<T, WaitEnd> pop(const Context& ctx, const std::stop_token& also = {}) {
    std::optional<T> out;
    WaitEnd end = wait_for(
        mu_, cv_, ctx, also, [&] { return !items_.empty() || closed_; },
        [&] {
          if (items_.empty()) return;
          out = std::move(items_.front());
          items_.pop_front();
        });
    if (end != WaitEnd::kReady) return std::unexpected(end);
    if (!out) return std::unexpected(WaitEnd::kStopped);
    return std::move(*out);
  }
  void close() {
    std::lock_guard<std::mutex> g(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> g(mu_);
    return items_.size();
  }
  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

template <class T>
class HandOff {
 public:
  HandOff() = default;
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;

  // Waits until a reader has taken v; false (v not delivered) when `stop`
  // fires first.
  bool put(T v, const std::stop_token& stop) {
    std::uint64_t mine = 0;
    WaitEnd placed = wait_for(
        mu_, cv_, Context(), stop, [&] { return !slot_.has_value(); },
        [&] {
          slot_ = std::move(v);
          mine = ++offered_;
          cv_.notify_all();
        });
    if (placed != WaitEnd::kReady) return false;
    WaitEnd taken = wait_for(mu_, cv_, Context(), stop, [&] { return taken_ >= mine; }, [] {});
    if (taken == WaitEnd::kReady) return true;
    std::lock_guard<std::mutex> g(mu_);
    if (taken_ >= mine) return true;
    slot_.reset();  // withdrawn: nobody took it
    cv_.notify_all();
    return false;
  }
  std::expected<T, WaitEnd> take(const Context& ctx, const std::stop_token& also = {}) {
    std::optional<T> out;
    WaitEnd end = wait_for(
        mu_, cv_, ctx, also, [&] { return slot_.has_value(); },
        [&] {
          out = std::move(slot_);
          slot_.reset();
          ++taken_;
          cv_.notify_all();
        });
    if (end != WaitEnd::kReady) return std::unexpected(end);
    return std::move(*out);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> slot_;
  std::uint64_t offered_ = 0;
  std::uint64_t taken_ = 0;
};

}  // namespace tobrin
