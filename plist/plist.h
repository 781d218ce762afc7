// Top-level property-list entry points: decode any form into a value tree,
// encode a value tree in a chosen form.
#pragma once

#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "plist/value.h"

namespace tobrin::plist {

struct Decoded {
  Value root;
  Format format = Format::kNotSet;
  std::string xml_version;  // "1.0" or "1.1" after an XML decode, else empty
  bool lax = false;         // set after an OpenStep decode
};

// Detects the form (binary, XML, OpenStep, GNUStep) and reads the document.
Result<Decoded> decode(ByteView data);

enum class XmlStyle : int { kIndent = 0, kTag = 1, kDirect = 2 };

struct EncodeOptions {
  Format format = Format::kBinary;
  std::string indent;
  std::string xml_version = "1.0";
  XmlStyle xml_style = XmlStyle::kIndent;
};

Result<Bytes> encode(const Value& root, const EncodeOptions& options);

// The helpers device service clients use: kind 0 XML (tab indent, "1.0"),
// kind 1 binary.
enum class Encoding : int { kXml = 0, kBinary = 1 };
Result<Bytes> encode_plist(const Value& root, Encoding kind);
Result<Value> decode_plist(ByteView data);
// Fails unless the root is a dictionary.
Result<Dictionary> decode_plist_map(ByteView data);

}  // namespace tobrin::plist
