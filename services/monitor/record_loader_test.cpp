// The record loader: generated records (written by Python, not by our
// writer) come back with their numbers byte-exact, slimmed and thinned as
// the page needs; thinning choices; the load limit; cache files; hostile
// input.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "base/process.h"
#include "core/api_result.h"
#include "i18n/catalogue.h"
#include "services/monitor/json_value.h"
#include "services/monitor/record_dirs.h"
#include "services/monitor/record_loader.h"
#include "services/monitor/record_words.h"
#include "services/monitor/testing/test_support.h"

namespace tobrin::services::monitor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DataFolderTest;

std::string text_of(const JsonValue& v) {
  std::string out;
  append_json(out, v);
  return out;
}

// Each element's text is its own index, so a thinned list still shows which positions of the
// original were kept.
JsonValue::Array numbers(std::size_t n) {
  JsonValue::Array a;
  a.reserve(n);
  for (std::size_t i = 0; i < n; ++i) a.push_back(JsonValue::number(std::to_string(i)));
  return a;
}

// Undoes numbers(). It works on lists whose elements are plain whole numbers, because std::stoul
// throws on text that does not start with one.
std::vector<std::size_t> indexes(const JsonValue::Array& a) {
  std::vector<std::size_t> out;
  for (const auto& v : a) out.push_back(std::stoul(v.text()));
  return out;
}

class RecordLoaderTest : public DataFolderTest {
 protected:
  // Returns the full path so that a call can be passed straight to load_record_file. Loops below
  // reuse one name and count on the new text replacing the old.
  fs::path write(const std::string& name, const std::string& text) {
    fs::path p = dir_.path() / name;
    core::testing::spit(p, text);
    return p;
  }
};

TEST(EvenSample, Table) {
  struct Case {
    std::size_t n, k;
    std::vector<std::size_t> want;
  };
  // For k of at least 2 and below n, the expected indexes follow i * (n - 1) / (k - 1), rounded
  // down. With n = 10 and k = 3 that is 0, 9 / 2 = 4 and 18 / 2 = 9, so both ends stay. One sample
  // means the last point, and k at or above n returns the whole list.
  std::vector<Case> cases = {
      {10, 1, {9}},          {10, 2, {0, 9}},        {10, 3, {0, 4, 9}},   {5, 4, {0, 1, 2, 4}},
      {7, 7, {0, 1, 2, 3, 4, 5, 6}}, {3, 9, {0, 1, 2}}, {6, 5, {0, 1, 2, 3, 5}},
  };
  for (const auto& c : cases) EXPECT_EQ(indexes(even_sample(numbers(c.n), c.k)), c.want) << c.n << " " << c.k;
  // At this size the product in that formula reaches 59999 * 99999, about 6.0e9, which no longer
  // fits in 32 bits. The last element checks that the end is still hit exactly.
  auto big = even_sample(numbers(100000), 60000);
  ASSERT_EQ(big.size(), 60000u);
  EXPECT_EQ(big.front().text(), "0");
  EXPECT_EQ(big.back().text(), "99999");
}

// The load statistics as the page gets them, keys sorted.
TEST(RecordLoadInfo, Text) {
  // Default values are written too: the page finds all five keys even when nothing was loaded.
  RecordLoadInfo empty;
  EXPECT_EQ(empty.to_json().dump(),
            R"({"fileSize":0,"keptPoints":{},"sampled":false,"totalPoints":{},"trimmed":false})");
  // The file size is above the 32-bit range, and the streams are given out of order to show that
  // they come out sorted by name.
  RecordLoadInfo info{123456789012, true, true, {{"system", 3600}, {"gpu", 2}}, {{"system", 3000}}};
  EXPECT_EQ(info.to_json().dump(), R"({"fileSize":123456789012,"keptPoints":{"system":3000},"sampled":true,)"
                                   R"("totalPoints":{"gpu":2,"system":3600},"trimmed":true})");
}

TEST(DownsampleRecord, ThinningChoices) {
  // Points "0".."n-1": their sizes are easy to count.
  auto sizes = [](const RecordStreams& s) {
    std::map<std::string, std::size_t> out;
    // A null stream is counted as 0 points, so it can be compared in the same map as the lists.
    for (const auto& [k, v] : s) out[k] = v ? v->size() : 0;
    return out;
  };
  {
    // One stream sits exactly at the cap of 60000 points and the other is one above it. The budget
    // of 2^40 bytes is far out of reach, so the cap alone causes the thinning.
    RecordStreams s{{"gpu", numbers(60000)}, {"core", numbers(60001)}};
    RecordLoadInfo info;
    downsample_record(s, 1LL << 40, info);
    EXPECT_EQ(sizes(s), (std::map<std::string, std::size_t>{{"core", 60000}, {"gpu", 60000}}));
    // Of the points 0 to 60000 one was dropped, and it was not the newest: the last point survives
    // thinning.
    EXPECT_EQ(s["core"]->back().text(), "60000");
    EXPECT_TRUE(info.sampled);
  }
  {
    // Equal sizes above the budget: "gpu" sorts before "network" and goes
    // first. Each is 10002 bytes (2 a point, brackets and line feed), the
    // budget 19904: gpu keeps 9902 / 2 = 4951 points; that leaves the total
    // 2 bytes over, so the second pass takes network's largest allowed cut,
    // one point.
    JsonValue::Array same(5000, JsonValue::number("7"));
    RecordStreams s{{"network", same}, {"gpu", same}};
    RecordLoadInfo info;
    // Measured with the encoder rather than written as 10002, so the budget below stays 100 bytes
    // short of the real total.
    std::int64_t each = static_cast<std::int64_t>(encoded_size(JsonValue::array(same)));
    // The 9902 bytes for gpu are what network leaves: 19904 - 10002. A list of n such points takes
    // 2n + 2 bytes, so 4951 points need 9904, which is where the 2 bytes over come from.
    downsample_record(s, 2 * each - 100, info);
    EXPECT_EQ(s["gpu"]->size(), 4951u);
    EXPECT_EQ(s["network"]->size(), 4999u);
    EXPECT_TRUE(info.sampled);
  }
  {
    // Far over budget: never below the floor; 3,000 points are never thinned.
    RecordStreams s{{"energy", numbers(3001)}, {"core", numbers(3000)}};
    RecordLoadInfo info;
    // Ten bytes cannot be met. The result simply stays over the budget: energy loses its one point
    // above the floor and core, already at the floor, is left alone.
    downsample_record(s, 10, info);
    EXPECT_EQ(sizes(s), (std::map<std::string, std::size_t>{{"core", 3000}, {"energy", 3000}}));
    EXPECT_TRUE(info.sampled);
  }
  {
    // Within the budget nothing changes.
    RecordStreams s{{"gpu", numbers(4000)}, {"system", std::nullopt}};
    RecordLoadInfo info;
    downsample_record(s, 1 << 20, info);
    EXPECT_EQ(s["gpu"]->size(), 4000u);
    EXPECT_FALSE(s["system"]);
    EXPECT_FALSE(info.sampled);
  }
  {
    // At most three passes, each on the largest stream of its turn.
    RecordStreams s{{"gpu", numbers(50000)}, {"network", numbers(50000)}, {"energy", numbers(50000)},
                    {"core", numbers(50000)}};
    RecordLoadInfo info;
    // Four streams against three passes, each below the 60000 cap, so a cut can come from the
    // budget passes alone. The sizes are equal, so the name decides the turn: core, energy, gpu.
    downsample_record(s, 1000, info);
    int thinned = 0;
    for (const auto& [k, v] : s) thinned += v->size() < 50000 ? 1 : 0;
    EXPECT_EQ(thinned, 3) << "three passes, one stream each";
    EXPECT_EQ(s["network"]->size(), 50000u) << "the last by name is left";
  }
}

TEST_F(RecordLoaderTest, GeneratedRecordComesBackByteExact) {
  fs::path rec = dir_.path() / "gen.json";
  fs::path expect = dir_.path() / "expect.json";
  // The counts checked below show what the arguments ask for: 100000 gpu points, 50 system points
  // and 20 processes. The last path receives the expected texts.
  testing::run_python("make_record.py", {rec.string(), "100000", "50", "20", expect.string()});
  // The expected points are stored as JSON strings, so parsing this file cannot change the
  // spelling of the numbers inside them.
  json want = json::parse(core::testing::slurp(expect));
  // The set holds the process ids whose rows stay in the system points.
  auto loaded = load_record_file(rec, {3, 7});
  ASSERT_TRUE(loaded) << loaded.error().text();
  const auto& info = loaded->info;
  EXPECT_EQ(info.fileSize, static_cast<std::int64_t>(fs::file_size(rec)));
  // Totals are counted before thinning and kept points after it. gpu falls to the cap, while the
  // 50 system points are all kept and merely slimmed, which is what sets trimmed.
  EXPECT_EQ(info.totalPoints, (std::map<std::string, std::int64_t>{{"gpu", 100000}, {"system", 50}}));
  EXPECT_EQ(info.keptPoints, (std::map<std::string, std::int64_t>{{"gpu", 60000}, {"system", 50}}));
  EXPECT_TRUE(info.sampled);
  EXPECT_TRUE(info.trimmed);
  const auto& doc = loaded->document;
  const auto& gpu = doc.at("gpu").items();
  EXPECT_EQ(text_of(gpu.front()), want["first"].get<std::string>());
  EXPECT_EQ(text_of(gpu.back()), want["last"].get<std::string>());
  // The huge value is beyond 64-bit integers and a double would round it, while 1.000 would lose
  // its zeros. Both survive because a number is carried as its text.
  EXPECT_EQ(text_of(doc.at("note")), R"({"huge":-98765432109876543210987654321,"n":1.000})");
  EXPECT_EQ(text_of(doc.at("charts")), R"(["cpu","fps"])");

  // System points: the time stamp, the drawn block fields, the wanted rows.
  const auto& p = doc.at("system").items().back();
  // Object keys come out in byte order, so "Pid" stands before "cpuUsage" and "pid" after
  // "physFootprint". Rows keep both id spellings and the four recorded attributes, but no names:
  // those are in the process list.
  EXPECT_EQ(text_of(p),
            "{\"processes\":["
            R"({"Pid":3,"cpuUsage":0.25,"memResidentSize":2003,"physFootprint":1003,"pid":3,"threadCount":3},)"
            R"({"Pid":7,"cpuUsage":0.25,"memResidentSize":2007,"physFootprint":1007,"pid":7,"threadCount":3}],)"
            R"("sysCPUInfo":{"timeStamp":1700000049,"totalLoad":49.5,"type":"sys_cpu"},)"
            R"("sysDiskInfo":{"dataRead":1,"dataWritten":2,"readOps":3,"timeStamp":1700000049,"type":"sys_disk","writeOps":4},)"
            R"("sysMemInfo":{"appMemory":5,"cachedFiles":6,"compressed":4,"freeMemory":1,"physMemSize":6442450944,)"
            R"("swapUsed":7,"timeStamp":1700000049,"type":"sys_mem","usedMemory":2,"wiredMemory":3},)"
            R"("timeStamp":1700000049})");
  // No process list in the file: the last point's rows, identity keys only.
  const auto& list = doc.at(std::string(kProcessListKey)).items();
  // All 20 processes are listed although the points keep rows for just two, so the list has to be
  // taken from the rows before they are filtered.
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(text_of(list[0]),
            R"({"CFBundleDisplayName":"P1","CFBundleIdentifier":"com.example.p1","Name":"proc1","Pid":1,"name":"proc1","pid":1})");

  auto cache = write_record_cache(doc);
  ASSERT_TRUE(cache) << cache.error().text();
  EXPECT_EQ(fs::file_size(*cache), encoded_size(doc)) << "the size the thinning counted is the size written";
  // The numbers are compared as strings, so a changed spelling in the cache file would show. An
  // independent reader also confirms that the file is valid JSON.
  json back = json::parse(testing::run_python("cache_numbers.py", {*cache}));
  EXPECT_EQ(back["counts"], (json{{"gpu", 60000}, {"system", 50}}));
  EXPECT_EQ(back["first"]["fps"], "1.000");
  EXPECT_EQ(back["first"]["neg"], "-0");
  EXPECT_EQ(back["first"]["ratio"], "0.50e-3");
  EXPECT_EQ(back["last"]["big"], "1234567890123456789012345678909");
  // The highest index generated is still there after 40000 of the gpu points were dropped.
  EXPECT_EQ(back["last"]["i"], "99999");
  EXPECT_EQ(back["note"]["huge"], "-98765432109876543210987654321");
}

TEST_F(RecordLoaderTest, SmallRecordsAndTheirEdges) {
  // Near misses for pid 3: a string, a fraction, an exponent, a negative number, and an entry that
  // is no object at all.
  const std::string point = R"({"timeStamp":5,"processes":[{"pid":3,"cpuUsage":1},{"pid":"3"},{"pid":3.0},{"pid":3e0},{"pid":-3},7]})";
  auto rec = write("small.json", R"({"system":[)" + point + R"(,"not an object",[1]],"gpu":null,"core":[1,2],"core":[3]})");
  auto with = load_record_file(rec, {3});
  ASSERT_TRUE(with) << with.error().text();
  EXPECT_EQ(text_of(with->document.at("system").items()[0]), R"({"processes":[{"cpuUsage":1,"pid":3}],"timeStamp":5})")
      << "only a non-negative whole number pid matches";
  // Points that are not objects have nothing to slim and pass through unchanged. They still count
  // as points, hence 3 for system below.
  EXPECT_EQ(text_of(with->document.at("system").items()[1]), R"("not an object")");
  EXPECT_EQ(text_of(with->document.at("system").items()[2]), "[1]");
  EXPECT_TRUE(with->document.at("gpu").is_null());
  EXPECT_EQ(text_of(with->document.at("core")), "[3]") << "a stream given twice keeps its last value";
  // The repeated stream counts 1, the length of its last value, not 3 for both together. A null
  // stream is reported with 0 points rather than left out.
  EXPECT_EQ(with->info.totalPoints, (std::map<std::string, std::int64_t>{{"core", 1}, {"gpu", 0}, {"system", 3}}));
  EXPECT_EQ(with->info.keptPoints, with->info.totalPoints);
  EXPECT_FALSE(with->info.sampled);
  // Trimmed and sampled are independent: no point was dropped here, but rows inside a point were.
  EXPECT_TRUE(with->info.trimmed);
  // The last element of system is [1], so the rows come from the one point that has any. cpuUsage
  // is gone because it is not an identity key, and the different spellings of pid 3 are not
  // merged.
  EXPECT_EQ(text_of(with->document.at("processList")), R"([{"pid":3},{"pid":"3"},{"pid":3.0},{"pid":3e0},{"pid":-3}])")
      << "the summary skips the entry that is not an object";

  auto without = load_record_file(rec, {});
  ASSERT_TRUE(without);
  // With no ids wanted the rows go but the key stays, as an empty list.
  EXPECT_EQ(text_of(without->document.at("system").items()[0]), R"({"processes":[],"timeStamp":5})");
  EXPECT_TRUE(without->info.trimmed);

  // A process list in the file stays; an empty one is replaced by the summary.
  auto listed = load_record_file(write("listed.json", R"({"processList":[{"pid":1,"name":"a"}],"system":[)" + point + "]}"), {});
  EXPECT_EQ(text_of(listed->document.at("processList")), R"([{"name":"a","pid":1}])");
  auto empty_list = load_record_file(write("empty.json", R"({"processList":[],"system":[)" + point + "]}"), {});
  // Six entries in the point less the bare 7 make five.
  EXPECT_EQ(empty_list->document.at("processList").items().size(), 5u);
  auto bare = load_record_file(write("bare.json", "{}"), {});
  ASSERT_TRUE(bare);
  // Without system points there is nothing to summarise, and no empty process list is added
  // either.
  EXPECT_TRUE(bare->document.empty());
  EXPECT_FALSE(bare->info.trimmed);
}

TEST_F(RecordLoaderTest, WhatIsNotARecord) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The first three are valid JSON of the wrong shape, the rest are broken or cut off. The
  // expected texts are fragments, since they are searched for inside the full message.
  std::vector<Case> cases = {
      {"[1,2]", "the top level is not an object (found [)"},
      {"\"text\"", "the top level is not an object (found \"text\")"},
      {R"({"gpu":{"a":1}})", "stream \"gpu\" is neither a list nor null (found {)"},
      {R"({"system":[{"processes":[1,}]})", "unexpected }"},
      {R"({"note":1,"system":[)", "unexpected end of the file"},
      {"", "unexpected end of the file"},
  };
  (void)i18n::load_message_bundle();
  (void)i18n::select_language("en-US");
  for (const auto& c : cases) {
    auto r = load_record_file(write("bad.json", c.text), {});
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().text().find(c.error), std::string::npos) << c.text << ": " << r.error().text();
    // Data is the general text, the same for each case, while the error itself keeps the precise
    // reason.
    EXPECT_EQ(core::error_result(r.error()).Data, "Unsupported file type") << "what is not a record is the wrong file type";
  }
  auto missing = load_record_file(dir_.path() / "none.json", {});
  ASSERT_FALSE(missing);
  // A missing file has its own error kind, so a caller can tell it from a file with the wrong
  // content.
  EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound);
}

// Sparse files: no 4 GiB are written.
TEST_F(RecordLoaderTest, TheLoadLimitIsFourGibibytes) {
  (void)i18n::load_message_bundle();
  (void)i18n::select_language("en-US");
  auto sparse = [&](const std::string& name, std::int64_t size) {
    // Truncating upwards leaves a hole after the two bytes that reads as zeros. The load at the
    // limit is expected to succeed, so these zeros after the top-level object must not count as an
    // error.
    fs::path p = write(name, "{}");
    EXPECT_EQ(::truncate(p.c_str(), size), 0);
    return p;
  };
  auto at_limit = load_record_file(sparse("at.json", kMaxRecordFileSize), {});
  ASSERT_TRUE(at_limit) << at_limit.error().text();
  EXPECT_EQ(at_limit->info.fileSize, kMaxRecordFileSize);
  // The limit is inclusive: 4294967296 bytes load and one more is refused.
  auto over = load_record_file(sparse("over.json", kMaxRecordFileSize + 1), {});
  ASSERT_FALSE(over);
  // The size and limit travel as a typed detail, so code need not parse them out of the message.
  // The null check must stop the test, because the next lines read through the pointer.
  const auto* detail = over.error().find<RecordFileTooLarge>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->size, 4294967297);
  EXPECT_EQ(detail->limit, 4294967296);
  auto env = core::error_result(over.error());
  // Data carries no figures; the exact sizes are in Error.
  EXPECT_EQ(env.Data, "This record is abnormally large and exceeds the safe limit for opening.");
  EXPECT_NE(env.Error.find("4294967297"), std::string::npos);
  EXPECT_NE(env.Error.find("4294967296"), std::string::npos);
}

TEST_F(RecordLoaderTest, CacheFilesKeepTheTwoNewestOfThisRun) {
  RecordDocument doc{{"gpu", JsonValue::array(numbers(3))}};
  fs::path cache = data() / kCacheRoot;
  fs::create_directories(cache);
  core::testing::spit(cache / "record-p999999999-1.json", "{}");  // another run's
  std::vector<std::string> paths;
  // Four writes with room for two: the third and fourth stay and the first two are removed.
  for (int i = 0; i < 4; ++i) {
    auto p = write_record_cache(doc);
    ASSERT_TRUE(p) << p.error().text();
    paths.push_back(*p);
    // The process id in the file name is what tells this run's files from another's.
    EXPECT_EQ(pid_from_dir_name(fs::path(*p).filename().string()), current_process_id());
  }
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(cache)) left.insert(e.path().string());
  // The foreign file does not count towards the two and is not removed.
  EXPECT_EQ(left, (std::set<std::string>{paths[2], paths[3], (cache / "record-p999999999-1.json").string()}));
  EXPECT_EQ(core::testing::slurp(paths[3]), "{\"gpu\":[0,1,2]}\n");
}

// Random damage to a record: a clear error or a document, never a crash or
// an unbounded allocation.
TEST_F(RecordLoaderTest, MutatedRecordsNeverCrash) {
  // Holds escapes, a surrogate pair, a null stream, nested blocks and process rows, so that damage
  // can land in many kinds of syntax.
  const std::string good =
      R"({"charts":["cpu"],"processList":[{"pid":1,"name":"a\u003c"}],"system":[{"timeStamp":1,"sysCPUInfo":{"totalLoad":1.5},)"
      R"("processes":[{"pid":1,"cpuUsage":0.5,"name":"x"},{"pid":2}]}],"gpu":[{"fps":60,"s":"\ud83d\ude00"}],"network":null})";
  // A fixed seed gives the same mutations on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  // Brackets, quotes, number characters and the letters of true, false and null: damage that stays
  // close to JSON gets further into the parser than random bytes would.
  const std::string alphabet = "{}[],:\"\\0123456789-+.eEtrufalsn \n";
  int loaded = 0;
  for (int i = 0; i < 2500; ++i) {
    std::string s = good;
    for (int m = static_cast<int>(rng() % 4) + 1; m > 0; --m) {
      // The range includes the end, so an insertion can append. It also keeps the divisor above
      // zero once a cut has left the text empty; the cases that touch s[at] check for the end
      // themselves.
      std::size_t at = rng() % (s.size() + 1);
      switch (rng() % 4) {
        case 0: if (at < s.size()) s[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: s.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 2: if (at < s.size()) s.erase(at, 1); break;
        default: s.resize(at); break;
      }
    }
    auto r = load_record_file(write("m.json", s), {1, 2});
    if (r) {
      ++loaded;
      EXPECT_GT(encoded_size(r->document), 0u);
    } else {
      EXPECT_FALSE(r.error().text().empty());
    }
  }
  // Without this the test would still pass if the loader refused everything.
  EXPECT_GT(loaded, 0) << "some mutations keep the record valid";
}

}  // namespace
}  // namespace tobrin::services::monitor
