#include "device/tunnel/xpc.h"

#include <gtest/gtest.h>

#include <random>

#include "device/tunnel/testing/recording_writer.h"

namespace tobrin::device::tunnel {
namespace {

using testing::hex;

Bytes encode(const XpcValue& v) {
  Bytes out;
  MUST(encode_xpc_object(out, v));
  return out;
}

struct ObjectCase {
  const char* name;
  XpcValue value;
  const char* bytes;
};

TEST(XpcCodec, ObjectsHaveTheirGoldenBytesAndRoundTrip) {
  XpcUuid uuid;
  for (int i = 0; i < 16; ++i) uuid.bytes[i] = static_cast<std::uint8_t>(i);
  const ObjectCase cases[] = {
      {"null", XpcValue(), "00100000"},
      {"true", XpcValue(true), "00200000 01000000"},
      {"false", XpcValue(false), "00200000 00000000"},
      {"int64 1", XpcValue(std::int64_t{1}), "00300000 0100000000000000"},
      {"int32 -1 widens", XpcValue(std::int32_t{-1}), "00300000 ffffffffffffffff"},
      {"uint32 max widens", XpcValue(std::uint32_t{0xffffffff}), "00400000 ffffffff00000000"},
      {"float 1.5 widens", XpcValue(1.5f), "00500000 000000000000f83f"},
      {"date -1ns", XpcValue(XpcDate{-1}), "00700000 ffffffffffffffff"},
      {"data 5", XpcValue(Bytes{1, 2, 3, 4, 5}), "00800000 05000000 0102030405 000000"},
      {"data 4", XpcValue(Bytes{1, 2, 3, 4}), "00800000 04000000 01020304"},
      {"data empty", XpcValue(Bytes{}), "00800000 00000000"},
      {"text abc", XpcValue("abc"), "00900000 04000000 61626300"},
      {"text empty", XpcValue(""), "00900000 01000000 00000000"},
      {"text abcd", XpcValue("abcd"), "00900000 05000000 61626364 00000000"},
      {"uuid", XpcValue(uuid), "00a00000 000102030405060708090a0b0c0d0e0f"},
      {"dict a:true", XpcValue(XpcDictionary{{"a", true}}),
       "00f00000 10000000 01000000 61000000 00200000 01000000"},
      {"array 1,-1", XpcValue(XpcArray{std::int64_t{1}, std::int64_t{-1}}),
       "00e00000 18000000 02000000 00300000 0100000000000000 00300000 ffffffffffffffff"},
      {"empty array", XpcValue(XpcArray{}), "00e00000 00000000 00000000"},
      {"list of texts", XpcValue(std::vector<std::string>{"a"}),
       "00e00000 0c000000 01000000 00900000 02000000 61000000"},
      {"empty key", XpcValue(XpcDictionary{{"", XpcValue()}}),
       "00f00000 0c000000 01000000 00000000 00100000"},
      {"4-byte key", XpcValue(XpcDictionary{{"abcd", XpcValue()}}),
       "00f00000 10000000 01000000 61626364 00000000 00100000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes want = hex(c.bytes);
    EXPECT_EQ(encode(c.value), want);
    std::size_t used = 0;
    auto back = decode_xpc_object(want, &used);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(used, want.size());
    EXPECT_EQ(*back, c.value);
  }
}

TEST(XpcCodec, ReaderLeniencies) {
  struct Case {
    const char* name;
    const char* bytes;
    XpcValue want;
  };
  const Case cases[] = {
      {"bool byte 2 is true", "00200000 02000000", XpcValue(true)},
      {"string trims every NUL at both ends", "00900000 05000000 00006162 00000000", XpcValue("ab")},
      {"repeated key keeps the later value",
       "00f00000 00000000 02000000 61000000 00300000 0100000000000000 61000000 00300000 "
       "0200000000000000",
       XpcValue(XpcDictionary{{"a", std::int64_t{2}}})},
      {"fill cut off at the end of the body", "00800000 01000000 07", XpcValue(Bytes{7})},
      {"file transfer with uint64 size",
       "00a00100 0900000000000000 00f00000 00000000 01000000 73000000 00400000 0500000000000000",
       XpcValue(XpcFileTransfer{9, 5})},
      {"file transfer with int64 size reads size 0",
       "00a00100 0900000000000000 00f00000 00000000 01000000 73000000 00300000 0500000000000000",
       XpcValue(XpcFileTransfer{9, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = decode_xpc_object(hex(c.bytes));
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(*v, c.want);
  }
}

TEST(XpcCodec, MessagesHaveTheirGoldenBytes) {
  EXPECT_EQ(MUST(encode_xpc_message(0x201, 0, std::nullopt)),
            hex("920bb029 01020000 0000000000000000 0000000000000000"));
  EXPECT_EQ(MUST(encode_xpc_message(0x1, 7, XpcDictionary{})),
            hex("920bb029 01000000 1400000000000000 0700000000000000 42371342 05000000 00f00000 "
                "04000000 00000000"));
}

TEST(XpcCodec, MessageRoundTripWithWritesSplitAsDocumented) {
  struct CountingWriter : Writer {
    std::vector<Bytes> writes;
    Result<void> write(ByteView d) override {
      writes.emplace_back(d.begin(), d.end());
      return {};
    }
  } w;
  XpcDictionary body{{"MessageType", "Handshake"},
                     {"Services", XpcDictionary{{"x", XpcDictionary{{"Port", "49152"}}}}},
                     {"n", std::uint64_t{3}}};
  ASSERT_TRUE(write_xpc_message(w, 0x1, 2, body));
  ASSERT_EQ(w.writes.size(), 2u);
  EXPECT_EQ(w.writes[0].size(), 32u);
  ASSERT_TRUE(write_xpc_message(w, 0x400001, 0, std::nullopt));
  ASSERT_EQ(w.writes.size(), 3u);
  EXPECT_EQ(w.writes[2].size(), 24u);

  Bytes all;
  for (auto& b : w.writes) append(all, ByteView(b));
  SpanReader r(all);
  auto m1 = read_xpc_message(r);
  ASSERT_TRUE(m1) << m1.error().text();
  EXPECT_EQ(m1->flags, 0x1u);
  EXPECT_EQ(m1->message_id, 2u);
  EXPECT_EQ(m1->body, body);
  auto m2 = read_xpc_message(r);
  ASSERT_TRUE(m2);
  EXPECT_EQ(m2->flags, 0x400001u);
  EXPECT_FALSE(m2->body.has_value());
  EXPECT_TRUE(r.rest().empty());
}

TEST(XpcCodec, WriterRefusesFileTransferAtAnyDepthAndWritesNothing) {
  struct CountingWriter : Writer {
    int writes = 0;
    Result<void> write(ByteView) override {
      ++writes;
      return {};
    }
  } w;
  XpcDictionary body{{"a", XpcArray{XpcValue(XpcFileTransfer{1, 2})}}};
  auto r = write_xpc_message(w, 1, 0, body);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kXpcUnsupportedValue)) << r.error().text();
  EXPECT_NE(r.error().text().find("file transfer"), std::string::npos);
  EXPECT_NE(r.error().text().find("\"a\""), std::string::npos);
  EXPECT_EQ(w.writes, 0);
}

// A message with the empty dictionary, with one field changed.
Bytes empty_dict_message() { return MUST(encode_xpc_message(1, 0, XpcDictionary{})); }

TEST(XpcCodec, MalformedMessagesFailCleanly) {
  auto with = [](std::size_t at, Bytes patch) {
    Bytes m = empty_dict_message();
    std::copy(patch.begin(), patch.end(), m.begin() + static_cast<std::ptrdiff_t>(at));
    return m;
  };
  auto truncated = [](std::size_t n) {
    Bytes m = empty_dict_message();
    m.resize(n);
    return m;
  };
  auto nested = [](int depth) {
    Bytes obj = hex("00f00000 04000000 00000000");
    for (int i = 0; i < depth; ++i) {
      Bytes outer = hex("00f00000 00000000 01000000 6b000000");
      append(outer, ByteView(obj));
      obj = std::move(outer);
    }
    Bytes m = hex("920bb029 01000000 0000000000000000 0000000000000000 42371342 05000000");
    store_le(m.data() + 8, obj.size() + 8, 8);
    append(m, ByteView(obj));
    return m;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    const ErrorId* id;
    const char* text;
  };
  const Case cases[] = {
      {"bad wrapper magic", with(0, {0x93}), &kXpcBadMagic, "0x29b00b93"},
      {"bad payload magic", with(24, {0x43}), &kXpcBadMagic, "payload"},
      {"version 4", with(28, {4}), &kXpcBadVersion, "4"},
      {"version 6", with(28, {6}), &kXpcBadVersion, "6"},
      {"body length 7", with(8, {7}), nullptr, "too small"},
      {"body length 1", with(8, {1}), nullptr, "too small"},
      {"body length 8: no root", with(8, {8}), nullptr, "type tag"},
      {"body length past the limit", with(8, {0, 0, 0, 0, 1}), nullptr, "over the limit"},
      {"body length past the end", with(8, {0x40}), nullptr, "body"},
      {"truncated wrapper", truncated(10), nullptr, "header"},
      {"truncated payload header", truncated(28), nullptr, "payload header"},
      {"root null", hex("920bb029 00000000 0c00000000000000 0000000000000000 42371342 05000000 00100000"),
       nullptr, "null"},
      {"root array",
       hex("920bb029 00000000 1400000000000000 0000000000000000 42371342 05000000 00e00000 00000000 "
           "00000000"),
       nullptr, "array"},
      {"unknown tag 0x6000",
       hex("920bb029 00000000 1c00000000000000 0000000000000000 42371342 05000000 00f00000 00000000 "
           "01000000 61000000 00600000"),
       &kXpcUnknownType, "0x6000"},
      {"dictionary count past end",
       hex("920bb029 00000000 1400000000000000 0000000000000000 42371342 05000000 00f00000 00000000 "
           "ffffffff"),
       nullptr, "count"},
      {"array count past end",
       hex("920bb029 00000000 1400000000000000 0000000000000000 42371342 05000000 00e00000 00000000 "
           "ffffff7f"),
       nullptr, "count"},
      {"string length past end",
       hex("920bb029 00000000 2000000000000000 0000000000000000 42371342 05000000 00f00000 00000000 "
           "01000000 61000000 00900000 ffffffff"),
       nullptr, "string"},
      {"key without terminator",
       hex("920bb029 00000000 1c00000000000000 0000000000000000 42371342 05000000 00f00000 00000000 "
           "01000000 61616161 61616161"),
       nullptr, "entry 0"},
      {"nesting past the limit", nested(kXpcMaxDepth), nullptr, "nesting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpanReader r(c.bytes);
    auto m = read_xpc_message(r);
    ASSERT_FALSE(m);
    if (c.id != nullptr) {
      EXPECT_TRUE(m.error().is(*c.id)) << m.error().text();
    }
    EXPECT_NE(m.error().text().find(c.text), std::string::npos) << m.error().text();
  }
  const Bytes deepest_allowed = nested(kXpcMaxDepth - 1);
  SpanReader ok(deepest_allowed);
  EXPECT_TRUE(read_xpc_message(ok));
}

TEST(XpcCodec, TrailingBytesInsideTheBodyAreIgnoredAndNothingPastTheMessageIsRead) {
  Bytes m = hex("920bb029 00000000 1800000000000000 0000000000000000 42371342 05000000 00f00000 "
                "04000000 00000000 deadbeef cafe");
  SpanReader r(m);
  auto msg = read_xpc_message(r);
  ASSERT_TRUE(msg) << msg.error().text();
  EXPECT_EQ(msg->body, XpcDictionary{});
  EXPECT_EQ(r.rest().size(), 2u);
}

// Bounded random mutation: every mutant decodes or fails, never crashes.
TEST(XpcCodec, RandomMutationsNeverCrash) {
  XpcUuid u;
  const XpcDictionary body{
      {"MessageType", "Handshake"},
      {"Properties", XpcDictionary{{"UniqueDeviceID", "0000-1111"}, {"n", std::int64_t{-5}}}},
      {"Services", XpcDictionary{{"com.example.a", XpcDictionary{{"Port", "49152"}}},
                                 {"com.example.b", XpcDictionary{{"Port", "49153"}}}}},
      {"list", XpcArray{XpcValue(1.25), XpcValue(Bytes{1, 2, 3}), XpcValue(u), XpcValue(),
                        XpcValue(XpcDate{42}), XpcValue(false)}},
  };
  const Bytes seed = MUST(encode_xpc_message(1, 0, body));
  std::mt19937 rng(8106);
  int decoded = 0;
  for (int i = 0; i < 20000; ++i) {
    Bytes m = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % m.size();
      switch (rng() % 4) {
        case 0: m[at] = static_cast<std::uint8_t>(rng()); break;
        case 1: m[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
        case 2: m.resize(at); break;
        default: m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), 0xff); break;
      }
      if (m.empty()) m.push_back(0);
    }
    SpanReader r(m);
    if (read_xpc_message(r)) ++decoded;
  }
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace tobrin::device::tunnel
