// A bounded, closeable queue between background tasks. The producer closes it
// when it ends; items queued before the close stay readable.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/context.h"

namespace tobrin::device {

template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}

  // Blocks while full. False when the channel is closed or `ctx` ends
  // first (the item is dropped then).
  bool push(T item, const Context& ctx = {}) {
    std::unique_lock lock(mu_);
    if (!wait(lock, ctx, [&] { return closed_ || items_.size() < capacity_; })) return false;
    if (closed_) return false;
    items_.push_back(std::move(item));
    cv_.notify_all();
    return true;
  }
  // Never blocks; false when full or closed.
  bool try_push(T item) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    cv_.notify_all();
    return true;
  }
  // Blocks until an item arrives; nullopt once closed and drained, or when
  // `ctx` ends first.
  std::optional<T> pop(const Context& ctx = {}) {
    std::unique_lock lock(mu_);
    if (!wait(lock, ctx, [&] { return closed_ || !items_.empty(); })) return std::nullopt;
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    cv_.notify_all();
    return item;
  }
  std::optional<T> try_pop() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    cv_.notify_all();
    return item;
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  template <class Pred>
  bool wait(std::unique_lock<std::mutex>& lock, const Context& ctx, Pred pred) {
    if (ctx.has_deadline()) return cv_.wait_until(lock, ctx.token(), ctx.deadline(), pred);
    return cv_.wait(lock, ctx.token(), pred);
  }

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> items_;
  std::size_t capacity_;
  bool closed_ = false;
};

}  // namespace tobrin::device
