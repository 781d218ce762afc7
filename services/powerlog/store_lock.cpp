#include "services/powerlog/store_lock.h"

#include <cstdlib>

namespace tobrin::services::powerlog {

namespace {
void check(int rc) {
  // Only misuse (unlocking what is not held, a lock taken twice) fails here.
  if (rc != 0) std::abort();
}
}  // namespace

StoreLock::StoreLock() {
  pthread_rwlockattr_t attr;
  check(pthread_rwlockattr_init(&attr));
  // glibc's default kind lets readers overtake a waiting writer.
  check(pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP));
  check(pthread_rwlock_init(&lock_, &attr));
  check(pthread_rwlockattr_destroy(&attr));
}

StoreLock::~StoreLock() { pthread_rwlock_destroy(&lock_); }

void StoreLock::lock() { check(pthread_rwlock_wrlock(&lock_)); }
void StoreLock::unlock() { check(pthread_rwlock_unlock(&lock_)); }
void StoreLock::lock_shared() { check(pthread_rwlock_rdlock(&lock_)); }
bool StoreLock::try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
void StoreLock::unlock_shared() { check(pthread_rwlock_unlock(&lock_)); }

StoreLock& store_lock() {
  static StoreLock lock;
  return lock;
}

}  // namespace tobrin::services::powerlog
