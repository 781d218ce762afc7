// State that must outlive static destruction: a background task may still
// use it while static destructors run (core::background_tasks() is never
// destroyed, and the tasks still running in it at exit end with the process).
#pragma once

#include <utility>

namespace tobrin {

// A T made once and never destroyed.
template <class T, class... Args>
T& lasting(Args&&... args) {
  return *new T(std::forward<Args>(args)...);
}

}  // namespace tobrin
