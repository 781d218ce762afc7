// Fault modes shared by the simulated services: after `after` more requests
// have been answered normally, the service either stalls (reads on but never
// answers, until the peer closes) or drops the connection.
#pragma once

#include <atomic>

namespace tobrin::devsim::services {

enum class FaultMode { kNone, kStall, kDrop };

class Faults {
 public:
  void set(FaultMode mode, int after = 0) {
    after_.store(after);
    mode_.store(mode);
  }
  void clear() { mode_.store(FaultMode::kNone); }

  // Called once per request before it is answered: the fault to apply now.
  FaultMode on_request() {
    requests_.fetch_add(1);
    FaultMode m = mode_.load();
    if (m == FaultMode::kNone) return m;
    if (after_.fetch_sub(1) > 0) return FaultMode::kNone;
    return m;
  }
  // Requests seen since the start (calls of on_request).
  int requests() const { return requests_.load(); }

 private:
  std::atomic<FaultMode> mode_{FaultMode::kNone};
  std::atomic<int> after_{0};
  std::atomic<int> requests_{0};
};

}  // namespace tobrin::devsim::services
