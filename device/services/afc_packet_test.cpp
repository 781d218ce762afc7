#include "device/services/afc_packet.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "device/services/afc_client.h"

namespace tobrin::device::services::afc {
namespace {

std::string hex(ByteView b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

Bytes unhex(std::string_view s) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(std::stoi(std::string(s.substr(i, 2)), nullptr, 16));
  return out;
}

// Hand-written header fields, little-endian, so the codec is checked against
// bytes it did not produce.
constexpr std::string_view kMagicHex = "434641364c504141";  // "CFA6LPAA"

std::string packet_bytes(ByteView data, ByteView payload, std::uint64_t op, std::uint64_t number) {
  Bytes out;
  BytesWriter w(out);
  EXPECT_TRUE(write_packet(w, number, op, data, payload));
  return hex(out);
}

struct Golden {
  const char* name;
  std::uint64_t op;
  std::uint64_t number;
  Bytes data;
  Bytes payload;
  std::string want;
};

TEST(AfcPacket, GoldenRequestsAndReplies) {
  Bytes mkdir_data = {'/', 'a', 0};
  Bytes open_data = unhex("0100000000000000");
  append(open_data, std::string_view("/f\0", 3));
  std::vector<Golden> cases = {
      // List "/var": bare path, no terminator.
      {"list request", op::kReadDir, 1, Bytes{'/', 'v', 'a', 'r'}, {},
       std::string(kMagicHex) + "2c00000000000000" "2c00000000000000" "0100000000000000"
                                "0300000000000000" "2f766172"},
      // Names reply: op 2, payload ".\0..\0a\0".
      {"list reply", op::kData, 1, {}, Bytes{'.', 0, '.', '.', 0, 'a', 0},
       std::string(kMagicHex) + "2f00000000000000" "2800000000000000" "0100000000000000"
                                "0200000000000000" "2e002e2e006100"},
      // MkDir "/a": the path is NUL-terminated.
      {"mkdir request", op::kMakeDir, 2, mkdir_data, {},
       std::string(kMagicHex) + "2b00000000000000" "2b00000000000000" "0200000000000000"
                                "0900000000000000" "2f6100"},
      // Status reply with code 0.
      {"status reply", op::kStatus, 2, unhex("0000000000000000"), {},
       std::string(kMagicHex) + "3000000000000000" "3000000000000000" "0200000000000000"
                                "0100000000000000" "0000000000000000"},
      // Open "/f" read-only: mode, then path + NUL.
      {"open request", op::kFileOpen, 3, open_data, {},
       std::string(kMagicHex) + "3300000000000000" "3300000000000000" "0300000000000000"
                                "0d00000000000000" "0100000000000000" "2f6600"},
      // Open reply: handle 7 in the header data.
      {"open reply", op::kFileOpenResult, 3, unhex("0700000000000000"), {},
       std::string(kMagicHex) + "3000000000000000" "3000000000000000" "0300000000000000"
                                "0e00000000000000" "0700000000000000"},
      // Read: handle 7, 65536 bytes.
      {"read request", op::kFileRead, 4, unhex("07000000000000000000010000000000"), {},
       std::string(kMagicHex) + "3800000000000000" "3800000000000000" "0400000000000000"
                                "0f00000000000000" "07000000000000000000010000000000"},
      // Write: 5 bytes of header data and a 10-byte payload give 55 and 45.
      {"write request", op::kFileWrite, 5, Bytes{1, 2, 3, 4, 5}, Bytes(10, 0xab),
       std::string(kMagicHex) + "3700000000000000" "2d00000000000000" "0500000000000000"
                                "1000000000000000" "0102030405" "abababababababababab"},
      // Key/value reply of a Stat.
      {"stat reply", op::kData, 6, {}, Bytes{'s', 't', '_', 's', 'i', 'z', 'e', 0, '3', 0},
       std::string(kMagicHex) + "3200000000000000" "2800000000000000" "0600000000000000"
                                "0200000000000000" "73745f73697a65003300"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(packet_bytes(c.data, c.payload, c.op, c.number), c.want) << c.name;
    // And the reader takes the golden bytes back apart.
    Bytes raw = unhex(c.want);
    SpanReader r(raw);
    auto p = read_packet(r);
    ASSERT_TRUE(p) << c.name << ": " << p.error().text();
    EXPECT_EQ(p->operation, c.op) << c.name;
    EXPECT_EQ(p->number, c.number) << c.name;
    EXPECT_EQ(p->header_data, c.data) << c.name;
    EXPECT_EQ(p->payload, c.payload) << c.name;
  }
}

Bytes header(std::uint64_t magic, std::uint64_t entire, std::uint64_t this_len, std::uint64_t op) {
  Bytes h;
  append_le<std::uint64_t>(h, magic);
  append_le<std::uint64_t>(h, entire);
  append_le<std::uint64_t>(h, this_len);
  append_le<std::uint64_t>(h, 1);
  append_le<std::uint64_t>(h, op);
  return h;
}

TEST(AfcPacket, BadInputIsRefusedClearly) {
  struct Case {
    const char* name;
    Bytes raw;
    std::string text;
    ErrorKind kind;
  };
  Bytes short_status = header(kMagic, 44, 44, op::kStatus);
  append(short_status, ByteView(Bytes{8, 0, 0, 0}));
  std::vector<Case> cases = {
      {"bad magic", header(0x1122334455667788ull, 40, 40, 2), "afc: bad packet magic 1234605616436508552",
       ErrorKind::kMalformed},
      {"this length 39", header(kMagic, 100, 39, 2),
       "afc: bad packet lengths: this length 39, entire length 100", ErrorKind::kMalformed},
      {"this above entire", header(kMagic, 50, 60, 2),
       "afc: bad packet lengths: this length 60, entire length 50", ErrorKind::kMalformed},
      {"short status", short_status, "afc: status reply shorter than 8 bytes", ErrorKind::kMalformed},
      {"gigabyte header data", header(kMagic, (1ull << 30) + 40, (1ull << 30) + 40, 2),
       "afc: packet header data of 1073741824 bytes exceeds the limit of 1048576", ErrorKind::kMalformed},
      {"gigabyte payload", header(kMagic, (4ull << 30) + 40, 40, 2),
       "afc: packet payload of 4294967296 bytes exceeds the limit of 67108864", ErrorKind::kMalformed},
      {"lengths near 2^64", header(kMagic, ~0ull, ~0ull - 1, 2),
       "afc: packet header data of 18446744073709551574 bytes exceeds the limit of 1048576",
       ErrorKind::kMalformed},
      {"truncated header", Bytes{0x43, 0x46, 0x41}, "afc: read packet header: unexpected end of stream",
       ErrorKind::kUnexpectedEnd},
      {"empty stream", {}, "afc: read packet header: end of stream", ErrorKind::kEndOfStream},
      {"truncated payload", header(kMagic, 60, 40, 2), "afc: read packet payload: unexpected end of stream",
       ErrorKind::kUnexpectedEnd},
  };
  for (const auto& c : cases) {
    SpanReader r(c.raw);
    auto p = read_reply(r);
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(p.error().text(), c.text) << c.name;
    EXPECT_TRUE(p.error().has_kind(c.kind)) << c.name;
  }
}

TEST(AfcPacket, StatusRepliesBecomeErrorsWithTheirCode) {
  Bytes ok = header(kMagic, 48, 48, op::kStatus);
  append_le<std::uint64_t>(ok, 0);
  SpanReader r0(ok);
  auto p = read_reply(r0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->operation, op::kStatus);

  Bytes nf = header(kMagic, 48, 48, op::kStatus);
  append_le<std::uint64_t>(nf, 8);
  SpanReader r8(nf);
  auto e = read_reply(r8);
  ASSERT_FALSE(e);
  ASSERT_NE(find_status(e.error()), nullptr);
  EXPECT_EQ(find_status(e.error())->code, 8u);
  EXPECT_EQ(e.error().text(), "afc: object not found");
}

TEST(AfcPacket, StatusTexts) {
  struct Case {
    std::uint64_t code;
    const char* text;
  } cases[] = {
      {0, "afc: status 0"},          {1, "afc: unknown"},
      {2, "afc: invalid operation header"}, {7, "afc: invalid argument"},
      {8, "afc: object not found"},  {9, "afc: object is a directory"},
      {10, "afc: permission denied"}, {16, "afc: object exists"},
      {19, "afc: operation would block"}, {23, "afc: internal error"},
      {24, "afc: status 24"},        {25, "afc: status 25"},
      {29, "afc: status 29"},        {30, "afc: multiplexer error"},
      {33, "afc: directory not empty"}, {34, "afc: status 34"},
      {~0ull, "afc: status 18446744073709551615"},
  };
  for (const auto& c : cases) {
    Error e = status_error(c.code);
    EXPECT_EQ(e.text(), c.text) << c.code;
    EXPECT_TRUE(has_status(e, c.code));
    EXPECT_TRUE(has_status(Error::wrap("outer", e), c.code));
  }
}

TEST(AfcPacket, NamesAndKeyValues) {
  std::string names("a\0.\0..\0\0b\0frag", 14);
  EXPECT_EQ(split_names(as_bytes(names)), (std::vector<std::string>{"a", "b"}));
  std::string kv("k1\0v1\0k2\0v2\0\0k3\0v3\0", 19);
  auto pairs = split_key_values(as_bytes(kv));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].first, "k2");
  std::string dangling("k1\0v1\0k2\0", 9);
  EXPECT_EQ(split_key_values(as_bytes(dangling)).size(), 1u);
}

TEST(AfcPacket, FileInfoParsing) {
  auto info = [](std::string_view kv, std::string_view path) {
    return parse_file_info(as_bytes(kv), path);
  };
  using namespace std::string_view_literals;
  EXPECT_EQ(info("st_mode\0" "0755\0"sv, "x").mode, 493u);
  EXPECT_EQ(info("st_mode\0" "493\0"sv, "x").mode, 493u);
  EXPECT_EQ(info("st_mode\0" "0x1ed\0"sv, "x").mode, 493u);
  EXPECT_EQ(info("st_mode\0" "0b111101101\0"sv, "x").mode, 493u);
  EXPECT_EQ(info("st_size\0" "abc\0"sv, "x").size, 0);
  EXPECT_EQ(info("st_size\0" "99999999999999999999\0"sv, "x").size, INT64_MAX);
  EXPECT_EQ(info("st_size\0" "-99999999999999999999\0"sv, "x").size, INT64_MIN);
  auto full = info("st_size\0" "12\0st_ifmt\0S_IFLNK\0LinkTarget\0../t\0st_size\0" "13\0"sv, "/a/b/l");
  EXPECT_EQ(full.size, 13);  // a later duplicate wins
  EXPECT_TRUE(full.is_link());
  EXPECT_EQ(full.link_target, "../t");
  EXPECT_EQ(full.name, "l");
  EXPECT_EQ(afc_entry_name("/var/mobile/Media/x.jpg"), "x.jpg");
  EXPECT_EQ(afc_entry_name("Media"), "Media");
  EXPECT_EQ(afc_entry_name("/var/"), "/var/");
  auto dev = parse_device_info(as_bytes("Model\0iPhone\0FSTotalBytes\0" "100\0FSFreeBytes\0" "40\0FSBlockSize\0" "4096\0"sv));
  EXPECT_EQ(dev.model, "iPhone");
  EXPECT_EQ(dev.total_bytes, 100u);
  EXPECT_EQ(dev.free_bytes, 40u);
  EXPECT_EQ(dev.block_size, 4096u);
}

// Random mutations of a valid stream of replies: every read ends in a value
// or a clear error, never a crash or a huge allocation (sanitizers watch).
TEST(AfcPacket, MutatedRepliesNeverCrash) {
  Bytes stream;
  BytesWriter w(stream);
  ASSERT_TRUE(write_packet(w, 1, op::kStatus, encode_u64s({0}), {}));
  ASSERT_TRUE(write_packet(w, 2, op::kData, {}, join_nul_strings({"st_size", "12", "st_ifmt", "S_IFREG"})));
  ASSERT_TRUE(write_packet(w, 3, op::kFileOpenResult, encode_u64s({9}), {}));
  ASSERT_TRUE(write_packet(w, 4, op::kData, {}, Bytes(300, 'x')));
  ASSERT_TRUE(write_packet(w, 5, op::kStatus, encode_u64s({10}), {}));
  Limits small{4096, 4096};
  std::size_t errors = 0, packets = 0;
  for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
    std::mt19937 rng(seed);
    Bytes m = stream;
    int flips = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < flips; ++i) {
      std::size_t at = rng() % m.size();
      switch (rng() % 3) {
        case 0: m[at] = static_cast<std::uint8_t>(rng()); break;
        case 1: m[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
        case 2: m.resize(at); break;
      }
      if (m.empty()) break;
    }
    SpanReader r(m);
    for (int k = 0; k < 8; ++k) {
      auto p = read_reply(r, small);
      if (!p) {
        ++errors;
        EXPECT_FALSE(p.error().text().empty());
        if (!p.error().is_end_of_stream() && find_status(p.error()) == nullptr) break;
        if (p.error().is_end_of_stream()) break;
        continue;
      }
      ++packets;
      EXPECT_LE(p->header_data.size(), small.max_header_data);
      EXPECT_LE(p->payload.size(), small.max_payload);
    }
  }
  EXPECT_GT(errors, 0u);
  EXPECT_GT(packets, 0u);
}

}  // namespace
}  // namespace tobrin::device::services::afc
