#include "services/backup/record_keys.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

#include "core/safe_task.h"

namespace tobrin::services::backup {

namespace fs = std::filesystem;
namespace uf = unback::format;

Result<UnlockedRecord> UnlockedRecord::unlock(const Context& ctx, const fs::path& record, std::string_view password) {
  uf::KeyBag bag = TRY(uf::read_record_keybag(record, password));
  return unlock(ctx, record, password, std::move(bag));
}

Result<UnlockedRecord> UnlockedRecord::unlock(const Context& ctx, const fs::path& record, std::string_view password,
                                              uf::KeyBag bag) {
  uf::ClassKeys keys = TRY(uf::unwrap_class_keys(bag, password, ctx));
  const ByteView pw = as_bytes(password);
  return UnlockedRecord(record, Bytes(pw.begin(), pw.end()), std::move(bag), std::move(keys));
}

UnlockedRecord::UnlockedRecord(fs::path record, Bytes password, uf::KeyBag bag, uf::ClassKeys keys)
    : record_(std::move(record)), password_(std::move(password)), bag_(std::move(bag)), keys_(std::move(keys)) {}

UnlockedRecord::UnlockedRecord(UnlockedRecord&& o) noexcept
    : record_(std::move(o.record_)),
      password_(std::move(o.password_)),
      bag_(std::move(o.bag_)),
      keys_(std::move(o.keys_)),
      manifest_(std::move(o.manifest_)) {
  o.manifest_.reset();
}

UnlockedRecord& UnlockedRecord::operator=(UnlockedRecord&& o) noexcept {
  if (this == &o) return *this;
  wipe();
  record_ = std::move(o.record_);
  password_ = std::move(o.password_);
  bag_ = std::move(o.bag_);
  keys_ = std::move(o.keys_);
  if (o.manifest_) manifest_.emplace(std::move(*o.manifest_));
  o.manifest_.reset();
  return *this;
}

UnlockedRecord::~UnlockedRecord() { wipe(); }

void UnlockedRecord::wipe() {
  uf::wipe_class_keys(keys_);
  keys_.clear();
  OPENSSL_cleanse(password_.data(), password_.size());
  password_.clear();
  manifest_.reset();
}

Result<fs::path> UnlockedRecord::manifest() {
  if (!manifest_) manifest_.emplace(TRY(uf::decrypt_manifest_db(record_, keys_)));
  return manifest_->path();
}

bool UnlockedRecord::unlocks(const fs::path& record, std::string_view password, const uf::KeyBag& bag) const {
  const ByteView pw = as_bytes(password);
  return !keys_.empty() && record_ == record && bag_ == bag && pw.size() == password_.size() &&
         CRYPTO_memcmp(pw.data(), password_.data(), pw.size()) == 0;
}

RecordKeySlot::~RecordKeySlot() {
  // The expiry thread goes first (it uses the rest); the kept keys are wiped by their own destructor.
  expiry_ = std::jthread();
}

Result<UnlockedRecord> RecordKeySlot::unlock(const Context& ctx, const fs::path& record, std::string_view password) {
  auto bag = uf::read_record_keybag(record, password);
  std::optional<UnlockedRecord> earlier;
  bool in_time = false;
  {
    std::lock_guard lock(mu_);
    earlier = std::move(kept_);
    kept_.reset();
    in_time = Clock::now() < kept_until_;
  }
  if (earlier && bag && in_time && earlier->unlocks(record, password, *bag)) return std::move(*earlier);
  earlier.reset();  // not this call's: wiped now
  if (!bag) return fail(std::move(bag).error());

  auto scope = std::make_shared<CancelScope>(ctx);
  {
    std::lock_guard lock(mu_);
    deriving_.push_back(scope);
  }
  auto unlocked = UnlockedRecord::unlock(scope->context(), record, password, std::move(*bag));
  {
    std::lock_guard lock(mu_);
    std::erase(deriving_, scope);
  }
  return unlocked;
}

void RecordKeySlot::keep(UnlockedRecord unlocked) {
  unlocked.drop_manifest();
  std::optional<UnlockedRecord> earlier;
  {
    std::lock_guard lock(mu_);
    earlier = std::move(kept_);
    kept_.emplace(std::move(unlocked));
    kept_until_ = Clock::now() + limit_;
    ++generation_;
    if (!expiry_.joinable())
      expiry_ = std::jthread([this](std::stop_token stop) {
        (void)core::run_guarded("backup record keys: expiry", [&] { expire(stop); });  // a throw is logged there
      });
  }
  changed_.notify_all();
}

void RecordKeySlot::cancel() {
  std::optional<UnlockedRecord> earlier;
  std::vector<std::shared_ptr<CancelScope>> deriving;
  {
    std::lock_guard lock(mu_);
    earlier = std::move(kept_);
    kept_.reset();
    deriving = deriving_;
  }
  for (const auto& scope : deriving) scope->cancel();
  changed_.notify_all();
}

void RecordKeySlot::expire(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (!kept_) {
      changed_.wait(lock, stop, [&] { return kept_.has_value(); });
      continue;
    }
    const std::uint64_t generation = generation_;
    const Clock::time_point until = kept_until_;
    changed_.wait_until(lock, stop, until, [&] { return generation_ != generation || !kept_; });
    if (kept_ && generation_ == generation && Clock::now() >= until) kept_.reset();
  }
}

void RecordKeySlot::set_hand_over_limit_ForTesting(Clock::duration limit) {
  std::lock_guard lock(mu_);
  limit_ = limit;
}

bool RecordKeySlot::holds_keys_ForTesting() const {
  std::lock_guard lock(mu_);
  return kept_.has_value();
}

}  // namespace tobrin::services::backup
