// Every thread of the process's shared task pool held busy while the object
// lives, for tests of work that must not wait for a free one. Test code only.
#pragma once

#include <atomic>
#include <memory>

#include "base/one_shot.h"
#include "base/parallel.h"
#include "testing/test_util/eventually.h"

namespace tobrin::test_util {

class BusyPool {
 public:
  // held() tells whether every thread took a job.
  BusyPool() {
    for (unsigned t = 0; t < processor_count(); ++t) {
      // Shared: a job may still be leaving the wait when the object is gone.
      if (!TaskPool::shared().post([gate = gate_, holding = holding_] {
            ++*holding;
            gate->wait();
          })) {
        return;
      }
    }
    held_ = eventually([&] { return holding_->load() == processor_count(); });
  }
  ~BusyPool() { gate_->close(); }
  BusyPool(const BusyPool&) = delete;
  BusyPool& operator=(const BusyPool&) = delete;

  bool held() const { return held_; }

 private:
  std::shared_ptr<OneShot> gate_ = std::make_shared<OneShot>();
  std::shared_ptr<std::atomic<unsigned>> holding_ = std::make_shared<std::atomic<unsigned>>(0);
  bool held_ = false;
};

}  // namespace tobrin::test_util
