#include "base/sys_call.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace tobrin {
namespace {

TEST(SysCallTest, AFailureNamesWhatAndKeepsTheNumber) {
  auto r = sys_call("open /nonexistent/x", [] { return ::open("/nonexistent/x", O_RDONLY | O_CLOEXEC); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "open /nonexistent/x: No such file or directory");
  EXPECT_EQ(r.error().root_kind(), ErrorKind::kIo);
  EXPECT_EQ(sys_error_number(r.error()), ENOENT);
  EXPECT_EQ(sys_error_number(Error::wrap("outer", r.error())), ENOENT);  // anywhere in the chain
  EXPECT_EQ(sys_error_number(Error("not from a system call")), 0);
}

TEST(SysCallTest, AnInterruptedCallIsMadeAgain) {
  int calls = 0;
  auto r = sys_call("read", [&] {
    if (++calls < 3) {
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
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sys_error_number(refused.error()), EBADF);
}

TEST(SysCallTest, WriteAllDeliversEveryByte) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Bytes data(1 << 20);  // more than a pipe takes in one write
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  Bytes got;
  std::thread reader([&] {
    std::uint8_t buf[4096];
    for (;;) {
      auto n = sys_call("read", [&] { return ::read(fds[0], buf, sizeof buf); });
      if (!n || *n == 0) return;
      got.insert(got.end(), buf, buf + *n);
    }
  });
  EXPECT_TRUE(sys_write_all(fds[1], data, "write pipe"));
  EXPECT_TRUE(sys_close(fds[1], "close pipe"));
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got, data);
}

}  // namespace
}  // namespace tobrin
