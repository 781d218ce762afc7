// Result<T> on std::expected, with TRY/MUST to keep error paths one line.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <expected>

#include "base/error.h"

namespace tobrin {

// A value or an Error. [[nodiscard]]: a dropped failure does not compile
// under -Werror; a deliberate drop is written `(void)` with its reason.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  using Base::operator=;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
};

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::kGeneric) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
// Wraps a cause under a message, as a failed Result.
inline std::unexpected<Error> fail_wrap(std::string message, Error cause) {
  return std::unexpected<Error>(Error::wrap(std::move(message), std::move(cause)));
}

namespace detail {
[[noreturn]] inline void must_failed(const Error& e, const char* expr) {
  std::fprintf(stderr, "MUST(%s) failed: %s\n", expr, e.text().c_str());
  std::abort();
}
}  // namespace detail

}  // namespace tobrin

// Evaluates a Result; on failure returns its error from the enclosing function,
// otherwise yields the value (void Results yield nothing).
#define TRY(expr)                                                   \
  ({                                                                \
    auto&& tobrin_try_r_ = (expr);                                  \
    if (!tobrin_try_r_) return ::std::unexpected(std::move(tobrin_try_r_).error()); \
    std::move(tobrin_try_r_).value();                               \
  })

// Like TRY, but wraps the error under a message first.
#define TRY_WRAP(expr, message)                                                     \
  ({                                                                                \
    auto&& tobrin_try_r_ = (expr);                                                  \
    if (!tobrin_try_r_)                                                             \
      return ::std::unexpected(::tobrin::Error::wrap((message), std::move(tobrin_try_r_).error())); \
    std::move(tobrin_try_r_).value();                                               \
  })

// For what cannot fail: aborts with the error text otherwise.
#define MUST(expr)                                                              \
  ({                                                                            \
    auto&& tobrin_must_r_ = (expr);                                             \
    if (!tobrin_must_r_) ::tobrin::detail::must_failed(tobrin_must_r_.error(), #expr); \
    std::move(tobrin_must_r_).value();                                          \
  })
