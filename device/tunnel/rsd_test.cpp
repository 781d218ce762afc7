/*
 * Directory replies are built in memory as XPC dictionaries and handed straight to
 * parse_rsd_services, so no connection or simulator takes part. reply_with supplies a valid
 * envelope and port a single entry, which leaves the services under test as the one thing that
 * varies. The tests go from port texts through the shape of the reply to lookups on the resulting
 * ServiceMap.
 */
#include "device/tunnel/rsd.h"

#include <gtest/gtest.h>

#include "device/tunnel/words.h"

namespace tobrin::device::tunnel {
namespace {

// The kind and the device property have to stay valid here, because either one being wrong fails
// the parse before the services are looked at.
XpcDictionary reply_with(XpcDictionary services) {
  return XpcDictionary{{"MessageType", "Handshake"},
                       {"Properties", XpcDictionary{{"UniqueDeviceID", "0000-AAAA"}}},
                       {"Services", std::move(services)},
                       {"UUID", XpcUuid{}}};
}

XpcValue port(std::string p) { return XpcDictionary{{"Port", std::move(p)}}; }

TEST(ServiceDirectory, PortsAreReadAsDecimalTexts) {
  // Two outcomes are mixed on purpose: entries without a non-empty text port are dropped quietly,
  // and signed or zero-padded decimals are kept as numbers, so "007" becomes 7.
  const auto r = parse_rsd_services(reply_with({
      {"a", port("49152")},
      {"plus", port("+80")},
      {"zeros", port("007")},
      {"minus", port("-1")},
      {"int port", XpcDictionary{{"Port", std::int64_t{49152}}}},
      {"empty port", port("")},
      {"not a dictionary", "49152"},
      {"no port", XpcDictionary{{"Other", "1"}}},
  }));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->property, "0000-AAAA");
  const auto all = r->services.services();
  EXPECT_EQ(all, (std::map<std::string, std::int64_t>{{"a", 49152}, {"plus", 80}, {"zeros", 7}, {"minus", -1}}));
}

TEST(ServiceDirectory, BadPortTextsFailTheWholeParse) {
  // 9223372036854775808 is one more than the largest signed 64-bit value, so it stands for
  // overflow; the lone signs have no digits.
  for (const char* bad : {" 80", "80 ", "0x50", "1_000", "+", "-", "", "9223372036854775808", "+-1"}) {
    SCOPED_TRACE(bad);
    // The valid "ok" entry shows that one bad text rejects its good neighbours too.
    auto r = parse_rsd_services(reply_with({{"svc", port(bad)}, {"ok", port("1")}}));
    if (std::string_view(bad).empty()) {
      EXPECT_TRUE(r);  // an empty port leaves the entry out
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("\"svc\""), std::string::npos) << r.error().text();
  }
}

TEST(ServiceDirectory, ReplyShapeErrorsInOrder) {
  struct Case {
    const char* name;
    std::optional<XpcDictionary> body;
    const char* text;
  };
  // The empty-property case also has no services, yet the property error is expected, which pins
  // the order of the checks. An integer kind is reported as an empty text.
  const Case cases[] = {
      {"no body", std::nullopt, "no body"},
      {"kind is an integer", XpcDictionary{{"MessageType", std::int64_t{1}}}, "kind \"\""},
      {"kind in another case", XpcDictionary{{"MessageType", "handshake"}}, "kind \"handshake\""},
      {"no properties", XpcDictionary{{"MessageType", "Handshake"}, {"Services", XpcDictionary{}}},
       "lacks UniqueDeviceID"},
      {"empty property",
       XpcDictionary{{"MessageType", "Handshake"}, {"Properties", XpcDictionary{{"UniqueDeviceID", ""}}}},
       "lacks UniqueDeviceID"},
      {"services not a dictionary",
       XpcDictionary{{"MessageType", "Handshake"},
                     {"Properties", XpcDictionary{{"UniqueDeviceID", "x"}}},
                     {"Services", XpcArray{}}},
       "no services"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_rsd_services(c.body);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find(c.text), std::string::npos) << r.error().text();
  }
  // A services dictionary with no entries is a valid reply, unlike a value of the wrong type.
  auto empty = parse_rsd_services(reply_with({}));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->services.get_port("anything"));
  EXPECT_TRUE(empty->services.services().empty());
}

TEST(ServiceDirectory, LookupFallsBackToTheShimName) {
  // An exact name wins, so "both" gives 1 and not 2; "shim" has no entry of its own and is found
  // as "shim.shim.remote".
  const auto r = MUST(parse_rsd_services(reply_with({
      {"both", port("1")},
      {"both.shim.remote", port("2")},
      {"shim.shim.remote", port("3")},
      {".shim.remote", port("4")},
      {"twin1", port("9")},
      {"twin2", port("9")},
  })));
  const ServiceMap& m = r.services;
  EXPECT_EQ(m.get_port("both"), 1);
  EXPECT_EQ(m.get_port("shim"), 3);
  EXPECT_EQ(m.get_port("shim.shim.remote"), 3);
  EXPECT_EQ(m.get_port(""), 4);
  EXPECT_EQ(m.get_port("missing"), std::nullopt);
  EXPECT_EQ(m.get_service_name(77), std::nullopt);
  // Two names share port 9 and the choice between them is not fixed.
  const auto twin = m.get_service_name(9);
  ASSERT_TRUE(twin);
  EXPECT_TRUE(*twin == "twin1" || *twin == "twin2");
  auto copy = m.services();
  copy["missing"] = 5;
  EXPECT_EQ(m.get_port("missing"), std::nullopt);
  EXPECT_EQ(m.services(), m.services());
}

}  // namespace
}  // namespace tobrin::device::tunnel
