/*
 * Builds the library's errors in two steps: a readable message, then a typed detail that callers
 * search for in the chain. Each message is composed before its strings are moved into the detail;
 * the other order would read moved-from text.
 */
#include "plist/errors.h"

#include <utility>

namespace tobrin::plist {

namespace {

// Without a cause even a format mismatch gets kind kMalformed, so the detail, not the kind, tells
// the two form errors apart.
Error with_cause(std::string message, std::optional<Error> cause) {
  if (cause) return Error::wrap(std::move(message), std::move(*cause));
  return Error(std::move(message), ErrorKind::kMalformed);
}

}  // namespace

Error format_mismatch_error(std::string format, std::optional<Error> cause) {
  std::string msg = "plist: input is not a property list in form \"" + format + "\"";
  return with_cause(std::move(msg), std::move(cause)).with_detail(FormatMismatch{std::move(format)});
}

Error malformed_error(std::string format, std::optional<Error> cause) {
  std::string msg = "plist: malformed property list in form \"" + format + "\"";
  return with_cause(std::move(msg), std::move(cause)).with_detail(Malformed{std::move(format)});
}

Error unsupported_type_error(std::string type) {
  std::string msg = "plist: unsupported type " + type;
  return Error(std::move(msg), ErrorKind::kUnsupported).with_detail(UnsupportedType{std::move(type)});
}

Error type_mismatch_error(std::string target_type, std::string node_kind) {
  std::string msg = "plist: cannot decode " + node_kind + " into value of type " + target_type;
  return Error(std::move(msg), ErrorKind::kMalformed)
      .with_detail(TypeMismatch{std::move(target_type), std::move(node_kind)});
}

}  // namespace tobrin::plist
