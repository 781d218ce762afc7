// Error types of the property-list library. They are Error values carrying a
// typed detail, so callers can test for them anywhere in a chain.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace tobrin::plist {

// Soft failure of a reader: the input is not in this form; the decoder may try another.
struct FormatMismatch {
  std::string format;  // "XML", "binary", "text", ...
};
// Hard failure: the input is in this form but broken; no other form is tried.
struct Malformed {
  std::string format;
};
// A value with no property-list form.
struct UnsupportedType {
  std::string type;
};
// A node stored into a target of another kind.
struct TypeMismatch {
  std::string target_type;
  std::string node_kind;
};

Error format_mismatch_error(std::string format, std::optional<Error> cause = std::nullopt);
Error malformed_error(std::string format, std::optional<Error> cause = std::nullopt);
Error unsupported_type_error(std::string type);
Error type_mismatch_error(std::string target_type, std::string node_kind);

inline bool is_format_mismatch(const Error& e) { return e.find<FormatMismatch>() != nullptr; }
inline bool is_malformed(const Error& e) { return e.find<Malformed>() != nullptr; }

// Every reader (binary, XML, text) refuses documents nested deeper than this,
// failing cleanly instead of exhausting the stack.
inline constexpr int kMaxNestingDepth = 512;

}  // namespace tobrin::plist
