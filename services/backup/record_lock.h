// One operation per record folder: an advisory lock on the folder itself.
// An operation of this process that still holds it (a superseded one
// running its clean-ups) is waited for, up to a bound; a lock held by
// another program instance refuses at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "base/result.h"
#include "base/unique_fd.h"

namespace tobrin::services::backup {

extern const ErrorId kErrRecordBusy;

class RecordLock {
 public:
  static Result<RecordLock> acquire(const std::filesystem::path& record,
                                    std::chrono::milliseconds wait = std::chrono::seconds(10));
  RecordLock(RecordLock&& o) noexcept : key_(std::exchange(o.key_, {})), fd_(std::move(o.fd_)) {}
  RecordLock& operator=(RecordLock&&) = delete;
  ~RecordLock();

 private:
  RecordLock(std::string key, UniqueFd fd) : key_(std::move(key)), fd_(std::move(fd)) {}
  std::string key_;
  UniqueFd fd_;
};

}  // namespace tobrin::services::backup
