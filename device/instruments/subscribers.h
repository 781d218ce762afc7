// The subscriber queues of an instruments tap: one bounded queue per
// subscriber, fed by the connection's reader task, which never waits (a
// full queue loses its oldest entry).
//
// A subscriber ends when its context ends (cancel or deadline), when the
// connection closes, or when the Subscribers object goes: its queue is then
// taken out of the list and closed, so its reader gets what was queued and
// then the end. Each subscriber has a removal task; the destructor ends and
// joins them all.
//
// Thread safety: every method may be called from any task.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/queue.h"
#include "base/wait.h"

namespace tobrin::device::instruments {

template <class T>
using SubscriberQueue = std::shared_ptr<BoundedQueue<T>>;

template <class T>
class Subscribers {
 public:
  // `closed`: the connection's closed token.
  Subscribers(std::size_t capacity, std::stop_token closed) : capacity_(capacity), closed_(std::move(closed)) {}
  ~Subscribers() {
    std::vector<std::jthread> tasks;
    {
      std::lock_guard lock(tasks_mu_);
      tasks.swap(tasks_);
    }
    // jthread's destructor asks each task to stop and joins it.
  }
  Subscribers(const Subscribers&) = delete;
  Subscribers& operator=(const Subscribers&) = delete;

  SubscriberQueue<T> subscribe(const Context& ctx) {
    auto queue = std::make_shared<BoundedQueue<T>>(capacity_);
    {
      std::lock_guard lock(state_->mu);
      state_->queues.push_back(queue);
    }
    std::lock_guard lock(tasks_mu_);
    tasks_.emplace_back([state = state_, queue, ctx, closed = closed_](std::stop_token own) {
      std::mutex mu;
      std::condition_variable cv;
      std::stop_source ended;
      std::stop_callback on_close(closed, [&ended] { ended.request_stop(); });
      std::stop_callback on_own(own, [&ended] { ended.request_stop(); });
      (void)wait_for(mu, cv, ctx, ended.get_token(), [] { return false; }, [] {});  // only its end matters
      std::lock_guard lock(state->mu);
      auto& queues = state->queues;
      if (auto it = std::find(queues.begin(), queues.end(), queue); it != queues.end()) queues.erase(it);
      queue->close();  // under the lock: nothing is put into a closed queue
    });
    return queue;
  }

  void publish(const T& value) {
    std::lock_guard lock(state_->mu);
    for (const auto& queue : state_->queues) queue->push_dropping_oldest(value);
  }

  std::size_t count() const {
    std::lock_guard lock(state_->mu);
    return state_->queues.size();
  }

 private:
  struct State {
    mutable std::mutex mu;
    std::vector<SubscriberQueue<T>> queues;
  };

  const std::size_t capacity_;
  const std::stop_token closed_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
  std::mutex tasks_mu_;
  std::vector<std::jthread> tasks_;
};

}  // namespace tobrin::device::instruments
