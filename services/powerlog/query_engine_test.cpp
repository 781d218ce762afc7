#include "services/powerlog/query_engine.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "base/file_util.h"
#include "services/powerlog/testing/stores.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::powerlog {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::make_store_db;

constexpr double kMay2 = 1714608000;  // 2024-05-02 00:00:00 UTC
const char* kBattery = "PLBatteryAgent_EventBackward_Battery";

TEST(RowValueTest, TextAndNumberForms) {
  struct Case {
    RowValue v;
    std::string text;
    double number;
  } cases[] = {
      {std::monostate{}, "", 0},
      {std::int64_t{-42}, "-42", -42},
      {57.0, "57", 57},
      {1700000000.5, "1.7000000005e+09", 1700000000.5},
      {1e-05, "1e-05", 1e-05},
      {0.0001, "0.0001", 0.0001},
      {123456.5, "123456.5", 123456.5},
      {1234567.0, "1.234567e+06", 1234567.0},
      {std::string(" 12.5 "), " 12.5 ", 12.5},
      {std::string("+3"), "+3", 3},
      {std::string("abc"), "abc", 0},
      {std::string("1e999"), "1e999", INFINITY},
      {std::string("-1e999"), "-1e999", -INFINITY},
      {std::string("1e-999"), "1e-999", 0},
      {BlobValue{"7"}, "7", 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_as_text(c.v), c.text) << c.text;
    EXPECT_EQ(value_as_number(c.v), c.number) << c.text;
  }
}

// Python's repr gives the shortest digits; the placing rule is applied to them independently.
TEST(RowValueTest, DoublesMatchAnIndependentFormatter) {
  std::mt19937_64 rng(7);
  std::vector<double> values = {0.0, -0.0, 1.0, 0.1, 5e-324, 1.7976931348623157e308, 999999.9999999999, 1e6, 1e-4,
                                9.999999999999999e-5, 123456.0, 978307200.0};
  while (values.size() < 3000) {
    double d;
    if (values.size() % 2) {
      std::uint64_t bits = rng();
      std::memcpy(&d, &bits, sizeof d);
      if (!std::isfinite(d)) continue;
    } else {
      d = std::ldexp(static_cast<double>(rng() % 1000000) / 7.0, static_cast<int>(rng() % 60) - 30);
    }
    values.push_back(d);
  }
  std::string input;
  for (double d : values) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016llx\n", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(d)));
    input += hex;
  }
  test_util::TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir / "in", std::string_view(input)));
  static const char* kScript = R"(
import struct, sys
from decimal import Decimal
for line in open(sys.argv[1]):
    d = struct.unpack('>d', bytes.fromhex(line.strip()))[0]
    sign = '-' if str(d).startswith('-') else ''
    if d == 0:
        print(sign + '0'); continue
    t = Decimal(repr(abs(d))).normalize().as_tuple()
    digits = ''.join(map(str, t.digits)); exp = t.exponent
    x = len(digits) - 1 + exp
    if x < -4 or x >= 6:
        m = digits[0] + ('.' + digits[1:] if len(digits) > 1 else '')
        print('%s%se%s%02d' % (sign, m, '-' if x < 0 else '+', abs(x)))
    elif exp >= 0:
        print(sign + digits + '0' * exp)
    else:
        point = len(digits) + exp
        print(sign + (digits[:point] if point > 0 else '0') + '.' + ('0' * -point if point < 0 else '') + digits[max(point, 0):])
)";
  auto out = test_util::run_program({"/usr/bin/python3", "-c", kScript, (dir / "in").string()});
  ASSERT_EQ(out.exit_code, 0);
  std::istringstream lines(out.out);
  std::string want;
  for (double d : values) {
    ASSERT_TRUE(std::getline(lines, want));
    EXPECT_EQ(format_double(d), want) << std::hexfloat << d;
  }
}

class QueryEngineTest : public ::testing::Test {
 protected:
  static json battery(json rows) {
    return {{"columns", {"ID integer primary key", "timestamp real", "Level integer", "BundleID text"}},
            {"rows", std::move(rows)}};
  }
  void make(const std::string& name, json tables) {
    fs::remove(dir / name);
    make_store_db(dir / name, {{"tables", std::move(tables)}});
  }
  // A context over the named files, in order, windowed on 2024-05-02 UTC.
  std::unique_ptr<PowerlogQuery> context(std::vector<std::string> names, bool window = true) {
    return testing::context_over(dir.path(), names, window, kMay2);
  }
  static std::vector<std::string> column(const std::vector<Row>& rows, const std::string& key) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.contains(key) ? value_as_text(r.at(key)) : "-");
    return out;
  }
  test_util::TempDir dir;
};

TEST_F(QueryEngineTest, OverlappingFilesGiveEachRowOnceInTimeOrder) {
  // A ends earlier than B. Row 1 is in both alike; record 7 is in both, B's copy still unnamed.
  make("a.PLSQL", {{kBattery, battery({{1, kMay2 + 100, 50, "com.a"}, {7, kMay2 + 300, 40, "com.app"},
                                       {9, kMay2 - 7200, 80, "early"}, {10, kMay2 - 1800, 70, "edge"}})}});
  make("b.PLSQL", {{kBattery, battery({{1, kMay2 + 100, 50, "com.a"}, {7, kMay2 + 300, 40, "<unknown>"},
                                       {8, kMay2 + 200, 45, "com.b"}, {11, kMay2 + 90000, 10, "late"},
                                       {12, kMay2 + 89000, 11, "next day"}})}});
  auto q = context({"a.PLSQL", "b.PLSQL"});
  auto rows = query_table(*q, kBattery, true);
  // 9 lies before the widened window but is A's last row before it; 11 lies after it.
  EXPECT_EQ(column(rows, "ID"), (std::vector<std::string>{"9", "10", "1", "8", "7", "12"}));
  // B reaches further, so its copy of record 7 is the primary and takes A's name.
  EXPECT_EQ(column(rows, "BundleID")[4], "com.app");
  EXPECT_EQ(column(rows, "uninstalledAs"), (std::vector<std::string>{"-", "-", "-", "-", "<unknown>", "-"}));
  // Times come back as doubles.
  EXPECT_TRUE(std::holds_alternative<double>(rows[0].at("timestamp")));
}

TEST_F(QueryEngineTest, ClockBaseShiftsRelativeTimesOnly) {
  const double base = kMay2 - 1000;
  make("rel.PLSQL", {{kBattery, battery({{1, 1100.0, 50, "x"}, {2, kMay2 + 500, 49, "y"}, {3, 0.0, 48, "z"}})},
                     {"PLStorageOperator_EventForward_TimeOffset",
                      {{"columns", {"ID integer primary key", "timestamp real", "system real"}}, {"rows", {{1, 1.0, base}}}}}});
  auto q = context({"rel.PLSQL"}, false);
  ASSERT_EQ(q->segments[0].time_base, base);
  auto rows = query_table(*q, kBattery, true);  // no window: all rows
  EXPECT_EQ(column(rows, "timestamp"), (std::vector<std::string>{"0", "1.7146081e+09", "1.7146085e+09"}));
  EXPECT_EQ(column(rows, "ID"), (std::vector<std::string>{"3", "1", "2"}));
}

TEST_F(QueryEngineTest, SameRecordTwiceInOneFileStaysFirst) {
  make("a.PLSQL", {{"T", {{"columns", {"ID integer", "timestamp real", "BundleID text"}},
                          {"rows", {{5, kMay2 + 10, "<private>"}, {5, kMay2 + 10, "com.real"}, {5, kMay2 + 10, "<x>"}}}}}});
  auto q = context({"a.PLSQL"});
  auto rows = query_table(*q, "T", true);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(value_as_text(rows[0].at("BundleID")), "com.real");
  EXPECT_EQ(value_as_text(rows[0].at("uninstalledAs")), "<private>");
}

// A record key is the text of ID and time: an integer ID meets the same ID
// stored as text or as a whole real, in a file read before or after.
TEST_F(QueryEngineTest, RecordKeysMeetAcrossStorageKinds) {
  auto table = [](json rows) {
    return json{{"columns", {"ID", "timestamp real", "BundleID text"}}, {"rows", std::move(rows)}};
  };
  make("a.PLSQL", {{"T", table({{5, kMay2 + 10, "<private>"}, {6, kMay2 + 20, "com.six"}})}});
  make("b.PLSQL", {{"T", table({{"5", kMay2 + 10, "com.real"}, {6.0, kMay2 + 20, "<x>"}, {"6.0", kMay2 + 20, "text"}})}});
  auto q = context({"a.PLSQL", "b.PLSQL"});
  auto rows = query_table(*q, "T", true);
  EXPECT_EQ(column(rows, "ID"), (std::vector<std::string>{"5", "6", "6.0"}));
  EXPECT_EQ(column(rows, "BundleID"), (std::vector<std::string>{"com.real", "com.six", "text"}));
  EXPECT_EQ(column(rows, "uninstalledAs"), (std::vector<std::string>{"<private>", "-", "-"}));
}

// A second row of a record that prints alike (5 and 5.0) is the same row and
// is dropped; one that differs is taken from the file that reaches further.
TEST_F(QueryEngineTest, ARowThatPrintsAlikeIsTheSameRow) {
  auto table = [](json rows) {
    return json{{"columns", {"ID integer", "timestamp real", "Level"}}, {"rows", std::move(rows)}};
  };
  make("a.PLSQL", {{"N", table({{7, kMay2 + 10, 5}, {8, kMay2 + 20, 5}, {9, kMay2 + 30, nullptr}})}});
  make("b.PLSQL", {{"N", table({{7, kMay2 + 10, 5.0}, {8, kMay2 + 20, 6.0}, {9, kMay2 + 30, ""}})},
                   {kBattery, battery({{1, kMay2 + 5000, 50, "later"}})}});
  auto q = context({"a.PLSQL", "b.PLSQL"});
  auto rows = query_table(*q, "N", true);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(rows[0].at("Level")));
  EXPECT_EQ(rows[1].at("Level"), RowValue(6.0));
  // Null and an empty text differ: the later file's row stands.
  EXPECT_EQ(rows[2].at("Level"), RowValue(std::string()));
}

// Rows are one row only when every value prints alike: texts that hold the
// key's separators do not make two different rows one.
TEST_F(QueryEngineTest, TextsWithSeparatorsKeepTheirRowsApart) {
  make("a.PLSQL", {{"U", {{"columns", {"timestamp real", "A text", "B text"}},
                          {"rows", {{kMay2 + 10, "a|b", "c"}, {kMay2 + 10, "a", "b|c"}, {kMay2 + 10, nullptr, "x"},
                                    {kMay2 + 10, "", "\x01x"}, {kMay2 + 10, "a", "b|c"}}}}}});
  auto q = context({"a.PLSQL"});
  auto rows = query_table(*q, "U", true);
  EXPECT_EQ(column(rows, "B"), (std::vector<std::string>{"c", "b|c", "x", "\x01x"}));
}

// Each file's rows keep their own column names, even where names joined
// with the separator would read alike.
TEST_F(QueryEngineTest, ColumnNamesWithSeparatorsKeepTheirLists) {
  make("a.PLSQL", {{"V", {{"columns", {"timestamp real", "\"x|y\" text"}}, {"rows", {{kMay2 + 10, "one"}}}}}});
  make("b.PLSQL", {{"V", {{"columns", {"timestamp real", "x text", "y text"}}, {"rows", {{kMay2 + 20, "two", "three"}}}}}});
  auto q = context({"a.PLSQL", "b.PLSQL"});
  auto rows = query_table(*q, "V", true);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(column(rows, "x|y"), (std::vector<std::string>{"one", "-"}));
  EXPECT_EQ(column(rows, "x"), (std::vector<std::string>{"-", "two"}));
  EXPECT_EQ(column(rows, "y"), (std::vector<std::string>{"-", "three"}));
}

// Both identifier columns were placeholders: the merge keeps the original of the first by name.
TEST_F(QueryEngineTest, MergeKeepsTheFirstOriginalByColumnName) {
  make("a.PLSQL", {{"T", {{"columns", {"ID integer", "timestamp real", "BundleID text", "AppName text", "Note text"}},
                          {"rows", {{5, kMay2 + 10, "<b>", "<a>", "<n>"}, {5, kMay2 + 10, "com.b", "App", "note"},
                                    {5, kMay2 + 10, "com.b", "App", "note"}}}}}});
  auto q = context({"a.PLSQL"});
  auto rows = query_table(*q, "T", true);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(column(rows, "BundleID"), std::vector<std::string>{"com.b"});
  EXPECT_EQ(column(rows, "AppName"), std::vector<std::string>{"App"});
  EXPECT_EQ(column(rows, "Note"), std::vector<std::string>{"note"});
  EXPECT_EQ(column(rows, "uninstalledAs"), std::vector<std::string>{"<a>"});
}

TEST_F(QueryEngineTest, UntimedAndMissingTablesAndRowsWithoutId) {
  make("a.PLSQL", {{"Untimed", {{"columns", {"ID integer", "timestamp real", "v text"}},
                                {"rows", {{2, nullptr, "b"}, {1, nullptr, "a"}}}}},
                   {"NoId", {{"columns", {"timestamp real", "v text"}},
                             {"rows", {{kMay2 + 5, "same"}, {kMay2 + 5, "same"}, {kMay2 + 5, "other"}}}}}});
  auto q = context({"a.PLSQL"});
  // No time data: read whole, in ID order.
  EXPECT_EQ(column(query_table(*q, "Untimed", true), "v"), (std::vector<std::string>{"a", "b"}));
  // Exact duplicates only.
  EXPECT_EQ(column(query_table(*q, "NoId", true), "v"), (std::vector<std::string>{"same", "other"}));
  EXPECT_TRUE(query_table(*q, "Absent", true).empty());
  EXPECT_TRUE(query_table(*q, "x\"; drop table NoId; --", true).empty());
  EXPECT_EQ(query_table(*q, "NoId", false).size(), 2u);
}

// Rows come in the order SQLite's ORDER BY "timestamp", "ID" gives them, then
// stably by time: files stored in that order (time ties broken by ID, integer
// and real times of one value), stored out of it, and with whole ties (one
// record twice) and rows without an ID; read over the window and whole.
TEST_F(QueryEngineTest, RowsComeInTheOrderOfSqlitesSortTiesIncluded) {
  static const char* kScript = R"(
import random, sqlite3, sys
folder, day = sys.argv[1], float(sys.argv[2])
rnd = random.Random(5)
def make(name, columns, rows):
    c = sqlite3.connect('%s/%s' % (folder, name))
    c.execute('create table T (%s)' % columns)
    c.executemany('insert into T values (?,?,?)', rows)
    c.commit(); c.close()
    return name
times = [day + 10, day + 10.0, day + 10.5, day + 11, day + 11.0, 2**53 + 1, float(2**53), -5, -5.0, 7, 7.5]
sorted_rows = sorted(((rnd.choice(times), 'v%d' % n) for n in range(600)), key=lambda r: float(r[0]) if not isinstance(r[0], int) else r[0])
stored = make('stored.PLSQL', 'ID integer primary key, timestamp, v text', [(i + 1, t, v) for i, (t, v) in enumerate(sorted_rows)])
shuffled = list(enumerate(rnd.choice(times[:5]) + rnd.randrange(3) for n in range(600)))
rnd.shuffle(shuffled)
unsorted = make('unsorted.PLSQL', 'ID integer primary key, timestamp real, v text', [(i + 1, t, 'u%d' % i) for i, t in shuffled])
tied = make('tied.PLSQL', 'ID integer, timestamp real, v text',
            [(rnd.choice([None, 1, 2, 3]), day + rnd.randrange(4), 'w%d' % rnd.randrange(6)) for n in range(300)])
for name in (stored, unsorted, tied):
    for window in (True, False):
        c = sqlite3.connect('%s/%s' % (folder, name))
        where = ' where timestamp between %r and %r' % (day - 3600, day + 86399 + 3600) if window else ''
        out, keys, contents = [], set(), set()
        for r in c.execute('select ID, timestamp, v from T' + where + ' order by timestamp, ID'):
            if r[0] is None:
                if r in contents: continue
                contents.add(r)
            else:
                k = (r[0], float(r[1]))
                if k in keys: continue
                keys.add(k)
            out.append(r)
        out.sort(key=lambda r: float(r[1]))
        print(name, int(window), ' '.join('%s:%s' % ('-' if r[0] is None else r[0], r[2]) for r in out))
)";
  auto want = test_util::run_program({"/usr/bin/python3", "-c", kScript, dir.path().string(), std::to_string(kMay2)});
  ASSERT_EQ(want.exit_code, 0);
  std::istringstream lines(want.out);
  int checked = 0;
  for (std::string name, window, expected; lines >> name >> window && std::getline(lines, expected); ++checked) {
    auto q = context({name}, window == "1");
    std::string got;
    for (const auto& r : query_table(*q, "T", true)) {
      got += ' ';
      got += r.contains("ID") && !std::holds_alternative<std::monostate>(r.at("ID")) ? value_as_text(r.at("ID")) : "-";
      got += ':' + value_as_text(r.at("v"));
    }
    EXPECT_EQ(got, expected) << name << " window " << window;
  }
  EXPECT_EQ(checked, 6);
}

}  // namespace
}  // namespace tobrin::services::powerlog
