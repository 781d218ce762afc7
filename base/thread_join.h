// The end of a thread's owner: join_thread(t) stops and joins t. A thread
// cannot join itself, and an owner may end on its own thread (a reader that
// drops the last reference to what it reads for, a handler that stops its
// server); that thread is then kept until it has ended, and joined by a
// later call or as the process exits. Nothing is ever detached.
#pragma once

#include <cstddef>
#include <thread>

namespace tobrin {

// Returns at once when `t` is the calling thread (it is kept as above);
// otherwise when `t` has ended. `t` is empty afterwards.
void join_thread(std::jthread& t);

// Threads kept that have not been joined yet.
std::size_t kept_threads_ForTesting();

}  // namespace tobrin
