#include "base/thread_join.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "base/lasting.h"
#include "base/on_exit.h"

namespace tobrin {
namespace {

using EndFlag = std::shared_ptr<std::atomic<bool>>;

struct Kept {
  std::jthread thread;
  EndFlag ended;
};

struct Keeper {
  std::mutex mu;
  std::vector<Kept> kept;

  // Joins the kept threads that have ended; their join returns at once.
  void reap_locked() {
    std::erase_if(kept, [](Kept& k) {
      if (!k.ended->load()) return false;
      k.thread.join();
      return true;
    });
  }
};

Keeper& keeper() {
  // Never destroyed: an owner may end on its thread while static destructors run.
  static Keeper& k = lasting<Keeper>();
  static const OnExit reap_at_exit([] {
    std::lock_guard lock(k.mu);
    k.reap_locked();
  });
  return k;
}

// Set as the thread exits, after everything its function held is gone.
struct EndMarks {
  std::vector<EndFlag> flags;
  ~EndMarks() {
    for (const EndFlag& f : flags) f->store(true);
  }
};

}  // namespace

void join_thread(std::jthread& t) {
  if (!t.joinable()) return;
  if (t.get_id() != std::this_thread::get_id()) {
    t.request_stop();
    t.join();
    return;
  }
  thread_local EndMarks marks;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  marks.flags.push_back(flag);
  Keeper& k = keeper();
  std::lock_guard lock(k.mu);
  k.reap_locked();
  k.kept.push_back({std::move(t), std::move(flag)});
}

std::size_t kept_threads_ForTesting() {
  Keeper& k = keeper();
  std::lock_guard lock(k.mu);
  k.reap_locked();
  return k.kept.size();
}

}  // namespace tobrin
