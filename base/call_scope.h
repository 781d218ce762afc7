// What the page said about the bound call that runs on this thread, beyond
// its arguments: which device it showed when the call was made, and whether
// the page made the call on its own rather than at the user's request. The
// bridge sets it for the length of one call; calls from anywhere else (a
// background task, a test) see the empty scope, which says nothing.
#pragma once

#include <optional>
#include <string>

namespace tobrin {

struct CallScope {
  // The UDID of the device the page showed; "" when it showed none;
  // nullopt when the caller did not say.
  std::optional<std::string> shown_device;
  // The page chose to make the call (an automatic pick), not the user.
  bool automatic = false;
};

// The scope of the call running on this thread.
const CallScope& current_call();

// Makes `scope` the current one until destroyed, then restores the one before.
class ScopedCall {
 public:
  explicit ScopedCall(CallScope scope);
  ~ScopedCall();
  ScopedCall(const ScopedCall&) = delete;
  ScopedCall& operator=(const ScopedCall&) = delete;

 private:
  CallScope scope_;
  const CallScope* previous_;
};

}  // namespace tobrin
