#include "unback/xlsx/block_deflater.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/parallel.h"

namespace tobrin::unback::xlsx {
namespace {

constexpr std::size_t kWindow = 32 * 1024;
constexpr unsigned kMaxWorkers = 8;

}  // namespace

// A zlib compressor kept across blocks (set-up costs more than a reset).
struct BlockDeflater::Stream {
  z_stream z{};
  bool ready = false;
  ~Stream() {
    if (ready) deflateEnd(&z);
  }

  // One block: primed with `dict`, ended with a sync flush (or the end of the
  // stream when `last`).
  Result<Bytes> deflate_block(ByteView input, ByteView dict, bool last) {
    const int rc = ready ? deflateReset(&z)
                         : deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return fail("zip: deflate set-up failed with code " + std::to_string(rc));
    ready = true;
    if (!dict.empty() && deflateSetDictionary(&z, dict.data(), static_cast<uInt>(dict.size())) != Z_OK) {
      return fail("zip: deflate dictionary refused");
    }
    Bytes out(deflateBound(&z, input.size()) + 16);
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    std::size_t produced = 0;
    for (;;) {
      z.next_out = out.data() + produced;
      z.avail_out = static_cast<uInt>(out.size() - produced);
      const int r = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
      produced = out.size() - z.avail_out;
      if (last ? r == Z_STREAM_END : (r == Z_OK && z.avail_out > 0)) break;
      if (r != Z_OK && r != Z_BUF_ERROR) return fail("zip: deflate failed with code " + std::to_string(r));
      out.resize(out.size() * 2);
    }
    out.resize(produced);
    return out;
  }
};

struct BlockDeflater::Job {
  Bytes input;
  Bytes dict;
  bool last = false;
  // Set by the worker under the pool's lock (or by the caller when no worker took it).
  bool done = false;
  Result<Bytes> output = Bytes{};
};

class BlockDeflater::Pool {
 public:
  explicit Pool(unsigned workers) : tasks_(workers) {}

  // False when no worker can take it.
  bool submit(const std::shared_ptr<Job>& job) {
    return tasks_.post([this, job] { run(*job); });
  }

  void wait(const Job& job) {
    std::unique_lock lock(mu_);
    done_cv_.wait(lock, [&] { return job.done; });
  }

 private:
  void run(Job& job) {
    thread_local Stream stream;  // one per worker, kept across blocks
    Result<Bytes> out = fail("zip: deflate ran out of memory");
    try {
      out = stream.deflate_block(job.input, job.dict, job.last);
    } catch (const std::bad_alloc&) {
      // the job still ends, with that error
    }
    {
      std::lock_guard lock(mu_);
      job.output = std::move(out);
      job.done = true;
    }
    done_cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable done_cv_;
  TaskPool tasks_;  // last: its workers end before the rest goes
};

BlockDeflater::BlockDeflater(unsigned workers)
    : workers_(workers != 0 ? workers : std::clamp(processor_count(), 1u, kMaxWorkers)),
      inline_stream_(std::make_unique<Stream>()) {}

BlockDeflater::~BlockDeflater() = default;

void BlockDeflater::begin() {
  // Jobs of an abandoned stream may still run; they only touch their own data.
  in_flight_.clear();
  pooled_ = false;
  block_.clear();
  window_.clear();
}

Result<void> BlockDeflater::add(ByteView data, const Emit& emit) {
  while (!data.empty()) {
    if (block_.size() == kBlockSize) TRY(submit(false, emit));
    const std::size_t n = std::min(data.size(), kBlockSize - block_.size());
    block_.insert(block_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    data = data.subspan(n);
  }
  return {};
}

Result<void> BlockDeflater::finish(const Emit& emit) {
  TRY(submit(true, emit));
  while (!in_flight_.empty()) TRY(emit_front(emit));
  return {};
}

Result<void> BlockDeflater::submit(bool last, const Emit& emit) {
  if (last && !pooled_) {
    // A stream of one block needs no worker (and keeps its buffer).
    auto out = TRY(inline_stream_->deflate_block(block_, {}, true));
    block_.clear();
    return emit(out);
  }
  auto job = std::make_shared<Job>();
  job->dict = window_;
  job->last = last;
  // The next block's dictionary: the last 32 KiB of everything so far.
  if (block_.size() >= kWindow) {
    window_.assign(block_.end() - kWindow, block_.end());
  } else {
    window_.insert(window_.end(), block_.begin(), block_.end());
    if (window_.size() > kWindow) window_.erase(window_.begin(), window_.end() - kWindow);
  }
  job->input = std::exchange(block_, Bytes());
  pooled_ = true;
  if (!pool_) pool_ = std::make_unique<Pool>(workers_);
  if (!pool_->submit(job)) {
    job->output = inline_stream_->deflate_block(job->input, job->dict, job->last);
    job->done = true;
  }
  in_flight_.push_back(std::move(job));
  while (in_flight_.size() > 2 * static_cast<std::size_t>(workers_)) TRY(emit_front(emit));
  return {};
}

Result<void> BlockDeflater::emit_front(const Emit& emit) {
  std::shared_ptr<Job> job = std::move(in_flight_.front());
  in_flight_.pop_front();
  pool_->wait(*job);
  if (!job->output) return fail(job->output.error());
  return emit(*job->output);
}

}  // namespace tobrin::unback::xlsx
