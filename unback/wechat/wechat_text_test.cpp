#include "unback/wechat/text.h"

#include <gtest/gtest.h>

#include "unback/wechat/content.h"
#include "unback/wechat/testing/wechat_test_env.h"

namespace tobrin::unback::wechat {
namespace {

ByteView bytes(std::string_view s) { return as_bytes(s); }
using Segments = std::vector<std::string>;
using namespace std::string_literals;

TEST(WeChatText, PrintableSegments) {
  const struct {
    std::string in;
    Segments want;
  } cases[] = {
      {"Hello\nworld", {"Hello", "world"}},
      {"  a   b  ", {"a b"}},
      {std::string("A\0B", 3), {"A", "B"}},
      {"ab\xff" "cd", {"ab", "cd"}},                      // an invalid byte splits
      {"x\xc3", {"x"}},                                   // a cut sequence
      {"tab\there", {"tab", "here"}},
      {"nb\xc2\xa0sp", {"nb", "sp"}},                     // U+00A0 is no printable space
      {"wide\xe3\x80\x80sp", {"wide", "sp"}},             // U+3000
      {"zw\xe2\x80\x8bj", {"zw", "j"}},                   // U+200B, a format character
      {"keep \xef\xbf\xbd", {"keep \xef\xbf\xbd"}},       // an encoded U+FFFD is a symbol
      {"你好，世界", {"你好，世界"}},
      {"", {}},
      {"\n\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_segments(bytes(c.in)), c.want) << c.in;
  EXPECT_EQ(printable_text(bytes(std::string("A\0B", 3))), "A B");
  EXPECT_EQ(printable_text(bytes("Hello\nworld")), "Hello world");
}

TEST(WeChatText, HanFunctions) {
  EXPECT_TRUE(contains_han("abc中"));
  EXPECT_FALSE(contains_han("abcかな"));
  EXPECT_EQ(count_han("中文abc字"), 3u);
  EXPECT_EQ(longest_han_segment(bytes("ab\0中文一\0中文二\0more"s)), "中文一");
  EXPECT_EQ(longest_han_segment(bytes("no han")), "");
  EXPECT_EQ(from_first_han("Hi 你好 "), "你好");
  EXPECT_EQ(from_first_han("Hi "), "Hi ");
}

TEST(WeChatText, GroupNicknames) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"老王123", "老王123"},
      {"群友1", "群友1"},
      {"群友２", "群友２"},  // a full-width digit is a digit too
      {"老王 (Wang)", "老王"},
      {"老王 小李", "老王 小李"},
      {"“老王”", "老王"},
      {"Tom 2", "Tom 2"},
      {"老王：remark", "老王"},
      {"老王*vip", "老王"},
      {"  老王  ", "老王"},
      {"''", ""},
      {"a  b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_wechat_text(c.in), c.want) << c.in;
}

TEST(WeChatText, HtmlUnescapeAgreesWithPython) {
  const std::string cases[] = {"a &amp; b", "&lt;x&gt; &quot;q&quot; &apos;s&#39;", "&#x4e2d;&#25991;", "&#0;",
                               "&#xD800;", "&#1114112;", "no ref & here", "&nbsp;", "&unknownname;", "&#x;"};
  for (const auto& c : cases) {
    const auto out = test_util::run_program(
        {"/usr/bin/python3", "-c", "import html,sys;sys.stdout.write(html.unescape(sys.argv[1]))", c});
    EXPECT_EQ(html_unescape(c), out.out) << c;
  }
}

class WeChatContentTest : public WeChatTreeTest {};

TEST_F(WeChatContentTest, DisplayTextByType) {
  const struct {
    std::int64_t type;
    std::string stored;
    std::string content, raw;
  } cases[] = {
      {1, "Hello\nworld", "Hello\nworld", "Hello\nworld"},
      {1, "\r\n  line one \r\n\r\nline\tthree\rfour\t\n", "line one\n\nline\tthree\nfour",
       "line one\n\nline\tthree\nfour"},
      {1, "a\x01" "b\n\x7f c", "a b\nc", "a b\nc"},
      {1, "smile [微笑] [nope]", "smile 🙂 [nope]", "smile [微笑] [nope]"},
      {1, "", "[Empty text]", ""},
      {1, "\x28\xb5\x2f\xfd broken", "[Text could not be decoded]", ""},
      {3, "<img/>", "[Image]", "<img/>"},
      {34, "", "[Voice]", ""},
      {47, "x", "[Sticker]", "x"},
      {48, "x", "[Location]", "x"},
      {50, "x", "[Call]", "x"},
      {42, "", "[Unparsed message type 42]", ""},
      {44, "x", "[Unparsed message type 44]", "x"},
      {45, "<weappinfo>", "[Message not shown]", "<weappinfo>"},
      {49, "<msg><appmsg><title>A &amp; B</title></appmsg></msg>", "A & B",
       "<msg><appmsg><title>A &amp; B</title></appmsg></msg>"},
      {49, "<title><![CDATA[ 标题 ]]></title>", "标题", "<title><![CDATA[ 标题 ]]></title>"},
      {49, std::string("\x01\x02 看看这个链接\x03"), "看看这个链接", "看看这个链接"},
      {49, "<weappinfo>x</weappinfo><title>t</title>", "[App message not shown]",
       "<weappinfo>x</weappinfo><title>t</title>"},
      {49, "nothing", "[App message]", "nothing"},
      {10000, "\"Bob\" recalled a message", "\"Bob\" recalled a message", "\"Bob\" recalled a message"},
      {10002, "中", "[System message]", "中"},
      {10000, "x 你撤回了一条消息", "x 你撤回了一条消息", "x 你撤回了一条消息"},
  };
  for (const auto& c : cases) {
    const auto got = wechat_message_content(c.type, bytes(c.stored));
    EXPECT_EQ(got.content, c.content) << c.type << " " << c.stored;
    EXPECT_EQ(got.raw_content, c.raw) << c.type << " " << c.stored;
  }
  EXPECT_EQ(wechat_message_type_label(10002), "System Message");
  EXPECT_EQ(wechat_message_type_label(7), "Unparsed message type 7");
}

TEST_F(WeChatContentTest, CodesAreReplacedOncePerPass) {
  EXPECT_EQ(replace_text_codes("[[微笑]]"), "[🙂]");
  EXPECT_EQ(replace_text_codes("[Smile][Smile"), "🙂[Smile");
  EXPECT_EQ(replace_text_codes("[]"), "[]");
}

}  // namespace
}  // namespace tobrin::unback::wechat
