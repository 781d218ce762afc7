#include "services/backup/record_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>

#include "base/sys_call.h"

namespace tobrin::services::backup {

const ErrorId kErrRecordBusy{"backup record is in use by another operation"};

namespace {

// The records this process holds; flock alone would also make one
// process's operations wait, but could not tell them from another instance.
std::mutex held_mu;
std::condition_variable held_cv;
std::set<std::string> held;

}  // namespace

Result<RecordLock> RecordLock::acquire(const std::filesystem::path& record, std::chrono::milliseconds wait) {
  std::error_code ec;
  std::string key = std::filesystem::absolute(record, ec).lexically_normal().string();
  if (ec) key = record.lexically_normal().string();
  while (!key.empty() && key.back() == '/' && key.size() > 1) key.pop_back();
  std::unique_lock lock(held_mu);
  if (!held_cv.wait_for(lock, wait, [&] { return !held.contains(key); })) return fail(Error(kErrRecordBusy));
  UniqueFd fd(TRY(sys_call("open " + key, [&] { return ::open(key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); })));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail(Error(kErrRecordBusy));
    return fail(sys_error("lock " + key, errno));
  }
  held.insert(key);
  return RecordLock(std::move(key), std::move(fd));
}

RecordLock::~RecordLock() {
  if (key_.empty()) return;
  fd_.reset();  // closing the last descriptor releases the lock
  {
    std::lock_guard lock(held_mu);
    held.erase(key_);
  }
  held_cv.notify_all();
}

}  // namespace tobrin::services::backup
