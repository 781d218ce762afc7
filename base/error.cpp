#include "base/error.h"

namespace tobrin {

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

Error::Error(const ErrorId& id, ErrorKind kind) : message_(id.name), kind_(kind), id_(&id) {}

Error Error::wrap(std::string message, Error cause) {
  Error e(std::move(message), ErrorKind::kGeneric);
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

std::string Error::text() const {
  std::string out = message_;
  for (const Error* e = cause(); e != nullptr; e = e->cause()) {
    if (!out.empty() && !e->message_.empty()) out += ": ";
    out += e->message_;
  }
  return out;
}

const Error& Error::root() const {
  const Error* e = this;
  while (e->cause() != nullptr) e = e->cause();
  return *e;
}

bool Error::has_kind(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

bool Error::is(const ErrorId& id) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->id_ == &id) return true;
  }
  return false;
}

}  // namespace tobrin
