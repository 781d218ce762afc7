// Test helpers of the backup client: a DeviceLinkConn on one end of a socket
// pair with a fresh host folder, and the device's side of the framing.
#pragma once

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "base/net.h"
#include "device/backup/device_link.h"
#include "plist/plist.h"
#include "device/testing/test_support.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device::backup::testing {

// Frames a value as the device would (binary body).
inline Bytes device_frame(const plist::Value& v) {
  Bytes body = MUST(plist::encode(v, plist::EncodeOptions{plist::Format::kBinary, "", "1.0", plist::XmlStyle::kIndent}));
  Bytes out;
  append_be<std::uint32_t>(out, static_cast<std::uint32_t>(body.size()));
  append(out, body);
  return out;
}

inline Bytes read_exact(Stream& s, std::size_t n) {
  Bytes b(n);
  MUST(read_full(s, b));
  return b;
}

// One frame's body.
inline Bytes read_body(Stream& s) {
  Bytes len = read_exact(s, 4);
  return read_exact(s, load_be<std::uint32_t>(len.data()));
}

inline plist::Array read_array(Stream& s) { return MUST(plist::decode_plist(read_body(s))).as<plist::Array>(); }

inline plist::Value str(std::string_view s) { return plist::make_string(std::string(s)); }
inline plist::Value list(std::initializer_list<plist::Value> items) { return plist::Value(plist::Array{items}); }

// A link whose device end is `device`, serving the host folder `root`.
struct LinkPair {
  test_util::TempDir dir;
  std::unique_ptr<net::FdStream> device;
  std::unique_ptr<DeviceLinkConn> link;
  LinkPair() {
    auto [a, b] = MUST(net::socket_pair());
    device = std::move(b);
    link = std::make_unique<DeviceLinkConn>(std::move(a), dir.path(), "00008110-000A1C2E3F40801E");
  }
  std::filesystem::path root() const { return dir.path(); }
  void send(const plist::Value& v) { MUST(device->write(device_frame(v))); }
};

// True when /usr/bin/python3 runs `code` with the file as sys.argv[1] and exits 0.
inline bool python_accepts(const std::string& file, const std::string& code) {
  std::string cmd = "/usr/bin/python3 -c \"" + code + "\" '" + file + "'";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace tobrin::device::backup::testing
