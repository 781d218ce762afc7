/*
 * Tests the ZIP writer at two levels. The plain tests write into an in-memory Sink and compare
 * header bytes, flags, the sizes of the sink's writes and errors directly. The ZipOracleTest cases
 * save the sink's bytes to a temporary file, run a Python checker on it and compare the JSON it
 * prints with what was written. Fixed stamps and seeded random data keep the byte comparisons
 * repeatable, and lowered limits bring the ZIP64 forms into an archive of about a thousand bytes.
 */
#include "unback/xlsx/zip_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "testing/test_util/hex.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::unback::xlsx {
namespace {

namespace fs = std::filesystem;
using test_util::hex;

Bytes operator+(Bytes a, const Bytes& b) {
  append(a, b);
  return a;
}

class Sink final : public Writer {
 public:
  Result<void> write(ByteView data) override {
    // Write numbers count from 0. A refused write is not recorded, so the count stays at the
    // chosen number and later writes are refused too; the default of -1 refuses none.
    if (fail_at_write_ >= 0 && writes_.size() == static_cast<std::size_t>(fail_at_write_)) return fail("disk full");
    writes_.push_back(data.size());
    append(bytes_, data);
    return {};
  }
  void fail_at_write(int n) { fail_at_write_ = n; }
  const Bytes& bytes() const { return bytes_; }
  const std::vector<std::size_t>& writes() const { return writes_; }

 private:
  Bytes bytes_;
  std::vector<std::size_t> writes_;
  int fail_at_write_ = -1;
};

std::string inflate_raw(ByteView data) {
  z_stream s{};
  // Negative window bits select raw deflate, the form ZIP stores, with no zlib header or checksum
  // around it.
  EXPECT_EQ(inflateInit2(&s, -MAX_WBITS), Z_OK);
  // One MiB is the most this helper can inflate; longer output would not reach Z_STREAM_END in the
  // single call.
  std::string out(1 << 20, '\0');
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  // No input may be left over: the range handed in must be the deflate stream and nothing after
  // it.
  EXPECT_EQ(s.avail_in, 0u);
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

Bytes random_bytes(std::size_t n, unsigned seed) {
  // The standard fixes mt19937's sequence for a seed, so a seed names the same bytes on each run.
  // Such data hardly compresses, which makes the compressed size predictable to within a few bytes
  // per block.
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// Header bytes are pinned; the deflated data between them is whatever zlib
// makes of "hello", checked by inflating it.
// 2025-03-14 13:45:30 in the DOS fields.
constexpr DosTime kStamp{(13 << 11) | (45 << 5) | 15, (45 << 9) | (3 << 5) | 14};

TEST(ZipWriterTest, OneEntryArchiveHasTheStreamedFormByteForByte) {
  Sink sink;
  ZipWriter zip(sink, kStamp);
  ASSERT_TRUE(zip.begin_entry("a.txt"));
  ASSERT_TRUE(zip.write(as_bytes("hello")));
  ASSERT_TRUE(zip.close());
  const Bytes& z = sink.bytes();

  // Fields are little-endian. The time is 13 * 2048 + 45 * 32 + 15 = 0x6DAF, written af6d, and the
  // date 45 * 512 + 3 * 32 + 14 = 0x5A6E, written 6e5a. The zeros are the CRC and sizes, which
  // follow in the descriptor.
  const Bytes local = hex("50 4b 03 04  1400 0800 0800  af6d 6e5a  00000000 00000000 00000000  0500 0000") +
                      Bytes{'a', '.', 't', 'x', 't'};
  ASSERT_GT(z.size(), local.size());
  ASSERT_EQ(Bytes(z.begin(), z.begin() + local.size()), local);
  // Data runs up to the descriptor, whose CRC-32 of "hello" is 0x3610a686.
  const Bytes crc = hex("86 a6 10 36");
  // The search finds the CRC, and the descriptor begins 4 bytes before it, with its signature.
  // This avoids pinning the length of the deflated data.
  auto desc = std::search(z.begin() + local.size(), z.end(), crc.begin(), crc.end()) - 4;
  const std::size_t data_size = static_cast<std::size_t>(desc - z.begin()) - local.size();
  EXPECT_EQ(inflate_raw(ByteView(z.data() + local.size(), data_size)), "hello");

  Bytes rest(desc, z.end());
  Bytes csize(4);
  store_le(csize.data(), data_size, 4);
  const Bytes descriptor = hex("50 4b 07 08  86a61036") + csize + hex("05000000");
  const Bytes central = hex("50 4b 01 02  1400 1400 0800 0800  af6d 6e5a  86a61036") + csize +
                        hex("05000000  0500 0000 0000 0000 0000 00000000") + Bytes(4, 0) +
                        Bytes{'a', '.', 't', 'x', 't'};
  Bytes dir_offset(4);
  store_le(dir_offset.data(), local.size() + data_size + descriptor.size(), 4);
  // 0x33 is 51, the directory's size: a fixed header of 46 bytes and the 5-byte name.
  const Bytes end = hex("50 4b 05 06  0000 0000 0100 0100  33000000") + dir_offset + hex("0000");
  EXPECT_EQ(rest, descriptor + central + end);
}

// The stamp is the local clock's; the fields hold 1980 to 2107 in two-second steps.
TEST(ZipWriterTest, DosTimeIsTheLocalClockClampedToTheFieldsRange) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned; after the loop `saved` just
  // tells whether TZ was set.
  const std::string old = saved ? saved : "";
  struct Case {
    const char* zone;
    std::int64_t unix_seconds;
    DosTime want;
  };
  const Case cases[] = {
      {"UTC0", 1741959931, kStamp},                                          // 2025-03-14 13:45:31: the odd second drops
      {"CST-8", 1741982400, {4 << 11, (45 << 9) | (3 << 5) | 15}},          // 20:00 UTC is 04:00 the next day at UTC+8
      {"UTC0", 315532800, {0, (1 << 5) | 1}},                                // 1980-01-01 00:00:00, the first
      {"UTC0", 315532799, {0, (1 << 5) | 1}},                                // a second before it
      {"UTC0", 0, {0, (1 << 5) | 1}},
      {"UTC0", 4354819199, {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31}},  // 2107-12-31 23:59:59
      {"UTC0", 4354819200, {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31}},  // 2108: the last
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    const DosTime got = DosTime::local(std::chrono::system_clock::from_time_t(static_cast<std::time_t>(c.unix_seconds)));
    EXPECT_EQ(got.time, c.want.time) << c.zone << " " << c.unix_seconds;
    EXPECT_EQ(got.date, c.want.date) << c.zone << " " << c.unix_seconds;
  }
  if (saved) {
    ::setenv("TZ", old.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(ZipWriterTest, Utf8FlagOnlyForNamesThatAreNotAscii) {
  Sink sink;
  ZipWriter zip(sink);
  ASSERT_TRUE(zip.begin_entry("plain.xml"));
  // Starting this entry finishes the first one, which got no data and so holds an empty stream.
  ASSERT_TRUE(zip.begin_entry("caf\xC3\xA9.xml"));
  ASSERT_TRUE(zip.close());
  const Bytes& z = sink.bytes();
  // The flags sit at offset 6, after the 4-byte signature and the 2-byte version. 0x0008 is bit 3
  // alone; 0x0808 adds bit 11 for the name.
  EXPECT_EQ(load_le<std::uint16_t>(z.data() + 6), 0x0008);
  // The first entry: header, name, the two bytes of an empty deflate stream, descriptor.
  const std::size_t second = 30 + 9 + 2 + 16;
  ASSERT_EQ(load_le<std::uint32_t>(z.data() + second), 0x04034B50u);
  EXPECT_EQ(load_le<std::uint16_t>(z.data() + second + 6), 0x0808);
}

TEST(ZipWriterTest, OutputLeavesInFullBuffersOfTheFixedSize) {
  Sink sink;
  ZipWriter zip(sink);
  ASSERT_TRUE(zip.begin_entry("random.bin"));
  const Bytes data = random_bytes(50000, 1);
  // Pieces of 777 bytes do not line up with the 4096-byte buffer, and the last holds 272. The
  // 50000 bytes hardly shrink, so about twelve full buffers are expected.
  for (std::size_t at = 0; at < data.size(); at += 777) {
    ASSERT_TRUE(zip.write(ByteView(data).subspan(at, std::min<std::size_t>(777, data.size() - at))));
  }
  ASSERT_TRUE(zip.close());
  ASSERT_GT(sink.writes().size(), 10u);
  // The last write is left out of the loop because close() flushes whatever remains, which may be
  // less than a full buffer.
  for (std::size_t i = 0; i + 1 < sink.writes().size(); ++i) EXPECT_EQ(sink.writes()[i], ZipWriter::kBufferSize);
  EXPECT_LE(sink.writes().back(), ZipWriter::kBufferSize);
}

// Compressed output may wait for its turn (in the buffer, or in flight
// between workers), so the failure shows at the first call that pushes
// bytes out; from then on every call returns it.
TEST(ZipWriterTest, SinkFailureIsReturnedUnchangedAndSticks) {
  Sink sink;
  // The first buffer is accepted and the second refused, so the sink must end with exactly one
  // recorded write.
  sink.fail_at_write(1);
  ZipWriter zip(sink);
  ASSERT_TRUE(zip.begin_entry("random.bin"));
  std::vector<Result<void>> results;
  results.push_back(zip.write(random_bytes(200000, 2)));
  results.push_back(zip.begin_entry("next"));
  results.push_back(zip.write(as_bytes("x")));
  results.push_back(zip.close());
  auto first = std::find_if(results.begin(), results.end(), [](const auto& r) { return !r; });
  ASSERT_NE(first, results.end());
  // The error must be the sink's own text even for calls that would otherwise succeed, such as
  // begin_entry.
  for (auto it = first; it != results.end(); ++it) {
    ASSERT_FALSE(*it);
    EXPECT_EQ(it->error().text(), "disk full");
  }
  EXPECT_EQ(sink.writes().size(), 1u);
}

TEST(ZipWriterTest, MisuseIsAnErrorNotACorruptArchive) {
  Sink sink;
  ZipWriter zip(sink);
  EXPECT_FALSE(zip.write(as_bytes("no entry yet")));
  // Each misuse gets its own writer, because an error sticks and would hide the next one.
  Sink sink2;
  ZipWriter zip2(sink2);
  // 70000 bytes exceed the 65535 that the 16-bit name length can hold.
  EXPECT_FALSE(zip2.begin_entry(std::string(70000, 'n')));
  Sink sink3;
  ZipWriter zip3(sink3);
  ASSERT_TRUE(zip3.close());
  // An empty archive is the 22-byte end record alone, with zero counts, size and offset.
  EXPECT_EQ(sink3.bytes(), hex("50 4b 05 06 0000 0000 0000 0000 00000000 00000000 0000"));
  EXPECT_FALSE(zip3.close());
  EXPECT_FALSE(zip3.begin_entry("late"));
}

// Runs the external checker on a finished archive. Its helper returns a value, so it uses EXPECT
// macros: the ASSERT ones need a function returning void.
class ZipOracleTest : public ::testing::Test {
 protected:
  // zip_check.py's verdict on the archive in `sink`.
  nlohmann::json check(const Sink& sink, std::uint64_t four_bytes = 0xFFFFFFFFu, std::uint64_t count = 0xFFFFu,
                       std::vector<std::string> more = {}) {
    const fs::path file = dir_ / "out.zip";
    EXPECT_TRUE(write_file_atomic(file, ByteView(sink.bytes())));
    // The two limits must be the ones the writer used, so a test that lowers them passes the same
    // pair here.
    std::vector<std::string> args{"/usr/bin/python3", TOBRIN_XLSX_ORACLE_DIR "/zip_check.py", file.string(),
                                  std::to_string(four_bytes), std::to_string(count)};
    args.insert(args.end(), more.begin(), more.end());
    auto out = test_util::run_program(args);
    EXPECT_EQ(out.exit_code, 0) << out.out;
    // With exceptions turned off, bad output gives a discarded value, and the next check can print
    // the raw text.
    auto j = nlohmann::json::parse(out.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << out.out;
    EXPECT_EQ(j["problems"], nlohmann::json::array()) << j["problems"].dump(1);
    return j;
  }

  test_util::TempDir dir_{"tobrin-zip"};
};

TEST_F(ZipOracleTest, PythonReadsEveryEntryInTheStreamedForm) {
  Sink sink;
  ZipWriter zip(sink, kStamp);
  const Bytes big = random_bytes(300000, 3);
  ASSERT_TRUE(zip.begin_entry("[Content_Types].xml"));
  ASSERT_TRUE(zip.write(as_bytes("<Types/>")));
  ASSERT_TRUE(zip.begin_entry("xl/media/image1.png"));
  ASSERT_TRUE(zip.write(big));
  // No write follows, so this entry covers a stream that is begun and finished without data.
  ASSERT_TRUE(zip.begin_entry("empty"));
  ASSERT_TRUE(zip.begin_entry("\xE4\xB8\xAD/\xC3\xA9.txt"));
  ASSERT_TRUE(zip.write(as_bytes(std::string(100000, 'a'))));
  ASSERT_TRUE(zip.close());
  const auto j = check(sink);
  std::vector<std::string> names;
  for (const auto& e : j["entries"]) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "xl/media/image1.png", "empty",
                                             "\xE4\xB8\xAD/\xC3\xA9.txt"}));
  EXPECT_EQ(j["entries"][1]["size"], big.size());
  EXPECT_EQ(j["zip64_end"], false);
  for (const auto& e : j["entries"]) EXPECT_EQ(e["date_time"], "2025-03-14T13:45:30") << e["name"];
}

// Made without a stamp, an archive carries the time it was written, as
// Python's clock and zipfile read it.
TEST_F(ZipOracleTest, EntriesCarryTheTimeOfWriting) {
  Sink sink;
  // Leaving out the stamp evaluates the default argument here, once, so both entries share the
  // time at which the writer was made.
  ZipWriter zip(sink);
  ASSERT_TRUE(zip.begin_entry("[Content_Types].xml"));
  ASSERT_TRUE(zip.write(as_bytes("<Types/>")));
  ASSERT_TRUE(zip.begin_entry("xl/workbook.xml"));
  ASSERT_TRUE(zip.close());
  const auto j = check(sink, 0xFFFFFFFFu, 0xFFFFu, {"--written-within", "60"});
  ASSERT_EQ(j["entries"].size(), 2u);
  EXPECT_FALSE(j["entries"][0]["date_time"].is_null());
}

// With the limits lowered, a small archive takes every ZIP64 path: 8-byte
// descriptor sizes, the extra field in the directory, the end records.
TEST_F(ZipOracleTest, Zip64FieldsAppearExactlyPastTheLimits) {
  Sink sink;
  ZipWriter zip(sink);
  // Set before the first entry, because each descriptor consults the limit as its entry ends.
  zip.set_limits_ForTesting({.four_bytes = 200, .entry_count = 4});
  ASSERT_TRUE(zip.begin_entry("small"));  // sizes and offset below the limit
  ASSERT_TRUE(zip.write(as_bytes("tiny")));
  ASSERT_TRUE(zip.begin_entry("large"));  // both sizes past it
  ASSERT_TRUE(zip.write(random_bytes(1000, 4)));
  // By now offset_ is past 1000, so this entry needs ZIP64 for its offset although its sizes are
  // tiny.
  ASSERT_TRUE(zip.begin_entry("late"));  // its offset past it
  ASSERT_TRUE(zip.write(as_bytes("x")));
  // The fourth entry brings the count to the limit itself, which already calls for the ZIP64 end
  // records.
  ASSERT_TRUE(zip.begin_entry("fourth"));
  ASSERT_TRUE(zip.close());
  const auto j = check(sink, 200, 4);
  ASSERT_EQ(j["entries"].size(), 4u);
  EXPECT_EQ(j["entries"][0]["zip64"], false);
  EXPECT_EQ(j["entries"][1]["zip64"], true);
  EXPECT_EQ(j["entries"][2]["zip64"], true);
  EXPECT_EQ(j["zip64_end"], true);

  // Classic limits: the same archive has no ZIP64 record at all.
  Sink classic;
  ZipWriter plain(classic);
  ASSERT_TRUE(plain.begin_entry("large"));
  ASSERT_TRUE(plain.write(random_bytes(1000, 4)));
  ASSERT_TRUE(plain.close());
  EXPECT_EQ(check(classic)["entries"][0]["zip64"], false);
}

// Entries of several blocks are deflated side by side: one stream that
// Python inflates to the input, the same bytes whatever the worker count.
TEST_F(ZipOracleTest, LargeEntriesAreOneStreamWhateverTheWorkerCount) {
  constexpr std::size_t kBlock = BlockDeflater::kBlockSize;
  std::string text;
  std::mt19937 rng(5);
  while (text.size() < 3 * 1024 * 1024) {
    text += "<row r=\"" + std::to_string(rng() % 100000) + "\"><c t=\"inlineStr\"><is><t>" +
            std::string(1 + rng() % 40, static_cast<char>('a' + rng() % 26)) + "</t></is></c></row>";
  }
  // The 17 extra bytes leave a short last block after two full ones.
  const Bytes noise = random_bytes(2 * kBlock + 17, 6);
  auto write_all = [&](unsigned workers) {
    Sink sink;
    ZipWriter zip(sink, kStamp);
    // Replaces the deflater, so it has to come before begin_entry starts a stream on it.
    zip.set_deflate_workers_ForTesting(workers);
    // Lengths one below, at and one above a block, then exactly two blocks, try the places where
    // an off-by-one in the cutting would show.
    for (std::size_t n : {kBlock - 1, kBlock, kBlock + 1, 2 * kBlock}) {
      EXPECT_TRUE(zip.begin_entry("cut" + std::to_string(n)));
      EXPECT_TRUE(zip.write(as_bytes(std::string_view(text).substr(0, n))));
    }
    EXPECT_TRUE(zip.begin_entry("sheet.xml"));
    // This entry arrives in pieces of 10000 bytes and the noise below in one call, so blocks are
    // filled both ways.
    for (std::size_t at = 0; at < text.size(); at += 10000) {
      EXPECT_TRUE(zip.write(as_bytes(std::string_view(text).substr(at, 10000))));
    }
    EXPECT_TRUE(zip.begin_entry("noise.bin"));
    EXPECT_TRUE(zip.write(noise));
    EXPECT_TRUE(zip.close());
    return sink;
  };
  const Sink one = write_all(1);
  const Sink four = write_all(4);
  // Equal bytes show that neither the order in which workers finish nor their number reaches the
  // output. The fixed stamp is needed too, or the two runs could differ in time.
  EXPECT_EQ(one.bytes(), four.bytes());
  const auto j = check(four);
  // Four cut lengths, sheet.xml and noise.bin make six, which puts sheet.xml at index 4.
  ASSERT_EQ(j["entries"].size(), 6u);
  EXPECT_EQ(j["entries"][4]["size"], text.size());
  // Text compresses as a stream should: to a small part of its size.
  EXPECT_LT(j["entries"][4]["compressed"].get<std::size_t>(), text.size() / 3);
}

TEST_F(ZipOracleTest, MoreThan65535EntriesGetTheZip64EndRecords) {
  Sink sink;
  ZipWriter zip(sink);
  // 70000 does not fit the 16-bit count, where its low bits would read 4464. The archive stays at
  // a few megabytes, so it is the count alone that calls for ZIP64.
  constexpr int kEntries = 70000;
  for (int i = 0; i < kEntries; ++i) {
    ASSERT_TRUE(zip.begin_entry("e" + std::to_string(i)));
    ASSERT_TRUE(zip.write(as_bytes("v")));
  }
  // The directory here is far larger than the output buffer, so close() emits it in many pieces.
  ASSERT_TRUE(zip.close());
  const auto j = check(sink);
  EXPECT_EQ(j["entries"].size(), static_cast<std::size_t>(kEntries));
  EXPECT_EQ(j["entries"][kEntries - 1]["name"], "e69999");
  EXPECT_EQ(j["zip64_end"], true);
}

}  // namespace
}  // namespace tobrin::unback::xlsx
