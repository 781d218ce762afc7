// The monitor's JSON text: the streaming reader (numbers kept as text,
// escapes, nesting bound, every buffer boundary) and the stored form checked
// against Python's json module.
#include <fcntl.h>

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "services/monitor/json_reader.h"
#include "base/json_text.h"
#include "services/monitor/json_value.h"
#include "services/monitor/testing/test_support.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::monitor {
namespace {

using nlohmann::json;

// Python reads back every line and writes it in its own form; the values
// must be the ones encoded.
TEST(JsonText, PythonReadsWhatIsWritten) {
  // Encodes 400 random values as one file of lines, has a Python script read that file and write
  // another, then parses the second file and compares it value by value. The comparison is of
  // values, not of text, as Python spaces and escapes in its own way.
  test_util::TempDir dir;
  // The fixed seed gives the same sequence of random numbers on every run, so a reported value
  // index can be looked at again.
  std::mt19937_64 rng(7);
  auto random_text = [&] {
    // Every piece is valid UTF-8. An invalid byte would be written as a replacement character and
    // could not compare equal to the original afterwards.
    static const std::vector<std::string> pieces = {"a", "<", ">", "&", "\"", "\\", "\n", "\x01", "é", "中",
                                                    "😀", "\u2028", "\x7f", "/", " ", "\t"};
    std::string s;
    for (int i = static_cast<int>(rng() % 12); i > 0; --i) s += pieces[rng() % pieces.size()];
    return s;
  };
  std::function<json(int)> random_value = [&](int depth) -> json {
    // Below depth 3 only the five scalar cases can be drawn, which ends the recursion: arrays and
    // objects appear at depths 0 to 3, and their deepest children are scalars.
    switch (rng() % (depth > 3 ? 5 : 7)) {
      case 0: return nullptr;
      // The shift by 0 to 62 bits keeps the sign and spreads the integers over all magnitudes
      // instead of leaving nearly all of them close to 64 bits.
      case 1: return static_cast<std::int64_t>(rng()) >> (rng() % 63);
      // The exponent runs from -120 to 79, so the floats fall on both sides of the limits where
      // fixed notation changes to exponent notation.
      case 2: return std::ldexp(static_cast<double>(static_cast<std::int64_t>(rng())), static_cast<int>(rng() % 200) - 120);
      case 3: return random_text();
      case 4: return rng() % 2 == 0;
      case 5: {
        json a = json::array();
        for (int i = static_cast<int>(rng() % 5); i > 0; --i) a.push_back(random_value(depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        for (int i = static_cast<int>(rng() % 5); i > 0; --i) o[random_text()] = random_value(depth + 1);
        return o;
      }
    }
  };
  std::vector<json> values;
  std::string lines;
  for (int i = 0; i < 400; ++i) {
    values.push_back(random_value(0));
    // A line feed inside a string is escaped, so each value takes exactly one line and the getline
    // loop below can pair lines with values by index.
    lines += *json_line(values.back());
  }
  core::testing::spit(dir.path() / "in.jsonl", lines);
  testing::run_python("json_roundtrip.py", {(dir.path() / "in.jsonl").string(), (dir.path() / "out.jsonl").string()});
  std::istringstream back(core::testing::slurp(dir.path() / "out.jsonl"));
  std::string line;
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_TRUE(std::getline(back, line)) << i;
    // The JSON library compares an integer and a float by value, so 2.0 written as 2 still equals
    // its original.
    EXPECT_EQ(json::parse(line), values[i]) << "value " << i << ": " << line;
  }
}

// Each call rewrites the same file in the fixture's own temporary directory and opens it afresh.
// The default buffer of 1 MiB holds every document used here at once, while the tiny sizes force a
// refill in the middle of tokens.
class JsonReaderTest : public ::testing::Test {
 protected:
  // Reads one value from `text` through a buffer of `buffer` bytes.
  Result<JsonValue> read(const std::string& text, std::size_t buffer = 1 << 20) {
    core::testing::spit(dir_.path() / "in.json", text);
    auto f = MUST(File::open(dir_.path() / "in.json", O_RDONLY));
    JsonReader r(f, buffer);
    return r.read_value();
  }
  Result<void> skip(const std::string& text, std::size_t buffer = 1 << 20) {
    core::testing::spit(dir_.path() / "in.json", text);
    auto f = MUST(File::open(dir_.path() / "in.json", O_RDONLY));
    JsonReader r(f, buffer);
    return r.skip_value();
  }
  test_util::TempDir dir_;
};

TEST_F(JsonReaderTest, NumbersAndTextsComeBackByteExact) {
  // The documents are already in the encoder's own form, with sorted keys, no spaces and the same
  // escapes, because the output has to equal the input byte for byte.
  const std::vector<std::string> docs = {
      R"([1.000,123456789012345678901234567890,-0,1E+2,0.5e-3,-12.50,0])",
      R"({"a":"x\u003cy","b":[true,false,null],"c":{"d":[]}})",
      R"("中文 😀 \u2028")",
  };
  for (std::size_t buffer : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(5), std::size_t(1 << 20)}) {
    for (const auto& doc : docs) {
      auto v = read(doc, buffer);
      ASSERT_TRUE(v) << doc << ": " << v.error().text();
      std::string out;
      append_json(out, *v);
      EXPECT_EQ(out, doc) << "buffer " << buffer;
      EXPECT_EQ(json_size(*v), doc.size());
    }
  }
}

TEST_F(JsonReaderTest, EscapesAndDuplicateKeys) {
  struct Case {
    std::string in;
    std::string text;  // the decoded string
  };
  std::vector<Case> cases = {
      {R"("\u00e9\/")", "é/"},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\ud800x")", "\xef\xbf\xbdx"},
      {R"("\udc00")", "\xef\xbf\xbd"},
      {R"("\ud800\u0041")", "\xef\xbf\xbd" "A"},
      {R"("\ud800\ud800\udc00")", "\xef\xbf\xbd\xf0\x90\x80\x80"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
  };
  for (std::size_t buffer : {std::size_t(1), std::size_t(4), std::size_t(1 << 20)}) {
    for (const auto& c : cases) {
      auto v = read(c.in, buffer);
      ASSERT_TRUE(v) << c.in << ": " << v.error().text();
      EXPECT_EQ(v->text(), c.text) << c.in << " buffer " << buffer;
    }
  }
  // The later value of each key wins whatever its type, so b ends as an object, and the members
  // come out sorted rather than in reading order.
  auto dup = read(R"({"b":1,"a":2,"b":{"x":3},"a":4})");
  ASSERT_TRUE(dup);
  std::string out;
  append_json(out, *dup);
  EXPECT_EQ(out, R"({"a":4,"b":{"x":3}})");
}

TEST_F(JsonReaderTest, MalformedInputIsAClearError) {
  struct Case {
    std::string in;
    std::string error;
  };
  // The 600 open brackets are never closed, yet the expected error is the nesting bound: it has to
  // be noticed before the input runs out.
  std::vector<Case> cases = {
      {"", "unexpected end of the file"},
      {"{", "unexpected end of the file"},
      {"[1,]", "unexpected ]"},
      {"[,1]", "unexpected ,"},
      {R"({"a" 1})", "expected ':'"},
      {R"({"a":1,})", "expected a string"},
      {R"({1:2})", "expected a string"},
      {"01", "bad number"},
      {"1.", "bad number"},
      {"-", "bad number"},
      {"1e", "bad number"},
      {"12abc", "bad number"},
      {"tru", "bad literal"},
      {"nulL", "bad literal"},
      {R"("\x")", "bad escape"},
      {R"("\u12G4")", "bad \\u escape"},
      {"\"a\nb\"", "control character"},
      {R"("abc)", "unterminated string"},
      {std::string(600, '['), "nesting deeper than 512"},
      {"@", "unexpected @"},
  };
  for (const auto& c : cases) {
    for (std::size_t buffer : {std::size_t(1), std::size_t(1 << 20)}) {
      auto v = read(c.in, buffer);
      ASSERT_FALSE(v) << c.in;
      EXPECT_NE(v.error().text().find(c.error), std::string::npos) << c.in << ": " << v.error().text();
      EXPECT_NE(v.error().text().find("json: offset "), std::string::npos) << v.error().text();
      EXPECT_FALSE(skip(c.in, buffer)) << "skipping checks the syntax too: " << c.in;
    }
  }
  // 512 levels are fine.
  EXPECT_TRUE(read(std::string(512, '[') + std::string(512, ']')));
}

TEST(JsonReaderPid, NumberTextsThatArePids) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> pid;
  };
  // The largest accepted value is 2^63 - 1. The form counts as well as the value: 4.0 and 4e2 are
  // whole numbers but are refused for their fraction and exponent.
  std::vector<Case> cases = {{"42", 42},   {"0", 0},         {"-0", 0},           {"-1", std::nullopt},
                             {"4.0", std::nullopt}, {"4e2", std::nullopt}, {"9223372036854775807", 9223372036854775807ull},
                             {"9223372036854775808", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(pid_from_number_text(c.text), c.pid) << c.text;
}

}  // namespace
}  // namespace tobrin::services::monitor
