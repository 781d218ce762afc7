#include "plist/plist.h"

#include <cstring>

#include "plist/binary_writer.h"
#include "plist/errors.h"
#include "plist/forms.h"

namespace tobrin::plist {

namespace {

// A binary document is only taken as such when the detection window (41
// bytes) is full; shorter inputs that begin "bplist0" go to the other readers.
constexpr std::size_t kDetectWindow = 41;

bool looks_binary(ByteView data) {
  return data.size() >= kDetectWindow && std::memcmp(data.data(), "bplist0", 7) == 0;
}

}  // namespace

Result<Decoded> decode(ByteView data) {
  if (data.empty()) return fail(malformed_error("", Error("plist: empty input", ErrorKind::kMalformed)));
  Decoded out;
  if (looks_binary(data)) {
    out.root = TRY(read_binary(data));
    out.format = Format::kBinary;
    return out;
  }
  auto xml = read_xml(data);
  if (xml) {
    out.root = std::move(xml->root);
    out.format = Format::kXml;
    out.xml_version = std::move(xml->version);
    return out;
  }
  if (is_malformed(xml.error()) || !is_format_mismatch(xml.error())) return fail(std::move(xml).error());
  TextDocument text = TRY(read_text(data));
  out.root = std::move(text.root);
  out.format = text.format;
  // The OpenStep form stores every scalar as text.
  out.lax = text.format == Format::kOpenStep;
  return out;
}

Result<Bytes> encode(const Value& root, const EncodeOptions& options) {
  if (options.format == Format::kNotSet || options.format == Format::kBinary) return encode_binary(root);
  Bytes bytes;
  BytesWriter out(bytes);
  Result<void> r;
  switch (options.format) {
    case Format::kNotSet:
    case Format::kBinary:
      r = write_binary(root, out);
      break;
    case Format::kXml: {
      XmlStyle style = options.xml_style;
      if (style != XmlStyle::kTag && style != XmlStyle::kDirect) style = XmlStyle::kIndent;
      r = write_xml(root, out, style, options.indent, options.xml_version);
      break;
    }
    case Format::kOpenStep:
    case Format::kGnuStep:
      r = write_text(root, out, options.format, options.indent);
      break;
    default:
      return fail("plist: unknown format " + std::to_string(static_cast<int>(options.format)));
  }
  if (!r) return fail(std::move(r).error());
  return bytes;
}

Result<Bytes> encode_plist(const Value& root, Encoding kind) {
  switch (kind) {
    case Encoding::kXml:
      return TRY_WRAP(encode(root, EncodeOptions{Format::kXml, "\t", "1.0", XmlStyle::kIndent}),
                      "plist: encode XML");
    case Encoding::kBinary:
      return TRY_WRAP(encode(root, EncodeOptions{Format::kBinary, "", "1.0", XmlStyle::kIndent}),
                      "plist: encode binary");
  }
  return fail("plist: unknown encoding kind " + std::to_string(static_cast<int>(kind)));
}

Result<Value> decode_plist(ByteView data) {
  Decoded d = TRY_WRAP(decode(data), "plist: decode");
  return std::move(d.root);
}

Result<Dictionary> decode_plist_map(ByteView data) {
  Value root = TRY(decode_plist(data));
  if (Dictionary* d = root.get_if<Dictionary>()) return std::move(*d);
  return fail_wrap("plist: decode", type_mismatch_error("dictionary", std::string(root.type_name())));
}

}  // namespace tobrin::plist
