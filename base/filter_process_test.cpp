/*
 * Runs run_filter on small system programs and shell commands, covering the normal exchange first
 * and then each way a child can fail, hang or ignore its input.
 */
#include "base/filter_process.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tobrin {
namespace {

TEST(FilterProcess, InputInOutputOut) {
  // Sending all 1 MiB before reading would deadlock, since cat stops reading once its own output
  // is full.
  std::string big(1u << 20, 'x');  // larger than a pipe's buffer both ways
  auto out = run_filter({"/bin/cat"}, as_bytes(big));
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(as_chars(*out), big);
  auto empty = run_filter({"/bin/sh", "-c", "printf abc"}, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(as_chars(*empty), "abc");
}

TEST(FilterProcess, FailuresDeadlinesAndCaps) {
  auto status = run_filter({"/bin/sh", "-c", "exit 4"}, {});
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().text().find("exit status 4"), std::string::npos);
  // $$ is the shell itself, so the direct child ends by the signal.
  auto signal = run_filter({"/bin/sh", "-c", "kill -SEGV $$"}, {});
  ASSERT_FALSE(signal);
  EXPECT_NE(signal.error().text().find("signal 11"), std::string::npos);
  const auto start = std::chrono::steady_clock::now();
  auto hang = run_filter({"/bin/sleep", "30"}, as_bytes("input"), {std::chrono::milliseconds(300)});
  ASSERT_FALSE(hang);
  EXPECT_EQ(hang.error().root_kind(), ErrorKind::kTimeout);
  // A child that closes its output but keeps running is killed at the deadline too.
  auto linger = run_filter({"/bin/sh", "-c", "exec >&-; sleep 30"}, {}, {std::chrono::milliseconds(300)});
  ASSERT_FALSE(linger);
  EXPECT_EQ(linger.error().root_kind(), ErrorKind::kTimeout);
  // Both children would sleep 30 seconds, so staying under 20 shows they were killed and not
  // waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // 5000 bytes against a cap of 4096, with ample time, so only the cap can fail.
  auto capped = run_filter({"/bin/sh", "-c", "head -c 5000 /dev/zero"}, {}, {std::chrono::seconds(30), 4096});
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().root_kind(), ErrorKind::kMalformed);
  EXPECT_FALSE(run_filter({"/no/such/program"}, {}));
  EXPECT_FALSE(run_filter({}, {}));
  // A child that never reads its input still gives its answer.
  const std::string big(1u << 20, 'x');
  auto deaf = run_filter({"/bin/sh", "-c", "exec <&-; printf ok"}, as_bytes(big));
  ASSERT_TRUE(deaf) << deaf.error().text();
  EXPECT_EQ(as_chars(*deaf), "ok");
}

}  // namespace
}  // namespace tobrin
