#include "base/io.h"

#include <algorithm>
#include <cstring>

namespace tobrin {

Error end_of_stream_error() { return Error("end of stream", ErrorKind::kEndOfStream); }
Error unexpected_end_error() { return Error("unexpected end of stream", ErrorKind::kUnexpectedEnd); }

Result<void> Writer::write_parts(std::span<const ByteView> parts) {
  Bytes joined;
  for (ByteView part : parts) append(joined, part);
  return write(joined);
}

Result<void> read_full(Reader& r, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = r.read(buf.subspan(got));
    if (!n) {
      if (n.error().is_end_of_stream() && got > 0) return fail(unexpected_end_error());
      return fail(std::move(n).error());
    }
    got += *n;
  }
  return {};
}

Result<Bytes> read_all(Reader& r, std::size_t limit) {
  Bytes out;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    auto n = r.read(chunk);
    if (!n) {
      if (n.error().is_end_of_stream()) return out;
      return fail(std::move(n).error());
    }
    if (out.size() + *n > limit) return fail("input exceeds " + std::to_string(limit) + " bytes");
    out.insert(out.end(), chunk, chunk + *n);
  }
}

Result<std::size_t> SpanReader::read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return std::size_t{0};
  if (pos_ >= data_.size()) return fail(end_of_stream_error());
  std::size_t n = std::min(buf.size(), data_.size() - pos_);
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace tobrin
