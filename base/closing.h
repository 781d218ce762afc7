// Closes a connection when the scope ends, on every exit path:
//   auto conn = TRY(Client::open(ctx, device));
//   Closing closing{conn};
// Holds a reference to the owner (a smart pointer, which may be empty or be
// moved from, or the object itself) and calls its close(), which returns
// nothing: a close that can fail is checked by its caller instead.
#pragma once

namespace tobrin {

template <class C>
class [[nodiscard]] Closing {
 public:
  explicit Closing(C& owner) : owner_(owner) {}
  ~Closing() {
    if constexpr (requires { owner_->close(); }) {
      if (owner_) owner_->close();
    } else {
      owner_.close();
    }
  }
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;

 private:
  C& owner_;
};

}  // namespace tobrin
