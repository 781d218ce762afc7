// Byte-stream interfaces shared by the codecs and the connection layers.
//
// Reader::read returns at least one byte, or an error; the end of the stream
// is the error kind kEndOfStream. Writer::write writes every byte or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"

namespace tobrin {

class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<std::size_t> read(std::span<std::uint8_t> buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Result<void> write(ByteView data) = 0;
  // The parts' bytes in order, as one write of them joined would write
  // them: a writer that frames each write (TLS records, packets) frames
  // these as that one write. By default they are joined into one write; a
  // writer that can do without the copy overrides it.
  virtual Result<void> write_parts(std::span<const ByteView> parts);
};

// A connection: both directions, close, and absolute deadlines
// (Clock::time_point::max() clears one). A deadline already past makes a
// pending or later operation fail at once with kTimeout; this is also how a
// reader blocked in another thread is woken.
class Stream : public Reader, public Writer {
 public:
  virtual void close() = 0;
  virtual void set_read_deadline(Clock::time_point t) = 0;
  virtual void set_write_deadline(Clock::time_point t) = 0;
  void set_deadline(Clock::time_point t) {
    set_read_deadline(t);
    set_write_deadline(t);
  }
};

Error end_of_stream_error();
Error unexpected_end_error();

// Fills buf completely. End before the first byte: kEndOfStream; inside: kUnexpectedEnd.
Result<void> read_full(Reader& r, std::span<std::uint8_t> buf);
// Reads until the end of the stream, failing past `limit` bytes.
Result<Bytes> read_all(Reader& r, std::size_t limit);

// A reader over a byte span that can also seek (the plist decoder rewinds).
class SpanReader final : public Reader {
 public:
  explicit SpanReader(ByteView data) : data_(data) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  void seek(std::size_t pos) { pos_ = pos < data_.size() ? pos : data_.size(); }
  std::size_t position() const { return pos_; }
  ByteView data() const { return data_; }
  ByteView rest() const { return data_.subspan(pos_); }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

// A writer appending to a byte vector.
class BytesWriter final : public Writer {
 public:
  explicit BytesWriter(Bytes& out) : out_(out) {}
  Result<void> write(ByteView data) override {
    append(out_, data);
    return {};
  }

 private:
  Bytes& out_;
};

}  // namespace tobrin
