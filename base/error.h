// Errors as values: a message, an optional wrapped cause, a kind from a closed
// set, an optional identity (for named error values that callers test for) and
// an optional typed detail (for error types that carry fields).
#pragma once

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tobrin {

// The closed set of root kinds callers switch on.
enum class ErrorKind {
  kGeneric,
  kEndOfStream,    // the peer closed cleanly before any byte of a unit arrived
  kUnexpectedEnd,  // the stream ended inside a unit
  kTimeout,        // a deadline passed
  kCancelled,      // the caller's stop token fired
  kRefused,        // connection refused / peer not there
  kMalformed,      // input violates its format
  kNotFound,
  kUnsupported,
  kIo,             // an operating-system failure
};

// A named error value ("sentinel"): compared by address, tested anywhere in a chain.
struct ErrorId {
  const char* name;
};

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kGeneric);
  // An error value with identity; its message is the id's name.
  explicit Error(const ErrorId& id, ErrorKind kind = ErrorKind::kGeneric);

  // Wraps `cause` under `message`; the cause stays in the chain.
  static Error wrap(std::string message, Error cause);

  // Attaches a typed detail (for error types with fields); returns *this.
  template <class T>
  Error&& with_detail(T detail) && {
    detail_ = std::make_shared<std::any>(std::move(detail));
    return std::move(*this);
  }
  Error&& with_id(const ErrorId& id) && {
    id_ = &id;
    return std::move(*this);
  }

  // Own message, without causes.
  const std::string& message() const { return message_; }
  // Full text: "outer: inner: root".
  std::string text() const;
  ErrorKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }
  const Error& root() const;
  // The root's kind; a wrapper's kind only counts when it has no cause.
  ErrorKind root_kind() const { return root().kind_; }

  // True when any error in the chain has this kind.
  bool has_kind(ErrorKind kind) const;
  bool is_end_of_stream() const { return has_kind(ErrorKind::kEndOfStream); }
  bool is_timeout() const { return has_kind(ErrorKind::kTimeout); }
  bool is_cancelled() const { return has_kind(ErrorKind::kCancelled); }
  // True when any error in the chain has this identity.
  bool is(const ErrorId& id) const;

  // First detail of type T in the chain, or nullptr.
  template <class T>
  const T* find() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->detail_) {
        if (const T* p = std::any_cast<T>(e->detail_.get())) return p;
      }
    }
    return nullptr;
  }

 private:
  std::string message_;
  ErrorKind kind_;
  const ErrorId* id_ = nullptr;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<std::any> detail_;
};

}  // namespace tobrin
