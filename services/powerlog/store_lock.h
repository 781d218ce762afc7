// One read-write lock over the power-log store. Open queries hold the read
// side; a sync's rename and final phase hold the write side. A waiting writer
// holds back new readers, so a steady stream of queries cannot starve a sync.
#pragma once

#include <pthread.h>

namespace tobrin::services::powerlog {

class StoreLock {
 public:
  StoreLock();
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // The shapes std::unique_lock and std::shared_lock expect.
  void lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  pthread_rwlock_t lock_;
};

// The process-wide lock of the store.
StoreLock& store_lock();

}  // namespace tobrin::services::powerlog
