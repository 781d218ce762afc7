// The unlocked secrets of an encrypted record, for the calls that prepare it.
//
// Deriving the password key takes seconds at a device's iteration counts, so
// one preparation (PruneBackupToApps, DecryptBackupRecord, ExtractBackupApps,
// one after the other) derives it once: each call unlocks through the
// service's RecordKeySlot, and a call after which the page goes on to the
// next keeps its keys there for it. The keys live in memory only and are
// overwritten when they go: at the end of the last call, when a call fails,
// when the user cancels, or when nothing takes them within the hand-over
// limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "unback/format/keybag.h"
#include "unback/format/record_decrypt.h"

namespace tobrin::services::backup {

// One encrypted record unlocked with its password: the class keys, and the
// decrypted copy of its manifest database once a step asked for it (made
// once for all steps of the call that holds this). Move-only; the keys are
// wiped and the copy removed when it goes.
class UnlockedRecord {
 public:
  // read_record_keybag and unwrap_class_keys under `ctx` (their refusals;
  // the context's error when it ends during the derivation).
  static Result<UnlockedRecord> unlock(const Context& ctx, const std::filesystem::path& record,
                                       std::string_view password);
  // The same with the keybag read already.
  static Result<UnlockedRecord> unlock(const Context& ctx, const std::filesystem::path& record,
                                       std::string_view password, unback::format::KeyBag bag);
  UnlockedRecord(UnlockedRecord&& other) noexcept;
  UnlockedRecord& operator=(UnlockedRecord&& other) noexcept;
  ~UnlockedRecord();

  const unback::format::ClassKeys& keys() const { return keys_; }
  // The decrypted manifest copy, made on the first call (decrypt_manifest_db's errors).
  Result<std::filesystem::path> manifest();
  // The same record, password and keybag as these keys were unlocked for.
  bool unlocks(const std::filesystem::path& record, std::string_view password,
               const unback::format::KeyBag& bag) const;
  // Removes the decrypted manifest copy; the keys stay.
  void drop_manifest() { manifest_.reset(); }

 private:
  UnlockedRecord(std::filesystem::path record, Bytes password, unback::format::KeyBag bag,
                 unback::format::ClassKeys keys);
  void wipe();

  std::filesystem::path record_;
  Bytes password_;  // a vector: moves hand over its buffer, no copy is left to wipe
  unback::format::KeyBag bag_;
  unback::format::ClassKeys keys_;
  std::optional<unback::format::DecryptedManifest> manifest_;
};

// The hand-over of one UnlockedRecord from a call of a preparation to the
// next. Thread-safe; the expiry runs on a thread of its own, started with
// the first keep() and joined when the slot goes.
class RecordKeySlot {
 public:
  static constexpr std::chrono::seconds kHandOverLimit{60};

  RecordKeySlot() = default;
  RecordKeySlot(const RecordKeySlot&) = delete;
  RecordKeySlot& operator=(const RecordKeySlot&) = delete;
  ~RecordKeySlot();

  // The record unlocked: what a call kept for this record, password and
  // keybag (taken: the slot is empty after), else a derivation under `ctx`,
  // which cancel() ends too. Whatever else was kept is wiped first. The
  // errors of UnlockedRecord::unlock.
  Result<UnlockedRecord> unlock(const Context& ctx, const std::filesystem::path& record, std::string_view password);
  // Keeps the keys (not the manifest copy) for the next call, for at most
  // the hand-over limit; what was kept before is wiped.
  void keep(UnlockedRecord unlocked);
  // Wipes what is kept and ends the derivations running in unlock().
  void cancel();

  void set_hand_over_limit_ForTesting(Clock::duration limit);
  bool holds_keys_ForTesting() const;

 private:
  void expire(std::stop_token stop);

  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::optional<UnlockedRecord> kept_;
  Clock::time_point kept_until_{};
  std::uint64_t generation_ = 0;  // bumped by every keep()
  Clock::duration limit_ = kHandOverLimit;
  std::vector<std::shared_ptr<CancelScope>> deriving_;
  std::jthread expiry_;
};

}  // namespace tobrin::services::backup
