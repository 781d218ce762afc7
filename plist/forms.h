// The readers and writers of each form, as the top-level decoder and encoder
// call them. Readers fail with FormatMismatch (not this form) or Malformed
// (this form, broken); see plist/errors.h.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/io.h"
#include "base/result.h"
#include "plist/plist.h"
#include "plist/value.h"

namespace tobrin::plist {

// Binary form ("bplist00").
Result<Value> read_binary(ByteView data);
Result<void> write_binary(const Value& root, Writer& out);

// XML form.
struct XmlDocument {
  Value root;
  std::string version;  // "1.0" when the document has no declaration
};
Result<XmlDocument> read_xml(ByteView data);
// Style kIndent needs version "1.0" or "1.1"; the other styles do not check it.
Result<void> write_xml(const Value& root, Writer& out, XmlStyle style, std::string_view indent,
                       std::string_view version);

// OpenStep and GNUStep text forms.
struct TextDocument {
  Value root;
  Format format = Format::kOpenStep;  // kGnuStep when GNUStep syntax was used
};
Result<TextDocument> read_text(ByteView data);
Result<void> write_text(const Value& root, Writer& out, Format format, std::string_view indent);

// Dictionary operations shared by the readers and writers.
void sort_by_key(Dictionary& d);
void sort_by_normalized_key(Dictionary& d);
void merge_duplicate_keys(Dictionary& d);
// A one-entry {"CF$UID": integer} dictionary becomes a Uid; lax also takes a decimal text.
// Returns true when `v` was replaced.
bool dictionary_as_uid(Value& v, bool lax);

}  // namespace tobrin::plist
