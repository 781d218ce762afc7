// Blocking socket loops for the raw references of the benchmarks: the plain
// way to move bytes that our clients are measured against.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace tobrin::bench {

inline bool send_all(int fd, const void* p, std::size_t n) {
  auto* c = static_cast<const std::uint8_t*>(p);
  while (n > 0) {
    ssize_t w = ::send(fd, c, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    c += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

inline bool recv_all(int fd, void* p, std::size_t n) {
  auto* c = static_cast<std::uint8_t*>(p);
  while (n > 0) {
    ssize_t r = ::recv(fd, c, n, 0);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace tobrin::bench
