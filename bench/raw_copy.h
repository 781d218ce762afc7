// The raw references of the backup benchmarks: files moved over a Unix socket
// with a minimal framing, [name length][name][size][bytes] per file and a
// zero length at the end, between plain loops and plain open/write/close.
// The peers in the simulator's process read and write through the same
// stream class as the simulated services (poll deadlines and all), so both
// sides of a figure have the same peer costs and the ratio shows the client's.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/io.h"
#include "base/net.h"
#include "bench/raw_socket.h"
#include "testing/devsim/backup/backup_sim.h"

namespace tobrin::bench {

inline int listen_at(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) return -1;
  return fd;
}

inline int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Peer: to every connection, every file with the simulated device's bytes
// (its host name as the name), then the end. Like the simulated device, one
// write per block of 64 KiB, the file's header with its first.
inline void raw_sender(int listener, std::vector<devsim::backup::SimFile> files) {
  constexpr std::size_t kBlock = 65536;
  std::vector<std::uint8_t> buf;
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    auto s = net::FdStream::adopt(fd);
    if (!s) continue;
    auto put = [&](const void* p, std::size_t n) {
      return (*s)->write(ByteView(static_cast<const std::uint8_t*>(p), n)).has_value();
    };
    bool ok = true;
    for (std::size_t i = 0; i < files.size() && ok; ++i) {
      const auto& f = files[i];
      std::uint32_t len = static_cast<std::uint32_t>(f.host_name.size());
      std::uint64_t size = f.size;
      const std::size_t head = 4 + len + 8;
      if (buf.size() < head + kBlock) buf.resize(head + kBlock);
      std::memcpy(buf.data(), &len, 4);
      std::memcpy(buf.data() + 4, f.host_name.data(), len);
      std::memcpy(buf.data() + 4 + len, &size, 8);
      std::size_t used = head;
      std::uint64_t off = 0;
      do {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - off));
        devsim::backup::sim_file_fill(f, off, buf.data() + used, n);
        ok = put(buf.data(), used + n);
        off += n;
        used = 0;
      } while (ok && off < size);
    }
    std::uint32_t end = 0;
    (void)put(&end, 4);  // the receiver sees the end either way
  }
}

// Peer: reads the files of every connection and drops them; one byte at the end.
inline void raw_sink(int listener) {
  std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    auto s = net::FdStream::adopt(fd);
    if (!s) continue;
    auto get = [&](void* p, std::size_t n) {
      return read_full(**s, std::span(static_cast<std::uint8_t*>(p), n)).has_value();
    };
    for (;;) {
      std::uint32_t len = 0;
      if (!get(&len, 4) || len == 0) break;
      std::string name(len, '\0');
      std::uint64_t size = 0;
      if (!get(name.data(), len) || !get(&size, 8)) break;
      while (size > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size));
        auto got = (*s)->read(std::span(buf.data(), n));
        if (!got) break;
        size -= *got;
      }
    }
    char ack = 1;
    (void)(*s)->write(ByteView(reinterpret_cast<const std::uint8_t*>(&ack), 1));  // the sender waits for it
  }
}

// Ours-side reference: receives every file from a raw_sender into root/name.
inline bool raw_receive(const std::string& socket, const std::filesystem::path& root) {
  int fd = connect_to(socket);
  if (fd < 0) return false;
  std::set<std::string> made;
  std::vector<std::uint8_t> buf(1 << 20);
  bool ok = true;
  for (;;) {
    std::uint32_t len = 0;
    if (!recv_all(fd, &len, 4)) ok = false;
    if (!ok || len == 0) break;
    std::string name(len, '\0');
    std::uint64_t size = 0;
    if (!recv_all(fd, name.data(), len) || !recv_all(fd, &size, 8)) {
      ok = false;
      break;
    }
    std::filesystem::path path = root / name;
    std::string parent = path.parent_path().string();
    if (made.insert(parent).second) std::filesystem::create_directories(parent);
    int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    while (size > 0) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size));
      if (!recv_all(fd, buf.data(), n)) {
        ok = false;
        break;
      }
      if (::write(out, buf.data(), n) != static_cast<ssize_t>(n)) ok = false;
      size -= n;
    }
    ::close(out);
  }
  ::close(fd);
  return ok;
}

// Ours-side reference: sends each (name, file) to a raw_sink and waits for its byte.
inline bool raw_send(const std::string& socket, const std::vector<std::pair<std::string, std::filesystem::path>>& files) {
  int fd = connect_to(socket);
  if (fd < 0) return false;
  std::vector<std::uint8_t> buf(1 << 20);
  bool ok = true;
  for (std::size_t i = 0; i < files.size() && ok; ++i) {
    const auto& [name, path] = files[i];
    int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::error_code ec;
    std::uint64_t size = std::filesystem::file_size(path, ec);
    std::uint32_t len = static_cast<std::uint32_t>(name.size());
    ok = in >= 0 && !ec && send_all(fd, &len, 4) && send_all(fd, name.data(), len) && send_all(fd, &size, 8);
    for (ssize_t n; ok && (n = ::read(in, buf.data(), buf.size())) > 0;) ok = send_all(fd, buf.data(), static_cast<std::size_t>(n));
    if (in >= 0) ::close(in);
  }
  std::uint32_t end = 0;
  char ack = 0;
  ok = ok && send_all(fd, &end, 4) && recv_all(fd, &ack, 1);
  ::close(fd);
  return ok;
}

}  // namespace tobrin::bench
