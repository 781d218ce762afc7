#include "unback/wechat/contact_blob.h"

#include <gtest/gtest.h>

#include <random>

#include "unback/wechat/testing/wechat_test_env.h"

namespace tobrin::unback::wechat {
namespace {

Bytes varint(std::uint64_t v) {
  Bytes out;
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(v ? (b | 0x80) : b);
  } while (v);
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes text(std::uint64_t field, std::string_view s) {
  return cat({varint(field << 3 | 2), varint(s.size()), Bytes(s.begin(), s.end())});
}
Bytes number(std::uint64_t field, std::uint64_t v) { return cat({varint(field << 3), varint(v)}); }
Bytes raw(std::initializer_list<std::uint8_t> b) { return Bytes(b); }

TEST(WeChatContactBlob, WalksFieldsKeepsFirstAndStopsAtDamage) {
  const struct {
    const char* what;
    Bytes blob;
    std::map<std::uint64_t, std::string> texts;
    std::map<std::uint64_t, std::uint64_t> varints;
  } cases[] = {
      {"plain", cat({text(1, "nick"), number(7, 1600000000), text(3, "rem")}), {{1, "nick"}, {3, "rem"}}, {{7, 1600000000}}},
      {"first occurrence kept", cat({text(1, "first"), text(1, "second"), number(7, 1), number(7, 2)}),
       {{1, "first"}}, {{7, 1}}},
      {"fixed fields skipped", cat({raw({1 << 3 | 1}), Bytes(8, 0xAA), raw({2 << 3 | 5}), Bytes(4, 0xBB), text(3, "x")}),
       {{3, "x"}}, {}},
      {"short fixed64 stops", cat({text(1, "a"), raw({2 << 3 | 1}), Bytes(7, 0)}), {{1, "a"}}, {}},
      {"short fixed32 stops", cat({text(1, "a"), raw({2 << 3 | 5}), Bytes(3, 0)}), {{1, "a"}}, {}},
      {"truncated text stops", cat({text(1, "a"), raw({3 << 3 | 2, 10}), Bytes(3, 'x')}), {{1, "a"}}, {}},
      {"wire type 7 stops", cat({text(1, "a"), raw({2 << 3 | 7}), text(3, "never")}), {{1, "a"}}, {}},
      {"wire type 3 stops", cat({text(1, "a"), raw({2 << 3 | 3}), text(3, "never")}), {{1, "a"}}, {}},
      {"eleven-byte varint stops", cat({text(1, "a"), raw({7 << 3}), Bytes(10, 0x80), raw({0x01}), text(3, "never")}),
       {{1, "a"}}, {}},
      {"ten-byte varint read", cat({raw({7 << 3}), Bytes(9, 0xFF), raw({0x01})}), {}, {{7, UINT64_MAX}}},
      {"cut varint key", raw({0x80}), {}, {}},
      {"nested message kept whole", cat({text(4, std::string("\x0a\x01z", 3))}), {{4, std::string("\x0a\x01z", 3)}}, {}},
  };
  for (const auto& c : cases) {
    const auto b = parse_wechat_contact_blob(c.blob);
    EXPECT_EQ(b.texts, c.texts) << c.what;
    EXPECT_EQ(b.varints, c.varints) << c.what;
  }
}

TEST(WeChatContactBlob, NamesPhonesAndHeadImageUrls) {
  const auto names = contact_name_fields(cat({text(1, " Nick "), text(2, "alias"), text(3, "  Remark\t")}));
  EXPECT_EQ(names.nickname, "Nick");
  EXPECT_EQ(names.alias, "alias");
  EXPECT_EQ(names.remark, "Remark");
  EXPECT_EQ(contact_phones(text(11, "a 13800138000, b +86 139-0013-9000.")), "13800138000, +86 139-0013-9000");
  EXPECT_EQ(contact_phones(text(11, "no number 12 here")), "");
  EXPECT_EQ(contact_phones(text(10, "13800138000")), "");
  EXPECT_EQ(contact_head_img_url(cat({text(2, "not a url"), text(3, " https://wx.qlogo.cn/a/0 ")})),
            "https://wx.qlogo.cn/a/0");
  EXPECT_EQ(contact_head_img_url(cat({text(2, "http://wx.qlogo.cn/a/132"), text(3, "https://x/0")})),
            "http://wx.qlogo.cn/a/132");
  EXPECT_EQ(contact_head_img_url(cat({text(2, "HTTP://wx.qlogo.cn/a/132")})), "");
}

TEST(WeChatContactBlob, RandomMutationsNeverReadOutsideTheBlob) {
  const Bytes seed = cat({text(1, "nick"), text(2, "alias"), number(7, 123456), text(11, "13800138000"),
                          raw({5 << 3 | 5}), Bytes(4, 1), raw({6 << 3 | 1}), Bytes(8, 2)});
  std::mt19937 rng(28);
  for (int round = 0; round < 20000; ++round) {
    Bytes b = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 3) {
        case 0: b[rng() % b.size()] = static_cast<std::uint8_t>(rng()); break;
        case 1: b.resize(rng() % (b.size() + 1)); break;
        default: b.insert(b.begin() + static_cast<std::ptrdiff_t>(rng() % (b.size() + 1)), static_cast<std::uint8_t>(rng()));
      }
      if (b.empty()) b.push_back(0);
    }
    // Exactly sized copies: a read past the end is a sanitizer report.
    const Bytes exact(b.begin(), b.end());
    const auto parsed = parse_wechat_contact_blob(exact);
    std::size_t text_bytes = 0;
    for (const auto& [k, v] : parsed.texts) text_bytes += v.size();
    ASSERT_LE(text_bytes, exact.size());
    (void)contact_name_fields(exact);
    (void)contact_head_img_url(exact);
  }
}

class WeChatHeadImageTest : public WeChatTreeTest {};

TEST_F(WeChatHeadImageTest, ReadsOneUsersUrlFromTheContactDatabase) {
  EXPECT_EQ(read_wechat_head_img_url(dir_a(), "wxid_bob"), "https://wx.qlogo.cn/mmhead/bob/0");
  EXPECT_EQ(read_wechat_head_img_url(dir_a(), "wxid_carol"), "https://wx.qlogo.cn/mmhead/carol/132");
  EXPECT_EQ(read_wechat_head_img_url(dir_a(), "wxid_nobody"), "");
  EXPECT_EQ(read_wechat_head_img_url(dir_a() + "/missing", "wxid_bob"), "");
}

}  // namespace
}  // namespace tobrin::unback::wechat
