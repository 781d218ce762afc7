// Test tool for the plistlib oracle: decodes each input document (any form)
// and writes it again in the form asked for.
//
//   plist_roundtrip binary|xml IN OUT [IN OUT ...]
//
// A document that fails to decode or encode gets OUT.err holding the error
// text instead of OUT; the exit status is 0 unless the arguments are wrong or
// a file cannot be read or written.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "plist/plist.h"

namespace {

bool read_file(const std::string& path, tobrin::Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool write_file(const std::string& path, tobrin::ByteView data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tobrin;
  if (argc < 4 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: plist_roundtrip binary|xml IN OUT [IN OUT ...]\n");
    return 2;
  }
  const std::string form = argv[1];
  plist::EncodeOptions options;
  if (form == "xml") {
    options.format = plist::Format::kXml;
    options.indent = "\t";
  } else if (form != "binary") {
    std::fprintf(stderr, "unknown form %s\n", form.c_str());
    return 2;
  }
  for (int i = 2; i + 1 < argc; i += 2) {
    Bytes input;
    if (!read_file(argv[i], input)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    const std::string out = argv[i + 1];
    auto decoded = plist::decode(input);
    Result<Bytes> encoded = decoded ? plist::encode(decoded->root, options) : Result<Bytes>(fail(decoded.error()));
    bool ok = encoded ? write_file(out, *encoded) : write_file(out + ".err", as_bytes(encoded.error().text()));
    if (!ok) {
      std::fprintf(stderr, "cannot write %s\n", out.c_str());
      return 1;
    }
  }
  return 0;
}
