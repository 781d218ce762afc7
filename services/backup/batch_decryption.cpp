#include "services/backup/batch_decryption.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "base/parallel.h"

namespace tobrin::services::backup {

namespace uf = unback::format;

namespace {

// More threads than this gain nothing: they wait on the same file system.
constexpr std::size_t kThreads = 4;
// Enough files to keep the threads busy, few enough stored bytes that a
// cancel is not held up by a batch of large ones.
constexpr std::size_t kMaxJobs = 256;
constexpr std::uint64_t kMaxBytes = std::uint64_t{64} << 20;

void wipe(DecryptionBatch::Job& job) { OPENSSL_cleanse(job.key.data(), job.key.size()); }

}  // namespace

DecryptionBatch::DecryptionBatch(const ConfinedDir& record, const ConfinedDir& tree) : record_(record), tree_(tree) {
  jobs_.reserve(kMaxJobs);
}

DecryptionBatch::~DecryptionBatch() {
  for (Job& job : jobs_) wipe(job);
}

bool DecryptionBatch::admits(std::string_view dest) const { return names_.place(dest) == dest; }

bool DecryptionBatch::full() const { return jobs_.size() >= kMaxJobs || bytes_ >= kMaxBytes; }

void DecryptionBatch::add(Job job) {
  names_.taken(job.dest);
  bytes_ += static_cast<std::uint64_t>(std::max<std::int64_t>(job.size, 0));
  jobs_.push_back(std::move(job));
}

Result<void> DecryptionBatch::run(const Context& ctx, const Outcome& outcome) {
  std::vector<std::optional<Result<uf::DecryptedFile>>> done(jobs_.size());
  for_each_index(jobs_.size(), kThreads, [&](std::size_t i) {
    Job& job = jobs_[i];
    if (!ctx.done()) {
      try {
        done[i] = uf::decrypt_stored_file(record_, job.src, job.key, job.size, tree_, job.dest);
      } catch (const std::exception& e) {  // out of memory: this file fails, the rest goes on
        done[i] = fail("decrypt " + job.src + ": " + e.what());
      }
    }
    wipe(job);
  });
  Result<void> result;
  for (std::size_t i = 0; i < jobs_.size() && result; ++i) {
    if (done[i]) result = outcome(jobs_[i], *done[i]);
    else result = ctx.check();
  }
  jobs_.clear();
  bytes_ = 0;
  names_ = {};
  return result;
}

}  // namespace tobrin::services::backup
