#include "unback/common/row_scan.h"

#include <gtest/gtest.h>

namespace tobrin::unback::common {
namespace {

struct Read {
  std::string text;
  std::int64_t integer;
  double real;
  bool text_ok, integer_ok, real_ok;
};

Read read_value(sqlite::Database& db, const std::string& value) {
  auto st = MUST(db.prepare("SELECT " + value + ", " + value + ", " + value));
  EXPECT_TRUE(MUST(st.step()));
  Read r{};
  RowScan a(st);
  r.text = a.text();
  r.text_ok = a.ok();
  RowScan b(st);
  (void)b.text();  // column 0
  r.integer = b.integer();
  r.integer_ok = b.ok();
  RowScan c(st);
  (void)c.text();
  (void)c.text();
  r.real = c.real();
  r.real_ok = c.ok();
  return r;
}

TEST(RowScanTest, EachStorageClassAgainstEachWantedType) {
  auto db = MUST(sqlite::Database::open(":memory:", sqlite::OpenMode::kCreate));
  struct Case {
    const char* value;
    bool text_ok, integer_ok, real_ok;
    std::int64_t integer;
    double real;
  } cases[] = {
      {"NULL", false, false, false, 0, 0},
      {"42", true, true, true, 42, 42},
      {"-7.0", true, true, true, -7, -7},
      {"12.9", true, false, true, 0, 12.9},
      {"'15'", true, true, true, 15, 15},
      {"'1.5'", true, false, true, 0, 1.5},
      {"'abc'", true, false, false, 0, 0},
      {"''", true, false, false, 0, 0},
      {"9.3e18", true, false, true, 0, 9.3e18},
      {"x'00ff'", true, false, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Read r = read_value(db, c.value);
    EXPECT_EQ(r.text_ok, c.text_ok);
    EXPECT_EQ(r.integer_ok, c.integer_ok);
    EXPECT_EQ(r.real_ok, c.real_ok);
    if (c.integer_ok) {
      EXPECT_EQ(r.integer, c.integer);
    }
    if (c.real_ok) {
      EXPECT_DOUBLE_EQ(r.real, c.real);
    }
  }
}

TEST(RowScanTest, BytesTakeNullAsEmptyAndKeepEveryByte) {
  auto db = MUST(sqlite::Database::open(":memory:", sqlite::OpenMode::kCreate));
  auto st = MUST(db.prepare("SELECT NULL, x'00ff10', 'ab'"));
  ASSERT_TRUE(MUST(st.step()));
  RowScan s(st);
  EXPECT_TRUE(s.bytes().empty());
  EXPECT_EQ(s.bytes(), (Bytes{0x00, 0xff, 0x10}));
  EXPECT_EQ(s.bytes(), (Bytes{'a', 'b'}));
  EXPECT_TRUE(s.ok());
  RowScan in_place(st);
  const auto viewed = [&] {
    const ByteView v = in_place.bytes_view();
    return Bytes(v.begin(), v.end());
  };
  EXPECT_TRUE(viewed().empty());
  EXPECT_EQ(viewed(), (Bytes{0x00, 0xff, 0x10}));
  EXPECT_EQ(viewed(), (Bytes{'a', 'b'}));
  EXPECT_TRUE(in_place.ok());
}

}  // namespace
}  // namespace tobrin::unback::common
