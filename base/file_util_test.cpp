/*
 * Runs the file helpers against real files in a fresh folder for each test, and checks what is
 * left on disk as well as what the call returned. Results are read back through plain streams and
 * the folder is listed, so a stray temporary fails a test even when the target's bytes are right.
 * Failures come from real system conditions: a missing folder, a lowered file-size limit,
 * /dev/full, or a descriptor opened for the wrong direction.
 */
#include "base/file_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_util/file_size_limit.h"

namespace tobrin {
namespace {

namespace fs = std::filesystem;

class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> n{0};
    // The process id keeps test processes running side by side apart, and the counter does so for
    // tests within one process. A folder left by an earlier process with the same id is cleared
    // first.
    dir_ = fs::temp_directory_path() / ("tobrin-base-file-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failure there, so a cleanup problem does not throw
    // out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Sorted, because directory_iterator gives no fixed order and the tests compare with literal
  // lists. Names starting with a dot are listed too.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Reads without the helpers under test, so a fault in read_file cannot hide one in the writer. A
  // file that cannot be opened comes back as an empty string.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
  static unsigned mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  fs::path dir_;
};

TEST_F(FileUtilTest, ReplacesTheWholeFileAndLeavesNoTemporary) {
  const fs::path f = dir_ / "a.txt";
  ASSERT_TRUE(write_file_atomic(f, std::string_view("a longer first version")));
  // The second text is shorter on purpose: written in place without truncation it would leave
  // "shortger first version".
  ASSERT_TRUE(write_file_atomic(f, std::string_view("short")));
  EXPECT_EQ(slurp(f), "short");
  const Bytes bin = {0, 1, 2, 0xff};
  ASSERT_TRUE(write_file_atomic(f, ByteView(bin)));
  // The length is given because the text starts with a zero byte; without it the string would be
  // empty.
  EXPECT_EQ(slurp(f), std::string("\0\1\2\xff", 4));
  EXPECT_EQ(names(), std::vector<std::string>{"a.txt"});
}

TEST_F(FileUtilTest, UnsyncedWriteStillReplacesWholeAndAFileSystemFlushReportsAMissingFolder) {
  const fs::path f = dir_ / "batch.bin";
  ASSERT_TRUE(write_file_atomic(f, std::string_view("old")));
  // The fields are bits, exact and sync in that order, so this write keeps the umask and skips the
  // flush.
  ASSERT_TRUE(write_file_atomic(f, std::string_view("new bytes"), AtomicWriteMode{0644, false, false}));
  EXPECT_EQ(slurp(f), "new bytes");
  EXPECT_EQ(names(), std::vector<std::string>{"batch.bin"});
  EXPECT_TRUE(sync_file_system(dir_));
  const auto missing = sync_file_system(dir_ / "gone");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("gone"), std::string::npos);
}

TEST_F(FileUtilTest, FailedReplaceLeavesNothingBehind) {
  auto r = write_file_atomic(dir_ / "missing/dir/file.plist", as_bytes("data"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::kIo);
  // A target that is a directory cannot be replaced: the temporary file goes away.
  fs::create_directories(dir_ / "target.plist");
  // Unlike the case above, the folder exists, so the failure comes only at the rename, after the
  // temporary was made and filled.
  EXPECT_FALSE(write_file_atomic(dir_ / "target.plist", as_bytes("data"), {.bits = 0600, .exact = true}));
  EXPECT_EQ(names(), std::vector<std::string>{"target.plist"});
}

TEST_F(FileUtilTest, ExactModeIgnoresTheUmaskPlainModeHonoursIt) {
  // The umask belongs to the whole process, so it is put back before the first ASSERT that could
  // leave the test. Under 0077 the plain file gets 0644 & ~0077 = 0600.
  const mode_t old = ::umask(0077);
  auto plain = write_file_atomic(dir_ / "plain", as_bytes("x"), {.bits = 0644});
  ::umask(0277);  // would strip the owner's write bit
  // If this umask applied, 0600 & ~0277 would give 0400, so reading back 0600 shows that the mode
  // was set explicitly.
  auto exact = write_file_atomic(dir_ / "exact", as_bytes("x"), {.bits = 0600, .exact = true});
  ::umask(old);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(exact);
  EXPECT_EQ(mode_of(dir_ / "plain"), 0600u);
  EXPECT_EQ(mode_of(dir_ / "exact"), 0600u);
}

TEST_F(FileUtilTest, PiecewiseWriterShowsTheFileOnlyAfterCommit) {
  const fs::path f = dir_ / "out.bin";
  ASSERT_TRUE(write_file_atomic(f, std::string_view("old")));
  {
    auto w = AtomicFileWriter::create(f).value();
    ASSERT_TRUE(w.write(as_bytes("new ")));
    ASSERT_TRUE(w.write(as_bytes("content")));
    EXPECT_EQ(slurp(f), "old");
    EXPECT_EQ(names().size(), 2u);  // the target and the temporary
  }
  // Dropped without commit: the temporary is gone, the old file is kept.
  EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(slurp(f), "old");

  auto w = AtomicFileWriter::create(f).value();
  ASSERT_TRUE(w.write(as_bytes("new content")));
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(slurp(f), "new content");
  EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
  // A committed writer is finished: it takes no more data, and a second commit is an error too.
  EXPECT_FALSE(w.write(as_bytes("late")));
  EXPECT_FALSE(w.commit());
}

// A write the file system refuses (here: past the file-size limit) removes the
// temporary at once and leaves the target as it was.
TEST_F(FileUtilTest, PiecewiseWriterFailureDiscardsTheTemporary) {
  const fs::path f = dir_ / "out.bin";
  ASSERT_TRUE(write_file_atomic(f, std::string_view("old")));
  auto w = AtomicFileWriter::create(f).value();
  // The lambda ends the limit object's life before the checks below run. 10000 bytes against a
  // limit of 4096 cannot all be written.
  auto r = [&] {
    test_util::FileSizeLimit limit(4096);
    EXPECT_TRUE(limit.ok());
    return w.write(ByteView(Bytes(10000, 'x')));
  }();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::kIo);
  // The writer is still alive here, so it was the failed write that removed the temporary, not the
  // destructor.
  EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
  EXPECT_FALSE(w.commit());
  EXPECT_EQ(slurp(f), "old");
}

// The bytes after the source's offset land after what the target holds,
// whether the kernel copies (a file) or the buffer must (a pipe).
TEST_F(FileUtilTest, CopyFileBytesCopiesTheRestOfTheSourceAfterTheTargetsBytes) {
  // Nothing at all, a single byte, and 3145735 bytes, which is more than a pipe holds by default
  // and no multiple of a usual buffer size.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{(3 << 20) + 7}}) {
    std::string body(size, '\0');
    // The first term alone repeats every 256 bytes; the second makes each 4 KiB block start one
    // higher than the block before, so neighbouring blocks that change places are noticed.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    const fs::path src = dir_ / "src.bin";
    ASSERT_TRUE(write_file_atomic(src, "skip" + body));
    for (const bool piped : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (piped ? " piped" : " from a file"));
      const fs::path dst = dir_ / "dst.bin";
      ASSERT_TRUE(write_file_atomic(dst, std::string_view("kept")));
      // O_APPEND puts the copy behind "kept"; a plain open would start at offset 0 and overwrite
      // it.
      File out = File::open(dst, O_WRONLY | O_APPEND).value();
      Result<void> copied;
      if (piped) {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        File read_end = File::adopt(p[0], "pipe");
        // The pipe must be filled from another thread, since a body larger than its capacity would
        // block before the copy began. The thread owns the write end, and closing it when done
        // gives the copy its end of file. Declared after read_end, the thread is joined before
        // that end closes.
        std::jthread feed([&, w = File::adopt(p[1], "pipe")]() mutable {
          EXPECT_TRUE(w.write_all(body));
        });
        copied = copy_file_bytes(read_end.fd(), out.fd(), "R", "W");
      } else {
        File in = File::open(src, O_RDONLY).value();
        // Moves past "skip", so only a copy that starts at the current offset matches.
        ASSERT_EQ(::lseek(in.fd(), 4, SEEK_SET), 4);
        copied = copy_file_bytes(in.fd(), out.fd(), "R", "W");
      }
      ASSERT_TRUE(copied) << copied.error().text();
      ASSERT_TRUE(out.close());
      // Compared inside EXPECT_TRUE so that a mismatch prints the size and not megabytes of body.
      EXPECT_TRUE(slurp(dst) == "kept" + body) << "size " << fs::file_size(dst);
    }
  }
}

// A failure names the side that failed, also when the kernel met it half-way.
TEST_F(FileUtilTest, CopyFileBytesNamesTheSideThatFailed) {
  const fs::path src = dir_ / "src.bin";
  ASSERT_TRUE(write_file_atomic(src, std::string(10000, 'x')));
  const fs::path dst = dir_ / "dst.bin";
  {
    // The source is open for writing only, so reading it fails with EBADF while the target is in
    // order.
    File in = File::open(src, O_WRONLY).value();
    File out = File::open(dst, O_WRONLY | O_CREAT | O_TRUNC).value();
    auto r = copy_file_bytes(in.fd(), out.fd(), "R", "W");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "R: Bad file descriptor");
  }
  {
    File in = File::open(src, O_RDONLY).value();
    // Linux fails every write to /dev/full with ENOSPC, so the write side breaks without filling a
    // disk.
    File full = File::open("/dev/full", O_WRONLY).value();
    auto r = copy_file_bytes(in.fd(), full.fd(), "R", "W");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "W: No space left on device");
  }
  {
    File in = File::open(src, O_RDONLY).value();
    File out = File::open(dst, O_WRONLY | O_CREAT | O_TRUNC).value();
    auto r = [&] {
      test_util::FileSizeLimit limit(4096);
      EXPECT_TRUE(limit.ok());
      return copy_file_bytes(in.fd(), out.fd(), "R", "W");
    }();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "W: File too large");
    // The part that fitted under the limit stays in the target, which shows that the failure came
    // half-way and not at the first byte.
    EXPECT_EQ(fs::file_size(dst), 4096u);
  }
}

TEST_F(FileUtilTest, PiecewiseWriterCopiesAFileInOrDiscardsTheTemporary) {
  const fs::path src = dir_ / "src.bin";
  ASSERT_TRUE(write_file_atomic(src, std::string(10000, 'y')));
  const fs::path f = dir_ / "out.bin";
  ASSERT_TRUE(write_file_atomic(f, std::string_view("old")));
  {
    File in = File::open(src, O_RDONLY).value();
    auto w = AtomicFileWriter::create(f).value();
    auto r = [&] {
      test_util::FileSizeLimit limit(4096);
      EXPECT_TRUE(limit.ok());
      return w.copy_from(in.fd(), "read src");
    }();
    ASSERT_FALSE(r);
    // Joining an empty name adds the trailing separator, so the prefix is "write <folder>/". The
    // error names the temporary and not the target, and "read src" is absent because the source
    // could be read.
    EXPECT_TRUE(r.error().text().starts_with("write " + (dir_ / "").string())) << r.error().text();
    EXPECT_TRUE(r.error().text().ends_with(": File too large")) << r.error().text();
    EXPECT_NE(r.error().text().find(".tmp-"), std::string::npos) << r.error().text();
    EXPECT_EQ(names(), (std::vector<std::string>{"out.bin", "src.bin"}));
    EXPECT_FALSE(w.commit());
    EXPECT_EQ(slurp(f), "old");
  }
  File in = File::open(src, O_RDONLY).value();
  auto w = AtomicFileWriter::create(f).value();
  ASSERT_TRUE(w.copy_from(in.fd(), "read src"));
  ASSERT_TRUE(w.commit());
  EXPECT_EQ(slurp(f), std::string(10000, 'y'));
  EXPECT_EQ(names(), (std::vector<std::string>{"out.bin", "src.bin"}));
}

TEST_F(FileUtilTest, ReadsWholeFilesAndTellsAMissingOneApart) {
  std::string big(200'000, 'x');  // more than one read's worth
  // A reader that treated the data as a C string would stop at this byte, 123456 of 200000.
  big[123'456] = '\0';
  ASSERT_TRUE(write_file_atomic(dir_ / "big", std::string_view(big)));
  EXPECT_EQ(read_file(dir_ / "big").value(), big);
  auto bytes = read_file_if_exists(dir_ / "big").value();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), big);

  auto missing = read_file(dir_ / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::kIo);
  EXPECT_NE(missing.error().text().find((dir_ / "none").string()), std::string::npos) << missing.error().text();
  // A missing file is a success holding nullopt here, where read_file above reports kIo.
  EXPECT_EQ(read_file_if_exists(dir_ / "none").value(), std::nullopt);
  // A folder opens but does not read: an error, not an empty file.
  EXPECT_FALSE(read_file(dir_));
  EXPECT_FALSE(read_file_if_exists(dir_));
}

TEST_F(FileUtilTest, RemoveTreeTakesEverythingBelowAndFollowsNoLink) {
  fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "a" / "b" / "c");
  fs::create_directories(tree / "empty");
  std::ofstream(tree / "a" / "f") << "1";
  std::ofstream(tree / "a" / "b" / "c" / "g") << "2";
  fs::create_directories(dir_ / "outside");
  std::ofstream(dir_ / "outside" / "keep") << "kept";
  // A second name for the same file: removing it must leave the content reachable through "keep".
  fs::create_hard_link(dir_ / "outside" / "keep", tree / "a" / "b" / "linked");
  // Following this link would delete "keep" outside the tree.
  fs::create_directory_symlink(dir_ / "outside", tree / "a" / "to-outside");
  fs::create_symlink(dir_ / "outside" / "keep", tree / "file-link");
  ASSERT_TRUE(remove_tree(tree));
  // symlink_status looks at the name itself, so even a dangling link left there would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(slurp(dir_ / "outside" / "keep"), "kept");
  EXPECT_EQ(names(), std::vector<std::string>{"outside"});
  // A missing path is no error; a file or a link on its own goes.
  EXPECT_TRUE(remove_tree(dir_ / "none"));
  fs::create_directory_symlink(dir_ / "outside", dir_ / "link");
  ASSERT_TRUE(remove_tree(dir_ / "link"));
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "keep"));
  ASSERT_TRUE(remove_tree(dir_ / "outside" / "keep"));
  EXPECT_TRUE(fs::is_empty(dir_ / "outside"));
}

}  // namespace
}  // namespace tobrin
