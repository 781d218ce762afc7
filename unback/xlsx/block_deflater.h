// One raw deflate stream (the library's default level) made side by side:
// the input is cut into blocks that worker tasks compress at the same time,
// each primed with the 32 KiB of input before it and ended on a byte
// boundary, so their outputs joined in order are one valid stream. The
// output depends only on the input and the block size, never on the number
// of workers or their timing.
//
// A stream of one block is compressed on the calling thread; workers start
// with the first stream that needs them and end with the deflater. At most
// twice as many blocks as workers are in flight, so memory stays bounded
// whatever the stream's length. Not for use from several threads at once.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "base/bytes.h"
#include "base/result.h"

namespace tobrin::unback::xlsx {

class BlockDeflater {
 public:
  inline static constexpr std::size_t kBlockSize = 128 * 1024;
  // Receives compressed bytes in stream order.
  using Emit = std::function<Result<void>(ByteView)>;

  // `workers` 0 picks one per processor, at most 8.
  explicit BlockDeflater(unsigned workers = 0);
  ~BlockDeflater();
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;

  // Starts a new stream (dropping whatever an unfinished one held).
  void begin();
  Result<void> add(ByteView data, const Emit& emit);
  // Compresses what is left, ends the stream and emits the rest of it.
  Result<void> finish(const Emit& emit);

 private:
  struct Job;
  class Pool;

  Result<void> submit(bool last, const Emit& emit);
  Result<void> emit_front(const Emit& emit);

  unsigned workers_;
  std::unique_ptr<Pool> pool_;
  Bytes block_;
  Bytes window_;  // the last 32 KiB of input already submitted
  std::deque<std::shared_ptr<Job>> in_flight_;
  bool pooled_ = false;  // this stream has blocks with the workers
  struct Stream;
  std::unique_ptr<Stream> inline_stream_;
};

}  // namespace tobrin::unback::xlsx
