// The console's parts without a device: the filter, the first-line rule, the
// batching of lines, file names read back, pruning against real processes,
// and the log scan's pattern.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/process.h"
#include "services/console/console_lines.h"
#include "services/console/console_log.h"
#include "services/monitor/record_dirs.h"
#include "services/monitor/testing/test_support.h"

namespace tobrin::services::console {
namespace {

// The console works on the monitor's data-folder rules and test helpers.
using namespace monitor;

namespace fs = std::filesystem;
using testing::Child;
using testing::DataFolderTest;
using testing::LogCapture;

TEST(ConsoleFilter, KeywordAndPidTogether) {
  auto c = ConsoleLogService::create(std::make_shared<const devices::DeviceAccess>());
  struct Case {
    std::string keyword, pid, text;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"", "", "anything at all\n", true},
      {"Wifi", "", "kernel[0] <Notice>: Wifi up\n", true},
      {"wifi", "", "kernel[0] <Notice>: Wifi up\n", false},
      {"", "12", "app[12] <Error>: x\n", true},
      {"", "12", "app[123] <Error>: x\n", false},
      {"", "12", "app 12 <Error>: x\n", false},
      {"up", "12", "app[12]: Wifi up\n", true},
      {"down", "12", "app[12]: Wifi up\n", false},
      {"up", "13", "app[12]: Wifi up\n", false},
  };
  for (const auto& k : cases) {
    c->ChangeKeyOrPid(k.keyword, k.pid);
    EXPECT_EQ(c->passes_console_filter(k.text), k.passes) << k.keyword << " / " << k.pid << " / " << k.text;
  }
}

TEST(ConsoleLines, FirstLineOfARecord) {
  EXPECT_EQ(first_line_lf("one"), "one\n");
  EXPECT_EQ(first_line_lf("one\ntwo\nthree"), "one\n");
  EXPECT_EQ(first_line_lf("\nsecond"), "\n");
  EXPECT_EQ(first_line_lf(""), "\n");
}

// A device log the test feeds; next() waits for a record, close() (the
// interrupt) makes a waiting next() fail at once.
class FedLog {
 public:
  void feed(std::vector<std::string> lines) {
    std::lock_guard lock(mu_);
    for (auto& l : lines) lines_.push_back(std::move(l));
    cv_.notify_all();
  }
  void end() {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  LineSource source() {
    return {[this]() -> Result<std::string> {
              std::unique_lock lock(mu_);
              cv_.wait(lock, [&] { return !lines_.empty() || ended_ || closed_; });
              if (closed_) return fail("closed", ErrorKind::kIo);
              if (lines_.empty()) return fail(Error("end", ErrorKind::kEndOfStream));
              std::string l = std::move(lines_.front());
              lines_.pop_front();
              return l;
            },
            [this] {
              std::lock_guard lock(mu_);
              closed_ = true;
              cv_.notify_all();
            }};
  }
  bool closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool ended_ = false;
  bool closed_ = false;
};

struct Recorded {
  std::mutex mu;
  std::string file;
  std::vector<std::vector<std::string>> batches;
  LineSink sink(std::function<bool(std::string_view)> accept = [](std::string_view) { return true; }) {
    return {accept,
            [this](std::string_view t) -> Result<void> {
              std::lock_guard lock(mu);
              file += t;
              return {};
            },
            [this](const std::vector<std::string>& b) {
              std::lock_guard lock(mu);
              batches.push_back(b);
            }};
  }
  std::vector<std::size_t> sizes() {
    std::lock_guard lock(mu);
    std::vector<std::size_t> out;
    for (const auto& b : batches) out.push_back(b.size());
    return out;
  }
};

std::vector<std::string> numbered(int n, const std::string& tail = "") {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("line " + std::to_string(i) + tail);
  return out;
}

TEST(ConsoleLines, TwentyFiveLinesGoAsTenTenAndFive) {
  FedLog log;
  Recorded rec;
  log.feed(numbered(25, "\nsecond line of the record"));
  std::thread ender([&] {
    // The last five wait for the interval, then the stream ends.
    for (int i = 0; i < 500 && rec.sizes().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log.end();
  });
  ASSERT_TRUE(batch_lines(log.source(), rec.sink(), std::chrono::milliseconds(30)));
  ender.join();
  EXPECT_EQ(rec.sizes(), (std::vector<std::size_t>{10, 10, 5}));
  std::string want;
  for (const auto& l : numbered(25)) want += l + "\n";
  EXPECT_EQ(rec.file, want);
  EXPECT_EQ(rec.batches[2].back(), "line 24\n");
  EXPECT_TRUE(log.closed()) << "the source is interrupted on the way out";
}

TEST(ConsoleLines, EndOfStreamSendsTheOpenBatchAndRejectedLinesAreDropped) {
  FedLog log;
  Recorded rec;
  log.feed({"keep 1", "drop 2", "keep 3"});
  log.end();
  ASSERT_TRUE(batch_lines(log.source(), rec.sink([](std::string_view t) { return t.starts_with("keep"); }),
                          std::chrono::hours(1)));
  ASSERT_EQ(rec.batches.size(), 1u);
  EXPECT_EQ(rec.batches[0], (std::vector<std::string>{"keep 1\n", "keep 3\n"}));
  EXPECT_EQ(rec.file, "keep 1\nkeep 3\n");
}

TEST(ConsoleLines, AFailedWriteEndsAtOnceWithoutItsBatch) {
  FedLog log;  // never ends: the write failure must stop the producer
  Recorded rec;
  log.feed({"a", "b", "c"});
  LineSink sink = rec.sink();
  int writes = 0;
  sink.write = [&](std::string_view) -> Result<void> {
    if (++writes == 2) return fail("disk full", ErrorKind::kIo);
    return {};
  };
  auto r = batch_lines(log.source(), sink, std::chrono::hours(1));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("disk full"), std::string::npos);
  EXPECT_TRUE(rec.batches.empty());
}

TEST(ConsoleLines, AThrowingReadEndsTheStreamLikeAReadError) {
  LogCapture logs;
  Recorded rec;
  int calls = 0;
  LineSource source{[&]() -> Result<std::string> {
                      if (++calls == 1) return std::string("first");
                      throw std::runtime_error("reader broke");
                    },
                    {}};
  ASSERT_TRUE(batch_lines(source, rec.sink(), std::chrono::hours(1)));
  ASSERT_EQ(rec.batches.size(), 1u);
  EXPECT_EQ(rec.batches[0], (std::vector<std::string>{"first\n"}));
  auto errors = logs.records(log::Level::kError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(LogCapture::attr(errors[0], "panic"), "reader broke");
}

// More records than the queue holds while the sink is slow: none is lost.
TEST(ConsoleLines, ASlowSinkHoldsTheReaderBackAndLosesNothing) {
  FedLog log;
  Recorded rec;
  log.feed(numbered(static_cast<int>(kLineQueueSize) * 3));
  log.end();
  LineSink sink = rec.sink();
  auto emit = sink.emit;
  sink.emit = [&](const std::vector<std::string>& b) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    emit(b);
  };
  ASSERT_TRUE(batch_lines(log.source(), sink, std::chrono::hours(1)));
  std::size_t lines = 0;
  for (auto n : rec.sizes()) {
    EXPECT_LE(n, kMaxBatchLines);
    lines += n;
  }
  EXPECT_EQ(lines, kLineQueueSize * 3);
  // The file and the batches keep the arrival order.
  std::string want;
  for (const auto& l : numbered(static_cast<int>(kLineQueueSize) * 3)) want += l + "\n";
  std::string batched;
  for (const auto& b : rec.batches) {
    for (const auto& l : b) batched += l;
  }
  EXPECT_EQ(rec.file, want);
  EXPECT_EQ(batched, want);
}

TEST(ConsoleFiles, NamesCarryTheStartTimeAndThePid) {
  using namespace std::chrono;
  auto t = system_clock::time_point(seconds(1714552200)) + milliseconds(7);
  std::string name = console_log_file_name(t, 4242);
  EXPECT_TRUE(is_console_log_name(name)) << name;
  EXPECT_EQ(pid_from_dir_name(name), 4242) << name;
  EXPECT_NE(name.find("007-p4242.log"), std::string::npos) << name;
  EXPECT_EQ(pid_from_dir_name(console_log_file_name(t + milliseconds(993), 7)), 7);
}

class ConsolePrune : public DataFolderTest {
 protected:
  fs::path file(const std::string& name) {
    fs::create_directories(data());
    fs::path p = data() / name;
    core::testing::spit(p, "x");
    return p;
  }
};

TEST_F(ConsolePrune, OwnDeadAndOldGoLiveKeptAndOthersStay) {
  Child live;
  Child dead;
  dead.end();
  const auto now = std::chrono::system_clock::now();
  fs::path own_earlier = file(console_log_file_name(now, current_process_id()));
  fs::path keep = file("console-keep-p" + std::to_string(current_process_id()) + ".log");
  fs::path of_live = file(console_log_file_name(now, live.pid()));
  fs::path of_dead = file(console_log_file_name(now, dead.pid()));
  fs::path old_no_pid = file("console-old.log");
  fs::last_write_time(old_no_pid, fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
  fs::path new_no_pid = file("console-new.log");
  fs::path other_name = file("other-p" + std::to_string(dead.pid()) + ".log");
  fs::path other_ext = file("console-p" + std::to_string(dead.pid()) + ".txt");
  fs::create_directories(data() / ("console-dir-p" + std::to_string(dead.pid()) + ".log"));

  prune_console_logs(keep.string());
  EXPECT_FALSE(fs::exists(own_earlier));
  EXPECT_TRUE(fs::exists(keep));
  EXPECT_TRUE(fs::exists(of_live));
  EXPECT_FALSE(fs::exists(of_dead));
  EXPECT_FALSE(fs::exists(old_no_pid));
  EXPECT_TRUE(fs::exists(new_no_pid));
  EXPECT_TRUE(fs::exists(other_name));
  EXPECT_TRUE(fs::exists(other_ext));
  EXPECT_TRUE(fs::is_directory(data() / ("console-dir-p" + std::to_string(dead.pid()) + ".log")));

  prune_console_logs("");  // the start-up form: this run's own files go too
  EXPECT_FALSE(fs::exists(keep));
  EXPECT_TRUE(fs::exists(of_live));
}

TEST(ConsoleScan, PairsOfALine) {
  const std::regex pattern{std::string(kMiniProgramPattern)};
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, std::string>> pair;
  };
  const std::vector<Case> cases = {
      {"WeChat[812] <Notice>: mini program launched pid: 901 ppid: 812", std::make_pair("901", "812")},
      {"launchd[1]: spawned pid=77, ppid=1 (x)", std::make_pair("77", "1")},
      {"x pid: 0 ppid: 812", std::nullopt},
      {"x pid: 901 ppid: 0", std::nullopt},
      {"x ppid: 812 only", std::nullopt},
      {"x pid: 901\nppid: 812 on the second line", std::nullopt},
      {"x rapid: 5 ppid: 6", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mini_program_pair(pattern, c.line), c.pair) << c.line;
}

}  // namespace
}  // namespace tobrin::services::console
