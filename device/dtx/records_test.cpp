// The archived records: their decoders (through unarchive) and text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "device/dtx/archive_decoder.h"
#include "device/dtx/testing/print.h"
#include "device/dtx/testing/raw_archive.h"
#include "device/dtx/value_text.h"

namespace tobrin::device::dtx {
namespace {

using namespace testing;
using std::chrono::milliseconds;

// The host zone these tests read dates in.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneScope() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

Result<List> decode_root_object(const std::string& cls, std::vector<std::pair<std::string, plist::Value>> members,
                                RawArchive a = RawArchive()) {
  a.set_root(a.add_object(cls, std::move(members)));
  return unarchive(a.bytes());
}

Dynamic root_object(const std::string& cls, std::vector<std::pair<std::string, plist::Value>> members,
                    RawArchive a = RawArchive()) {
  auto r = decode_root_object(cls, std::move(members), std::move(a));
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return r && !r->empty() ? r->front() : Dynamic();
}

std::chrono::sys_time<std::chrono::nanoseconds> utc(int y, unsigned mo, unsigned d, int h, int mi, int s,
                                                    int ms = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

TEST(NSDate, DecodesToTheMillisecond) {
  ZoneScope zone("UTC");
  struct Row {
    double time;
    std::chrono::sys_time<std::chrono::nanoseconds> want;
  };
  const Row rows[] = {
      {0.0, utc(2001, 1, 1, 0, 0, 0)},
      {0.25, utc(2001, 1, 1, 0, 0, 0, 250)},
      {1.0005, utc(2001, 1, 1, 0, 0, 1)},
      {-0.0005, utc(2000, 12, 31, 23, 59, 59, 999)},
  };
  for (const Row& r : rows) {
    const Dynamic d = root_object("NSDate", {{"NS.time", real(r.time)}});
    ASSERT_TRUE(d.is<NSDate>()) << r.time;
    EXPECT_EQ(d.as<NSDate>().Timestamp, r.want) << r.time;
  }
}

TEST(NSDate, TextInTheHostZone) {
  {
    ZoneScope zone("UTC");
    EXPECT_EQ(root_object("NSDate", {{"NS.time", real(700000000.5)}}).as<NSDate>().text(),
              "2023-03-08 20:26:40.5 +0000 UTC");
    EXPECT_EQ(root_object("NSDate", {{"NS.time", real(0.0)}}).as<NSDate>().text(), "2001-01-01 00:00:00 +0000 UTC");
  }
  {
    ZoneScope zone("Asia/Shanghai");
    EXPECT_EQ(root_object("NSDate", {{"NS.time", real(700000000.5)}}).as<NSDate>().text(),
              "2023-03-09 04:26:40.5 +0800 CST");
  }
  {
    ZoneScope zone("America/New_York");  // before and after the summer change
    EXPECT_EQ(root_object("NSDate", {{"NS.time", real(700000000.25)}}).as<NSDate>().text(),
              "2023-03-08 15:26:40.25 -0500 EST");
    EXPECT_EQ(root_object("NSDate", {{"NS.time", real(710000000.0)}}).as<NSDate>().text(),
              "2023-07-02 10:13:20 -0400 EDT");
  }
}

TEST(NSDate, RefusesOtherKindsAndTimesOffTheClock) {
  for (plist::Value t : {uint(5), real32(1.5f), str("0"), real(std::nan("")), real(1e300), real(-1e300),
                         real(std::numeric_limits<double>::infinity())}) {
    auto r = decode_root_object("NSDate", {{"NS.time", t}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("keyed archive: unarchive failed: ")) << r.error().text();
  }
  EXPECT_FALSE(decode_root_object("NSDate", {}));
}

TEST(NSError, DecodesCodeDomainAndUserInfo) {
  RawArchive a;
  const auto domain = a.add(str("DTXMessage"));
  const auto key = a.add(str("NSLocalizedDescription"));
  const auto text = a.add(str("Unable to launch"));
  const auto info = a.add_object("NSDictionary", {{"NS.keys", uids({key})}, {"NS.objects", uids({text})}});
  const Dynamic e = root_object("NSError", {{"NSCode", uint(2)}, {"NSDomain", uid(domain)}, {"NSUserInfo", uid(info)}}, a);
  ASSERT_TRUE(e.is<NSError>());
  EXPECT_EQ(e.as<NSError>().ErrorCode, 2u);
  EXPECT_EQ(e.as<NSError>().Domain, "DTXMessage");
  EXPECT_EQ(e.as<NSError>().text(), "Unable to launch (DTXMessage error 2)");
}

TEST(NSError, BadMembersFailAndUndecodableUserInfoIsEmpty) {
  RawArchive a;
  const auto domain = a.add(str("D"));
  EXPECT_FALSE(decode_root_object("NSError", {{"NSCode", uint(1)}, {"NSDomain", uid(domain)}, {"NSUserInfo", uid(0)}}, a));
  EXPECT_FALSE(decode_root_object("NSError", {{"NSCode", sint(-1)}, {"NSDomain", uid(domain)}, {"NSUserInfo", uid(0)}}, a));
  EXPECT_FALSE(decode_root_object("NSError", {{"NSCode", uint(1)}, {"NSDomain", uid(domain)}}, a));

  RawArchive b;
  const auto d = b.add(str("D"));
  const auto k = b.add(str("k"));
  const auto odd = b.add_object("NSAttributedString", {});
  const auto info = b.add_object("NSDictionary", {{"NS.keys", uids({k})}, {"NS.objects", uids({odd})}});
  const Dynamic e = root_object("NSError", {{"NSCode", uint(9)}, {"NSDomain", uid(d)}, {"NSUserInfo", uid(info)}}, b);
  ASSERT_TRUE(e.is<NSError>());
  EXPECT_TRUE(e.as<NSError>().UserInfo.empty());
}

TEST(NSError, TextForms) {
  auto error = [](std::initializer_list<std::pair<const char*, Dynamic>> info) {
    NSError e{7, "NSPOSIXErrorDomain", {}};
    for (const auto& [k, v] : info) e.UserInfo.add(k, v);
    return e;
  };
  NSError inner = error({{"NSLocalizedDescription", "inner headline"}});
  inner.Domain = "Inner";
  NSError middle = error({{"NSLocalizedFailureReason", "middle detail"}, {"NSUnderlyingError", inner}});
  struct Row {
    NSError e;
    const char* text;
  };
  const Row rows[] = {
      {error({}), "NSPOSIXErrorDomain error 7"},
      {error({{"NSLocalizedFailureReason", "denied"}}), "NSPOSIXErrorDomain error 7: denied"},
      {error({{"NSLocalizedFailureReason", ""}}), "NSPOSIXErrorDomain error 7"},
      {error({{"NSLocalizedDescription", "Could not start"}, {"NSLocalizedRecoverySuggestion", "Unlock it"}}),
       "Could not start (NSPOSIXErrorDomain error 7) (Unlock it)"},
      {error({{"NSLocalizedDescription", Dynamic()}}), " (NSPOSIXErrorDomain error 7)"},
      {error({{"NSUnderlyingError", middle}}),
       "NSPOSIXErrorDomain error 7; underlying error: NSPOSIXErrorDomain error 7: middle detail; "
       "underlying error: inner headline (Inner error 7)"},
      {error({{"NSUnderlyingError", "plain text"}}), "NSPOSIXErrorDomain error 7; underlying error: plain text"},
      {error({{"NSUnderlyingError", ""}}), "NSPOSIXErrorDomain error 7"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.e.text(), r.text);
  EXPECT_EQ((NSError{UINT64_MAX, "D", {}}.text()), "D error 18446744073709551615");
}

TEST(NSUUID, DecodesBytesAsStoredAndShowsTheirText) {
  const Bytes sixteen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const Dynamic u = root_object("NSUUID", {{"NS.uuidbytes", data(sixteen)}});
  EXPECT_EQ(u.as<NSUUID>().text(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
  EXPECT_EQ(root_object("NSUUID", {{"NS.uuidbytes", data({0xab, 0xcd, 0xef})}}).as<NSUUID>().text(), "abcdef");
  EXPECT_EQ(NSUUID{}.text(), "");
  RawArchive a;
  const auto bytes = a.add(data(sixteen));
  EXPECT_FALSE(decode_root_object("NSUUID", {{"NS.uuidbytes", uid(bytes)}}, a));  // must be inline
}

TEST(Records, DataValueNullTapAndCluster) {
  EXPECT_EQ(root_object("NSData", {}), Dynamic(Bytes{}));
  EXPECT_EQ(root_object("NSData", {{"NS.data", data({1, 2})}}), Dynamic(Bytes{1, 2}));
  EXPECT_EQ(root_object("NSNull", {{"anything", uint(1)}}), Dynamic(NSNull{}));

  RawArchive v;
  const auto number = v.add(uint(3));
  EXPECT_EQ(root_object("NSValue", {{"NS.rectval", uid(number)}, {"NS.special", uint(4)}}, v),
            Dynamic(NSValue{4, ""}));
  RawArchive v2;
  const auto rect = v2.add(str("{{0, 0}, {390, 844}}"));
  EXPECT_EQ(root_object("NSValue", {{"NS.rectval", uid(rect)}, {"NS.special", uint(4)}}, v2),
            Dynamic(NSValue{4, "{{0, 0}, {390, 844}}"}));

  auto tap = [](const char* cls, const char* value) {
    RawArchive a;
    const auto k = a.add(str("Status"));
    const auto s = a.add(str(value));
    const auto d = a.add_object("NSDictionary", {{"NS.keys", uids({k})}, {"NS.objects", uids({s})}});
    return root_object(cls, {{"DTTapMessagePlist", uid(d)}}, a);
  };
  const Dynamic heartbeat = tap("DTTapHeartbeatMessage", "alive");
  const Dynamic sysmon = tap("DTSysmonTapMessage", "sample");
  ASSERT_TRUE(heartbeat.is<TapMessage>());
  ASSERT_TRUE(sysmon.is<TapMessage>());
  EXPECT_EQ(heartbeat.as<TapMessage>().DTTapMessagePlist.find("Status")->as<std::string>(), "alive");
  EXPECT_EQ(sysmon.as<TapMessage>().DTTapMessagePlist.find("Status")->as<std::string>(), "sample");

  EXPECT_EQ(root_object("DTCPUClusterInfo", {{"_clusterID", uint(1)}, {"_clusterFlags", uint(6)}}),
            Dynamic(ClusterInfo{1, 6}));
  EXPECT_FALSE(decode_root_object("DTCPUClusterInfo", {{"_clusterID", uint(1)}}));
}

TEST(ValueText, DefaultForms) {
  Dict d;
  d.add("k", std::int32_t{-4});
  const std::pair<Dynamic, const char*> rows[] = {
      {Dynamic("text"), "text"},
      {Dynamic(std::uint64_t{17}), "17"},
      {Dynamic(std::int64_t{-17}), "-17"},
      {Dynamic(true), "true"},
      {Dynamic(0.1), "0.1"},
      {Dynamic(Bytes{0xde, 0xad}), "<dead>"},
      {Dynamic(List{Dynamic(std::uint32_t{1}), Dynamic("a")}), "[1 a]"},
      {Dynamic(d), "{k: -4}"},
  };
  for (const auto& [v, text] : rows) EXPECT_EQ(value_text(v).value_or("<none>"), text);
  EXPECT_FALSE(value_text(Dynamic()));
  EXPECT_FALSE(value_text(Dynamic("")));
  EXPECT_EQ(error_text(Dynamic()), "");
}

}  // namespace
}  // namespace tobrin::device::dtx
