// Runs a function when the scope ends, on every exit path:
//   OnExit stop{[&] { (void)tap.stop(); }};
#pragma once

#include <functional>
#include <utility>

namespace tobrin {

class [[nodiscard]] OnExit {
 public:
  explicit OnExit(std::function<void()> f) : f_(std::move(f)) {}
  ~OnExit() {
    if (f_) f_();
  }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  std::function<void()> f_;
};

}  // namespace tobrin
