// The record writer: part files, the merged record (golden bytes and read
// back by Python's json module), size accounting, closing.
#include <fcntl.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/process.h"
#include "services/monitor/record_dirs.h"
#include "services/monitor/record_words.h"
#include "services/monitor/record_writer.h"
#include "services/monitor/testing/test_support.h"

namespace tobrin::services::monitor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DataFolderTest;

class RecordWriterTest : public DataFolderTest {
 protected:
  // Python's json module reads the record, so a mistake shared by our writer and our own parser
  // cannot hide. The script's answer is itself JSON.
  json python_summary(const fs::path& record) { return json::parse(testing::run_python("record_summary.py", {record.string()})); }
};

TEST_F(RecordWriterTest, GoldenRecordBytes) {
  auto w = RecordWriter::open("");
  // Streams in another order than the file's.
  ASSERT_TRUE(w->append("gpu", json{{"b", "<"}}));
  ASSERT_TRUE(w->append("system", json{{"a", 1}}));
  ASSERT_TRUE(w->append("system", json{{"a", 2.5}}));
  fs::path out = dir_.path() / "record.json";
  // The meta keys are given out of order; nlohmann's default object sorts them, so cpuCount is
  // written first.
  ASSERT_TRUE(w->write_file(out, json{{"processList", json::array({{{"pid", 1}}})}, {"cpuCount", 4}}));
  // Each meta entry ends with a line feed, and the comma belongs to the entry that follows.
  // Streams have no line feed and take the order of kRecordStreams, not that of the appends. The
  // "<" is stored as an escape.
  EXPECT_EQ(core::testing::slurp(out),
            "{\"cpuCount\":4\n,\"processList\":[{\"pid\":1}]\n,\"system\":[{\"a\":1},{\"a\":2.5}],\"gpu\":[{\"b\":\"\\u003c\"}]}");
  EXPECT_EQ(w->counts(), (std::map<std::string, int>{{"gpu", 1}, {"system", 2}}));
  // Each line with its line feed: {"b":"\u003c"} {"a":1} {"a":2.5}
  EXPECT_EQ(w->bytes(), 15 + 8 + 10);
  w->close();
}

TEST_F(RecordWriterTest, EmptySessionAndMetaOnly) {
  auto w = RecordWriter::open("");
  fs::path out = dir_.path() / "empty.json";
  // With no sample there is no stream entry, so the merge opens no part file.
  ASSERT_TRUE(w->write_file(out, json::object()));
  EXPECT_EQ(core::testing::slurp(out), "{}");
  // Writing does not close the writer, and a second record to the same path replaces the first.
  ASSERT_TRUE(w->write_file(out, json{{"charts", json::array({"cpu"})}}));
  EXPECT_EQ(core::testing::slurp(out), "{\"charts\":[\"cpu\"]\n}");
  w->close();
}

// Part files edited from outside: CR LF endings, blank lines and a last line
// without its line feed; the record still holds every sample, in order.
TEST_F(RecordWriterTest, PartLinesWithCrLfAndNoLastLineFeed) {
  auto w = RecordWriter::open("");
  // This append matters for more than its sample: it registers the stream. write_file skips
  // streams it does not know, even when a part file exists.
  ASSERT_TRUE(w->append("energy", json{{"i", 0}}));
  fs::path part = w->dir() / "energy.part";
  // The edit is seen because the merge opens the part file again by its path. In the third sample
  // the CR and LF are JSON escapes, plain backslash sequences, so they are content and have to
  // survive.
  core::testing::spit(part, "{\"i\":0}\r\n\r\n{\"i\":1}\r\n{\"i\":\"x\\r\\n\"}\r\n\n{\"i\":3}");
  ASSERT_TRUE(w->append("core", json{{"fps", 60}}));
  fs::path out = dir_.path() / "crlf.json";
  ASSERT_TRUE(w->write_file(out, json{{"charts", json::array({"fps"})}}));
  json s = python_summary(out);
  EXPECT_FALSE(s["has_cr"].get<bool>()) << core::testing::slurp(out);
  // The keys are listed in file order: meta first, then energy before core.
  EXPECT_EQ(s["keys"], json::array({"charts", "energy", "core"}));
  EXPECT_EQ(s["streams"]["energy"]["all"], json::array({{{"i", 0}}, {{"i", 1}}, {{"i", "x\r\n"}}, {{"i", 3}}}));
  EXPECT_EQ(s["streams"]["core"]["all"], json::array({{{"fps", 60}}}));
  w->close();
}

// Line ends, CRs and blank lines on and around the merge's read boundaries,
// beside the plain reading: split at LF, CRs at the end dropped, blank
// lines skipped, joined by commas.
TEST_F(RecordWriterTest, PartLinesAcrossReadBoundaries) {
  // A slow but obvious version that holds the whole text in memory, used as the reference for
  // copy_part_lines.
  auto plain = [](const std::string& text) {
    std::string out = "[";
    std::size_t at = 0;
    bool first = true;
    // The end itself is allowed as a start: after a final line feed the search finds nothing, the
    // rest is empty and the loop ends.
    while (at <= text.size()) {
      std::size_t lf = text.find('\n', at);
      std::string line = text.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
      while (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) {
        if (!first) out += ",";
        first = false;
        out += line;
      }
      if (lf == std::string::npos) break;
      at = lf + 1;
    }
    return out + "]";
  };
  const std::size_t b = kMergeBufferSize;
  struct Case {
    const char* what;
    std::string text;
  };
  // The lengths assume that a read fills the buffer of b bytes. With b - 1 letters the CR is the
  // last byte of the first read, so the copy must hold it back until the next read shows whether
  // the line ends there. In the case of 40 CRs one is held and 39 arrive with the "q"; all 40
  // belong to the line. The line of 2b + 77 letters spans three reads and must get no comma
  // between them.
  const std::vector<Case> cases = {
      {"CR as a read's last byte", std::string(b - 1, 'a') + "\r\n" + "b\n"},
      {"LF as a read's first byte", std::string(b - 2, 'a') + "\r\r\nb"},
      {"CR inside a line at the boundary", std::string(b - 1, 'a') + "\rc\nd\n"},
      {"blank lines at the boundary", std::string(b - 3, 'a') + "\n\r\n\n\n\r\r\n" + "e"},
      {"a line of several reads", "x\n" + std::string(2 * b + 77, 'y') + "\r\n" + "z"},
      {"many CRs held over a boundary", std::string(b - 1, 'a') + std::string(40, '\r') + "q\n"},
      {"only blank lines", "\r\n\n\r\r\n"},
  };
  for (const auto& c : cases) {
    fs::path part = dir_.path() / "lines.part";
    core::testing::spit(part, c.text);
    fs::path out = dir_.path() / "joined.txt";
    {
      auto file = MUST(AtomicFileWriter::create(out));
      BufferedWriter buffered(file, kMergeBufferSize);
      ASSERT_TRUE(copy_part_lines(buffered, part)) << c.what;
      // Flush has to come before commit, or the bytes still in the buffer would be absent from the
      // renamed file. write_file keeps the same order.
      ASSERT_TRUE(buffered.flush());
      ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(core::testing::slurp(out), plain(c.text)) << c.what;
  }
}

TEST_F(RecordWriterTest, ManySamplesFromManyThreadsReadBackInOrder) {
  auto w = RecordWriter::open("");
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has a stream of its own, the first four of kRecordStreams. The index is
      // captured by value because the loop goes on changing its variable.
      std::string stream(kRecordStreams[static_cast<std::size_t>(t)]);
      for (int i = 0; i < kPerThread; ++i) {
        // The line break is escaped by the encoder. A raw one would split the sample into two
        // lines of the part file and so into two list entries.
        ASSERT_TRUE(w->append(stream, json{{"i", i}, {"text", "line\nbreak \u2028 <&>"}, {"v", i * 0.25}}));
      }
    });
  }
  // Destroying a jthread joins it, so all samples are in before the merge starts.
  threads.clear();
  fs::path out = dir_.path() / "many.json";
  ASSERT_TRUE(w->write_file(out, json::object()));
  json s = python_summary(out);
  for (int t = 0; t < kThreads; ++t) {
    const auto& st = s["streams"][std::string(kRecordStreams[static_cast<std::size_t>(t)])];
    ASSERT_EQ(st["count"], kPerThread);
    // The mutex does not order the threads among themselves, but one producer per stream keeps
    // each stream in sequence.
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(st["all"][i]["i"], i);
    EXPECT_EQ(st["last"]["text"], "line\nbreak \u2028 <&>");
  }
  // bytes() counts a line feed per sample. The merge drops those 8000 and adds 7996 commas inside
  // the lists, 8 brackets, 2 braces, 3 commas between streams and 34 bytes of keys with their
  // colons: 43 bytes more than bytes().
  EXPECT_EQ(fs::file_size(out), static_cast<std::uintmax_t>(w->bytes()) - kThreads * kPerThread /* line feeds */ +
                                    kThreads * kPerThread - kThreads /* commas */ + kThreads * 2 /* brackets */ + 2 +
                                    kThreads - 1 + std::string("\"system\":\"gpu\":\"network\":\"energy\":").size());
  w->close();
}

TEST_F(RecordWriterTest, WorkingFoldersCloseAndRefuse) {
  auto a = RecordWriter::open("/some/record/dir");
  auto b = RecordWriter::open("");
  std::string prefix = "p-" + std::to_string(current_process_id()) + "-s-";
  ASSERT_TRUE(a->dir().filename().string().starts_with(prefix)) << a->dir();
  auto seq = [&](const fs::path& d) { return std::stoi(d.filename().string().substr(prefix.size())); };
  // Holds while no other writer is opened between the two, since the counter is shared by the
  // whole process.
  EXPECT_EQ(seq(b->dir()), seq(a->dir()) + 1) << "a second writer never reuses the first one's folder";
  EXPECT_EQ(a->dir().parent_path(), data() / kPartsRoot);
  // The marker is there before any sample, because open writes it rather than the first append.
  auto marker = read_record_dir_marker(a->dir());
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->pid, current_process_id());
  EXPECT_EQ(marker->record_dir, "/some/record/dir");
  // Readable and writable by the owner alone.
  EXPECT_EQ(fs::status(a->dir() / kMarkerFileName).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(a->append("system", json{{"x", 1}}));
  a->close();
  EXPECT_FALSE(fs::exists(a->dir()));
  // append checks for closing before it looks up the stream. That order matters, since the lookup
  // would create the folder again.
  auto late = a->append("system", json{{"x", 2}});
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().text().find("closed"), std::string::npos);
  EXPECT_FALSE(fs::exists(a->dir())) << "a closed writer makes no folder again";
  EXPECT_TRUE(fs::exists(data() / kPartsRoot)) << "b still works in the root";
  // b has no samples, so its folder holds just the marker; close removes it and then the root,
  // which is now empty.
  b->close();
  EXPECT_FALSE(fs::exists(data() / kPartsRoot)) << "the emptied root goes with the last writer";
}

TEST_F(RecordWriterTest, FailuresLeaveTheTargetAlone) {
  auto w = RecordWriter::open("");
  ASSERT_TRUE(w->append("system", json{{"x", 1}}));
  fs::path out = dir_.path() / "kept.json";
  core::testing::spit(out, "earlier record");
  // Binary values have no JSON form, so encoding fails halfway through the merge. The function
  // returns before the commit, and the existing file is never replaced.
  auto bad = w->write_file(out, json{{"blob", json::binary({1, 2})}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("binary"), std::string::npos);
  EXPECT_EQ(core::testing::slurp(out), "earlier record");
  // The part file is created before the value is encoded, so the stream remains with a count of 0.
  // A later record would hold it as an empty list.
  EXPECT_FALSE(w->append("gpu", json::binary({1})));
  EXPECT_EQ(w->counts().count("gpu"), 1u) << "the stream exists, the failed sample is not counted";
  EXPECT_EQ(w->counts().at("gpu"), 0);
  // Parent folders of the target are not created; the write fails instead.
  auto into_missing = w->write_file(dir_.path() / "no" / "such" / "folder.json", json::object());
  EXPECT_FALSE(into_missing);
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << "no temporary left: " << e.path();
  }
  w->close();
}

}  // namespace
}  // namespace tobrin::services::monitor
