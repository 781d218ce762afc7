#include "plist/message_codec.h"

#include <gtest/gtest.h>

#include <string>

#include "plist/forms.h"

namespace tobrin::plist {
namespace {

// Records every write call separately.
class CallWriter final : public Writer {
 public:
  Result<void> write(ByteView data) override {
    if (fail_at_ == calls_.size()) return fail("broken pipe");
    calls_.emplace_back(data.begin(), data.end());
    return {};
  }
  std::vector<Bytes> calls_;
  std::size_t fail_at_ = ~std::size_t{0};
};

// A reader that hands out at most one byte per call, then ends.
class TrickleReader final : public Reader {
 public:
  explicit TrickleReader(Bytes b) : data_(std::move(b)) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (pos_ >= data_.size()) return fail(end_of_stream_error());
    buf[0] = data_[pos_++];
    return std::size_t{1};
  }
  std::size_t pos_ = 0;

 private:
  Bytes data_;
};

Bytes frame(std::uint32_t length, std::size_t body_bytes) {
  Bytes f(4);
  store_be(f.data(), length, 4);
  f.resize(4 + body_bytes, 'x');
  return f;
}

struct Request {
  std::string request;
  std::string label;
  static constexpr auto plist_fields() {
    return std::tuple{field("Request", &Request::request), field("Label", &Request::label)};
  }
};

TEST(MessageCodec, FrameIsLengthThenIndentedXmlInTwoWrites) {
  CallWriter w;
  ASSERT_TRUE(MessageCodec().encode(w, Request{"QueryType", "tobrin"}).has_value());
  ASSERT_EQ(w.calls_.size(), 2u);
  const std::string body(as_chars(w.calls_[1]));
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
      "<plist version=\"1.0\">\n"
      "\t<dict>\n"
      "\t\t<key>Label</key>\n"
      "\t\t<string>tobrin</string>\n"
      "\t\t<key>Request</key>\n"
      "\t\t<string>QueryType</string>\n"
      "\t</dict>\n"
      "</plist>";
  EXPECT_EQ(body, want);
  Bytes header(4);
  store_be(header.data(), want.size(), 4);
  EXPECT_EQ(w.calls_[0], header);
}

TEST(MessageCodec, WriteFailuresAreWrapped) {
  for (std::size_t at : {0u, 1u}) {
    CallWriter w;
    w.fail_at_ = at;
    auto r = MessageCodec().write_frame(w, as_bytes("body"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), at == 0 ? "message codec: write length: broken pipe" : "message codec: write body: broken pipe");
  }
}

TEST(MessageCodec, DecodeLimitsAndEnds) {
  const struct {
    const char* name;
    Bytes input;
    bool ok;
    const char* text;
    ErrorKind kind;
  } cases[] = {
      {"exactly 16 MiB", frame(kMaxMessageLength, kMaxMessageLength), true, "", ErrorKind::kGeneric},
      {"one byte more", frame(kMaxMessageLength + 1, 0), false,
       "message codec: message length 16777217 exceeds the limit of 16777216 bytes", ErrorKind::kGeneric},
      {"far above", frame(0xFFFFFFFF, 0), false, "message codec: message length 4294967295 exceeds", ErrorKind::kGeneric},
      {"empty stream", Bytes{}, false, "message codec: read length: end of stream", ErrorKind::kEndOfStream},
      {"half header", Bytes{0, 0}, false, "message codec: read length: unexpected end of stream",
       ErrorKind::kUnexpectedEnd},
      {"short body", frame(10, 3), false, "message codec: read body of 10 bytes: unexpected end of stream",
       ErrorKind::kUnexpectedEnd},
      {"empty body", frame(0, 0), true, "", ErrorKind::kGeneric},
  };
  for (const auto& c : cases) {
    SpanReader in(c.input);
    auto r = MessageCodec().decode(in);
    ASSERT_EQ(r.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(r->size(), c.input.size() - 4) << c.name;
      continue;
    }
    EXPECT_EQ(r.error().text().rfind(c.text, 0), 0u) << c.name << ": " << r.error().text();
    EXPECT_EQ(r.error().root_kind(), c.kind) << c.name;
  }
}

TEST(MessageCodec, RefusedLengthLeavesStreamAfterHeader) {
  Bytes input = frame(kMaxMessageLength + 1, 0);
  input.push_back('n');
  TrickleReader in(input);
  ASSERT_FALSE(MessageCodec().decode(in).has_value());
  EXPECT_EQ(in.pos_, 4u);
}

TEST(MessageCodec, BodyRoundTripsThroughDecodePlist) {
  CallWriter w;
  ASSERT_TRUE(MessageCodec().encode(w, Request{"GetValue", "x"}).has_value());
  Bytes stream = w.calls_[0];
  append(stream, w.calls_[1]);
  TrickleReader in(stream);
  Bytes body = MUST(MessageCodec().decode(in));
  Request back;
  ASSERT_TRUE(decode_plist(body, back).has_value());
  EXPECT_EQ(back.request, "GetValue");
  EXPECT_EQ(back.label, "x");
}

TEST(MessageCodec, EmptyBodyDoesNotDecode) {
  Dictionary d;
  auto r = decode_plist(Bytes{}, d);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(is_malformed(r.error()));
}

}  // namespace
}  // namespace tobrin::plist
