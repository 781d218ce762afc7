/*
 * Tests the system call wrappers with faked results for the retry rule and with a real pipe for
 * the writes. The pipe helper reads on a second thread while the test writes, then hands back what
 * arrived for comparison with the source bytes.
 */
#include "base/sys_call.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <thread>
#include <vector>

namespace tobrin {
namespace {

TEST(SysCallTest, AFailureNamesWhatAndKeepsTheNumber) {
  auto r = sys_call("open /nonexistent/x", [] { return ::open("/nonexistent/x", O_RDONLY | O_CLOEXEC); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "open /nonexistent/x: No such file or directory");
  EXPECT_EQ(r.error().root_kind(), ErrorKind::kIo);
  EXPECT_EQ(sys_error_number(r.error()), ENOENT);
  EXPECT_EQ(sys_error_number(Error::wrap("outer", r.error())), ENOENT);  // anywhere in the chain
  // An Error without a stored number gives 0.
  EXPECT_EQ(sys_error_number(Error("not from a system call")), 0);
}

TEST(SysCallTest, AnInterruptedCallIsMadeAgain) {
  int calls = 0;
  auto r = sys_call("read", [&] {
    if (++calls < 3) {
      // Fails as an interrupted call does, twice; the third call returns 7, so `calls` ends at 3.
      errno = EINTR;
      return -1;
    }
    return 7;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
  EXPECT_EQ(calls, 3);
  calls = 0;
  auto refused = sys_call("write", [&] {
    ++calls;
    errno = EBADF;
    return -1;
  });
  // An error other than EINTR is returned at once, without a second try.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sys_error_number(refused.error()), EBADF);
}

// What arrives at the reading end of a pipe while `write` writes to its
// other end (closed afterwards).
template <class Write>
Bytes through_pipe(Write&& write) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Bytes got;
  // A pipe holds a limited amount, so without a reader running alongside, a large write would
  // block for good.
  std::thread reader([&] {
    std::uint8_t buf[4096];
    for (;;) {
      auto n = sys_call("read", [&] { return ::read(fds[0], buf, sizeof buf); });
      // Zero is end of file, which comes once the writing end is closed.
      if (!n || *n == 0) return;
      got.insert(got.end(), buf, buf + *n);
    }
  });
  write(fds[1]);
  // Must come before join(): the reader waits for end of file. `got` is read after the join, so
  // the threads do not race on it.
  EXPECT_TRUE(sys_close(fds[1], "close pipe"));
  reader.join();
  ::close(fds[0]);
  return got;
}

TEST(SysCallTest, WriteAllDeliversEveryByte) {
  Bytes data(1 << 20);  // more than a pipe takes in one write
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(through_pipe([&](int fd) { EXPECT_TRUE(sys_write_all(fd, data, "write pipe")); }), data);
}

TEST(SysCallTest, WritevAllDeliversEveryPieceInOrder) {
  // More pieces than one call takes, empty ones among them, more bytes than the pipe holds.
  Bytes data(3000 * 173);
  // The shifted term changes every 512 bytes, so blocks that are lost or swapped do not match by
  // the pattern repeating.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 11 + (i >> 9));
  std::vector<iovec> pieces;
  for (std::size_t at = 0, i = 0; at < data.size(); ++i) {
    // Every seventh piece is empty, the first included; others grow by 37 modulo 500 (37, 74,
    // 111), and the last is cut to what remains.
    std::size_t n = std::min<std::size_t>(i % 7 == 0 ? 0 : (i * 37) % 500, data.size() - at);
    pieces.push_back(iovec{data.data() + at, n});
    at += n;
  }
  ASSERT_GT(pieces.size(), static_cast<std::size_t>(IOV_MAX));
  EXPECT_EQ(through_pipe([&](int fd) { EXPECT_TRUE(sys_writev_all(fd, pieces, "write pipe")); }), data);
  iovec none{data.data(), 0};
  EXPECT_TRUE(sys_writev_all(-1, std::span(&none, 1), "nothing to write"));  // no call made
  // Piece 0 is empty and would make no call, so piece 1 is used to reach the bad descriptor.
  auto refused = sys_writev_all(-1, std::span(pieces.data() + 1, 1), "write closed");
  ASSERT_FALSE(refused);
  EXPECT_EQ(sys_error_number(refused.error()), EBADF);
}

}  // namespace
}  // namespace tobrin
