/*
 * Pins the wire format down to exact bytes, then checks that the decoders return what the encoders
 * wrote and refuse unsound input with the right kind of error. Messages are built with
 * encode_message, sometimes patched at fixed offsets, and go through the view decoder, the stream
 * reader or both, which must agree. The fragment tests cut an encoded message into pieces with
 * split_sizes and expect FragmentAssembler to give back the same bytes. Compressed payloads are
 * made by calling LZ4 directly, so the decoder is tested against blocks it had no part in writing.
 */
#include "device/dtx/message.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include "device/dtx/archive_decoder.h"
#include "device/dtx/archive_encoder.h"
#include "device/dtx/fragment.h"
#include "device/dtx/testing/print.h"
#include "testing/test_util/hex.h"

namespace tobrin::device::dtx {
namespace {

using test_util::hex;

// These bytes are not a keyed archive, so a decoded message keeps them as one byte string; several
// tests below count on that.
Bytes ten_bytes() { return Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}; }

// An entry is a key type word (10 here), a value type word and the value: type 3 is a 32-bit
// integer, type 2 a byte count followed by that many bytes.
TEST(Auxiliary, GoldenEntries) {
  PrimitiveDictionary five;
  five.add_int32(5);
  EXPECT_EQ(MUST(five.to_bytes()), hex("0a000000 03000000 05000000"));
  PrimitiveDictionary minus_one;
  minus_one.add_int32(-1);
  EXPECT_EQ(MUST(minus_one.to_bytes()), hex("0a000000 03000000 ffffffff"));
  // The sign does not survive the trip: type 3 goes in as int32 but is parsed as unsigned, so -1
  // comes back as 4294967295.
  EXPECT_EQ(PrimitiveDictionary::parse(MUST(minus_one.to_bytes())).arguments(),
            (List{Dynamic(std::uint32_t{4294967295u})}));
  PrimitiveDictionary three;
  three.add_bytes({1, 2, 3});
  EXPECT_EQ(MUST(three.to_bytes()), hex("0a000000 02000000 03000000 010203"));
  // No entries means no bytes at all, not an empty section, which is why a message without
  // arguments has auxiliary length 0.
  EXPECT_TRUE(MUST(PrimitiveDictionary().to_bytes()).empty());
}

// Arguments belong to the parsed form only. A dictionary filled through the add calls reports none
// and prints as "[]" until its bytes are parsed back, so code that wants to inspect arguments must
// go through parse.
TEST(Auxiliary, ParsesWhatItWritesAndBuiltDictionariesHaveNoArguments) {
  PrimitiveDictionary built;
  built.add_int32(5);
  built.add_bytes({1, 2, 3});
  EXPECT_TRUE(built.arguments().empty());
  EXPECT_EQ(built.text(), "[]");
  const auto parsed = PrimitiveDictionary::parse(MUST(built.to_bytes()));
  EXPECT_EQ(parsed.arguments(), (List{Dynamic(std::uint32_t{5}), Dynamic(Bytes{1, 2, 3})}));
  EXPECT_EQ(parsed.value_types(), (std::vector<std::uint32_t>{3, 2}));
  ASSERT_EQ(parsed.entries().size(), 2u);
  EXPECT_EQ(parsed.entries()[0].keyType, 10u);
  EXPECT_TRUE(parsed.entries()[0].key.absent());
  EXPECT_EQ(parsed.text(), "[{u32 5}{bytes 3}]");
}

// parse has no error result. It keeps the entries read so far and stops at the first one it cannot
// read, so a damaged section yields a shorter argument list, possibly an empty one.
TEST(Auxiliary, ParseStopsAtTheFirstBadEntry) {
  struct Row {
    const char* name;
    const char* bytes;
    List want;
  };
  // The lengths near 2^32 guard the bounds check against wrapping: 0xfffffff8 plus the 12 bytes
  // ahead of the data is 4 in 32-bit arithmetic, which would look as if it fitted. The u64 row
  // sets both the top and the bottom bit, so a lost half or a swapped byte order shows.
  const Row rows[] = {
      {"text and u64", "0a000000 01000000 02000000 6869  0a000000 06000000 0100000000000080",
       {Dynamic("hi"), Dynamic(std::uint64_t{0x8000000000000001})}},
      {"key then under 4 bytes", "0a000000 03000000 05000000  0a000000 0300", {Dynamic(std::uint32_t{5})}},
      {"type 4 ends it", "0a000000 03000000 05000000  0a000000 04000000 05000000", {Dynamic(std::uint32_t{5})}},
      {"type 0 ends it", "00000000 03000000 05000000", {}},
      {"truncated bytes", "0a000000 02000000 09000000 0102", {}},
      {"length near 2^32", "0a000000 02000000 f8ffffff 0102", {}},
      {"length 2^32-1", "0a000000 01000000 ffffffff", {}},
      {"empty", "", {}},
  };
  for (const Row& r : rows) {
    const auto d = PrimitiveDictionary::parse(hex(r.bytes));
    EXPECT_EQ(d.arguments(), r.want) << r.name;
  }
}

// Parsing accepts more than writing does: a text value (type 1) or a key of a type other than 10
// can be read, yet to_bytes fails for both rather than writing something different.
TEST(Auxiliary, ParsedTextAndU64CannotBeWrittenAndRefusedArchivesFail) {
  EXPECT_FALSE(PrimitiveDictionary::parse(hex("0a000000 01000000 02000000 6869")).to_bytes());
  PrimitiveDictionary text_key = PrimitiveDictionary::parse(hex("03000000 07000000 03000000 05000000"));
  ASSERT_EQ(text_key.entries().size(), 1u);
  EXPECT_FALSE(text_key.to_bytes());
  // add_archived_object reports nothing when a value cannot be archived; the failure waits until
  // to_bytes. The message counts arguments from 1, so the uint32 added second is "argument 2".
  PrimitiveDictionary refused;
  refused.add_archived_object(Dynamic("fine"));
  refused.add_archived_object(Dynamic(std::uint32_t{3}));
  auto r = refused.to_bytes();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "dtx: argument 2: keyed archive: no archive encoder for type uint32");
}

// The message length counts what follows the 32-byte header: 0x1a is 26, the 16-byte payload
// header plus 10 payload bytes. The whole is therefore 32 + 26 = 58 bytes.
TEST(Message, GoldenMessageWithoutAuxiliary) {
  const Bytes m = MUST(encode_message(7, 0, 3, true, MessageType::kMethodInvocation, ten_bytes(), {}));
  EXPECT_EQ(m, hex("795b3d1f 20000000 0000 0100 1a000000 07000000 00000000 03000000 01000000"
                   "02000000 00000000 0a000000 00000000"
                   "00010203040506070809"));
  EXPECT_EQ(m.size(), 58u);
}

TEST(Message, GoldenMessageWithAuxiliary) {
  // Twenty bytes of entries: one bytes entry holding eight bytes.
  PrimitiveDictionary exact;
  exact.add_bytes({0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7});
  ASSERT_EQ(MUST(exact.to_bytes()).size(), 20u);
  // The lengths nest. The entries take 20 (0x14), the auxiliary length adds its own 16-byte header
  // for 36 (0x24), the total adds the 10 payload bytes for 46 (0x2e), and the message length adds
  // the payload header for 62 (0x3e). With the message header that makes 94.
  const Bytes m = MUST(encode_message(1, 0, 2, false, MessageType::kMethodInvocation, ten_bytes(), exact));
  EXPECT_EQ(m, hex("795b3d1f 20000000 0000 0100 3e000000 01000000 00000000 02000000 00000000"
                   "02000000 24000000 2e000000 00000000"
                   "f0010000 00000000 14000000 00000000"
                   "0a000000 02000000 08000000 a0a1a2a3a4a5a6a7"
                   "00010203040506070809"));
  EXPECT_EQ(m.size(), 94u);
}

TEST(Message, GoldenAcknowledgement) {
  Message m;
  m.Identifier = 7;
  m.ConversationIndex = 0;
  m.ChannelCode = 3;
  // Set so that the expected zero in the last header word proves the acknowledgement does not copy
  // the flag; otherwise acknowledgements could themselves ask for a reply.
  m.ExpectsReply = true;
  EXPECT_EQ(encode_ack(m), hex("795b3d1f 20000000 0000 0100 10000000 07000000 01000000 03000000 00000000"
                               "00000000 00000000 00000000 00000000"));
}

// Channel codes are signed when encoding but come back as the unsigned wire value, so -1 reads as
// 4294967295. Code that compares a decoded code with a negative constant would never match.
TEST(Message, ChannelCodeAndExpectsReplyWords) {
  const Bytes minus_one = MUST(encode_message(1, 0, -1, false, MessageType::kMethodInvocation, {}, {}));
  EXPECT_EQ(Bytes(minus_one.begin() + 24, minus_one.begin() + 28), hex("ffffffff"));
  EXPECT_EQ(MUST(decode_message(minus_one)).message.ChannelCode, 4294967295);

  Bytes m = MUST(encode_message(1, 0, 1, false, MessageType::kData, {}, {}));
  // 01000100 is 0x00010001, whose low byte is 1 although the word is not; it fails a decoder that
  // looks at one byte or at the low half only.
  const std::pair<const char*, bool> words[] = {
      {"01000000", true}, {"01000100", false}, {"00000000", false}, {"02000000", false}};
  for (const auto& [word, expects] : words) {
    const Bytes w = hex(word);
    // Overwrites the expects-reply word at offset 28 in place; no length depends on it, so the
    // message stays well formed.
    std::copy(w.begin(), w.end(), m.begin() + 28);
    EXPECT_EQ(MUST(decode_message(m)).message.ExpectsReply, expects) << word;
    SpanReader r(m);
    EXPECT_EQ(MUST(read_message(r)).ExpectsReply, expects) << word;
  }
}

TEST(Message, PayloadForms) {
  // Total payload equal to the auxiliary length: no payload.
  PrimitiveDictionary aux;
  aux.add_int32(9);
  // The auxiliary length is 16 + 12 = 28 and so is the total, which leaves a payload length of 0.
  // The payload list must then be empty rather than hold one empty byte string.
  const Bytes only_aux = MUST(encode_message(1, 0, 1, false, MessageType::kData, {}, aux));
  const Message a = MUST(decode_message(only_aux)).message;
  EXPECT_FALSE(a.has_payload());
  EXPECT_TRUE(a.Payload.empty());
  EXPECT_EQ(a.Auxiliary.arguments(), (List{Dynamic(std::uint32_t{9})}));

  // Not a keyed archive: one byte string of exactly the payload.
  const Bytes raw = MUST(encode_message(1, 0, 1, false, MessageType::kData, ten_bytes(), {}));
  EXPECT_EQ(MUST(decode_message(raw)).message.Payload, (List{Dynamic(ten_bytes())}));
  SpanReader r(raw);
  EXPECT_EQ(MUST(read_message(r)).Payload, (List{Dynamic(ten_bytes())}));

  // An archive: its objects.
  const Bytes sel = MUST(archive(Dynamic("runningProcesses")));
  const Bytes call = MUST(encode_message(2, 0, 1, true, MessageType::kMethodInvocation, sel, {}));
  EXPECT_EQ(MUST(decode_message(call)).message.Payload, (List{Dynamic("runningProcesses")}));
}

TEST(Message, DecodeReportsIncompleteAndReturnsTheRest) {
  const Bytes whole = MUST(encode_message(3, 0, 1, false, MessageType::kData, ten_bytes(), {}));
  // The cuts fall inside the magic (3), one byte short of the header (31), right after it (32),
  // one byte short of the payload header (47) and one byte short of the end. Each must read as
  // "needs more bytes", because a caller with a growing buffer tries again on that and gives up on
  // other errors.
  for (std::size_t n : {std::size_t{3}, std::size_t{31}, std::size_t{32}, std::size_t{47}, whole.size() - 1}) {
    auto r = decode_message(ByteView(whole).first(n));
    ASSERT_FALSE(r) << n;
    EXPECT_TRUE(is_incomplete(r.error())) << n;
    EXPECT_FALSE(is_out_of_sync(r.error())) << n;
  }
  // This first fragment declares 64 bytes (0x40), but that is the length of the joined body and
  // none of it follows the header. The decoder must stop after 32 bytes and hand back the extra
  // 0xee as the rest, not wait for 64 more.
  Bytes first = hex("795b3d1f 20000000 0000 0300 40000000 09000000 00000000 01000000 00000000");
  first.push_back(0xee);
  const auto f = MUST(decode_message(first));
  EXPECT_TRUE(f.message.is_first_fragment());
  EXPECT_EQ(f.rest.size(), 1u);

  Bytes two = whole;
  append(two, whole);
  const auto d = MUST(decode_message(two));
  EXPECT_EQ(d.message.Identifier, 3u);
  EXPECT_EQ(Bytes(d.rest.begin(), d.rest.end()), whole);
  // RawMessage covers the first message alone, although the buffer passed in went on with a second
  // one.
  EXPECT_EQ(d.message.RawMessage, whole);
}

TEST(Message, OutOfSyncAndHeaderLength) {
  Bytes bad = MUST(encode_message(1, 0, 1, false, MessageType::kData, {}, {}));
  bad[0] = 0x78;
  auto r = decode_message(bad);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_out_of_sync(r.error()));
  // The magic is printed as bytes in wire order, not as a little-endian number, so the text can be
  // compared directly with a dump of the stream.
  EXPECT_EQ(r.error().text(), "dtx: out of sync: magic 785b3d1f, want 795b3d1f");
  SpanReader reader(bad);
  auto rr = read_message(reader);
  ASSERT_FALSE(rr);
  EXPECT_TRUE(is_out_of_sync(rr.error()));

  Bytes header_length = MUST(encode_message(1, 0, 1, false, MessageType::kData, {}, {}));
  // A header length of 33 with a good magic is neither out of sync nor incomplete, and the error
  // again shows the field in wire order, as 21000000.
  header_length[4] = 0x21;
  auto h = decode_message(header_length);
  ASSERT_FALSE(h);
  EXPECT_FALSE(is_out_of_sync(h.error()));
  EXPECT_FALSE(is_incomplete(h.error()));
  EXPECT_TRUE(h.error().text().find("21000000") != std::string::npos);
}

// A stream that ends between messages is a normal end, while one that ends inside a message is a
// broken read. Callers can tell them apart only if the reader's own kind survives as the root of
// the error.
TEST(Message, ReadErrorsKeepTheStreamsKinds) {
  SpanReader empty(ByteView{});
  auto e = read_message(empty);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().root_kind(), ErrorKind::kEndOfStream);
  const Bytes whole = MUST(encode_message(1, 0, 1, false, MessageType::kData, ten_bytes(), {}));
  // Forty bytes end the stream 8 bytes into the payload header, after the message header was read
  // in full.
  SpanReader half(ByteView(whole).first(40));
  auto h = read_message(half);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().root_kind(), ErrorKind::kUnexpectedEnd);
}

TEST(Message, UnsoundLayoutsAreMalformed) {
  // Writes exactly 32 bytes: magic and header length (8), index and count (4), message length (4),
  // then identifier, conversation index, channel code and the reply word (16).
  auto header = [](std::uint16_t index, std::uint16_t count, std::uint32_t length) {
    Bytes h = hex("795b3d1f 20000000");
    append_le<std::uint16_t>(h, index);
    append_le<std::uint16_t>(h, count);
    append_le<std::uint32_t>(h, length);
    append(h, hex("01000000 00000000 01000000 00000000"));
    return h;
  };
  auto with_payload_header = [&](std::uint32_t aux, std::uint32_t total, std::uint32_t aux_size) {
    // The message length is 16 + total, as the rule for whole messages asks, so that a row is not
    // refused for breaking that rule instead of for its auxiliary fields.
    Bytes m = header(0, 1, 16 + total);
    append_le<std::uint32_t>(m, 1);
    append_le<std::uint32_t>(m, aux);
    append_le<std::uint32_t>(m, total);
    append_le<std::uint32_t>(m, 0);
    // An auxiliary length under 16 leaves no room for the auxiliary header, so none is written for
    // it.
    if (aux >= 16) {
      append(m, hex("f0010000 00000000"));
      append_le<std::uint32_t>(m, aux_size);
      append_le<std::uint32_t>(m, 0);
    }
    // Spare zeros after the headers, so that a reader which missed the unsound sizes would find
    // bytes to read on small rows, and not fail for lack of input.
    m.resize(m.size() + 64, 0);
    return m;
  };
  struct Row {
    const char* name;
    Bytes bytes;
  };
  // In "total below auxiliary" the payload length, 4 - 32, would wrap to 4294967268 as an unsigned
  // 32-bit value. In "auxiliary sizes disagree" an auxiliary length of 32 leaves 16 bytes for
  // entries while the auxiliary header claims 20.
  const Row rows[] = {
      {"auxiliary length 8", with_payload_header(8, 8, 0)},
      {"total below auxiliary", with_payload_header(32, 4, 16)},
      {"auxiliary sizes disagree", with_payload_header(32, 40, 20)},
      {"fragment index at its count", header(3, 3, 4)},
      {"message length over the cap", header(0, 1, kMaxMessageLength + 1)},
      {"auxiliary over the cap", with_payload_header(kMaxAuxiliaryLength + 16, kMaxAuxiliaryLength + 16,
                                                     kMaxAuxiliaryLength)},
      {"payload over the cap", with_payload_header(0, kMaxPayloadLength + 1, 0)},
  };
  for (const Row& r : rows) {
    SpanReader reader(r.bytes);
    auto got = read_message(reader);
    ASSERT_FALSE(got) << r.name;
    EXPECT_EQ(got.error().kind(), ErrorKind::kMalformed) << r.name << ": " << got.error().text();
    EXPECT_TRUE(got.error().text().starts_with("dtx: malformed message: ")) << r.name << ": " << got.error().text();
    auto decoded = decode_message(r.bytes);
    ASSERT_FALSE(decoded) << r.name;
    // Several rows declare far more bytes than they hold. Sizes must be judged before the buffer's
    // length is, since "incomplete" would make a caller go on buffering for a message that can
    // never be accepted.
    EXPECT_FALSE(is_incomplete(decoded.error())) << r.name << ": " << decoded.error().text();
  }
}

TEST(Message, TextForms) {
  PrimitiveDictionary aux;
  aux.add_int32(5);
  const Bytes call = MUST(encode_message(7, 0, 3, true, MessageType::kMethodInvocation,
                                         MUST(archive(Dynamic("start"))), aux));
  const Message m = MUST(decode_message(call)).message;
  // aux=28 is the 16-byte auxiliary header plus one 12-byte integer entry. The debug text below
  // shows the entry size alone, 12, and the marker 0x1F0 in decimal, 496.
  EXPECT_EQ(m.text(), "id=7 ci=0 e ch=3 MethodInvocation len=" + std::to_string(m.Length) + " aux=28 payload=" +
                          std::to_string(m.payload_length()));
  EXPECT_EQ(m.debug_text(), "ch=3 id=7 ci=0, type=MethodInvocation aux=28 total=" +
                                std::to_string(m.PayloadHeader.TotalPayloadLength) +
                                " flags=0, payload=\"start\", marker=496 size=12, [{u32 5}]");
  EXPECT_EQ(message_type_name(static_cast<MessageType>(9)), "type(9)");
  EXPECT_EQ(message_type_name(MessageType::kCompressed), "Compressed");
}

// --- compressed payloads ---

Bytes lz4_block(ByteView plain, ByteView dictionary = {}) {
  // Builds one "bv41" block: tag, decoded size, compressed size, then the LZ4 data, so the data
  // starts at offset 12. With a dictionary loaded, the compressor may refer back to those bytes
  // without storing them, and the block decodes only if the same bytes are the latest output
  // before it.
  LZ4_stream_t* s = LZ4_createStream();
  if (!dictionary.empty()) {
    LZ4_loadDict(s, reinterpret_cast<const char*>(dictionary.data()), static_cast<int>(dictionary.size()));
  }
  // LZ4_compressBound gives the worst-case size, so the compressor cannot run out of room even for
  // input that grows.
  std::string out(LZ4_compressBound(static_cast<int>(plain.size())), '\0');
  const int n = LZ4_compress_fast_continue(s, reinterpret_cast<const char*>(plain.data()), out.data(),
                                           static_cast<int>(plain.size()), static_cast<int>(out.size()), 1);
  LZ4_freeStream(s);
  Bytes block;
  append(block, "bv41");
  append_le<std::uint32_t>(block, static_cast<std::uint32_t>(plain.size()));
  append_le<std::uint32_t>(block, static_cast<std::uint32_t>(n));
  append(block, std::string_view(out.data(), static_cast<std::size_t>(n)));
  return block;
}

TEST(Decompress, BlocksPrefixAndBackReferences) {
  const Bytes a(300, 'a');
  Bytes joined_plain = a;
  append(joined_plain, std::string_view("stored!"));
  Bytes stream = lz4_block(a);
  append(stream, "bv4-");
  append_le<std::uint32_t>(stream, 7);
  append(stream, std::string_view("stored!"));
  // Two variants of one stream: with the "bv4$" end tag, whatever follows the tag must be ignored;
  // without it, running out of input exactly at a block boundary is also a normal end.
  Bytes ended = stream;
  append(ended, "bv4$");
  append(ended, std::string_view("ignored"));
  EXPECT_EQ(MUST(decompress_payload(ended)), joined_plain);
  EXPECT_EQ(MUST(decompress_payload(stream)), joined_plain);  // no closing tag
  Bytes prefixed = hex("00100000");
  append(prefixed, ended);
  EXPECT_EQ(MUST(decompress_payload(prefixed)), joined_plain);
  // Three bytes, "bv4", are too short to hold a tag; the result is empty output and not an error.
  EXPECT_TRUE(MUST(decompress_payload(hex("627634"))).empty());

  // The second block repeats the first's (incompressible) bytes by referring back to them.
  Bytes noise(300);
  std::uint32_t x = 12345;
  // A fixed seed makes the noise the same on each run. Unsigned arithmetic wraps by definition,
  // and the shift takes bits 16 to 23, which vary far more than the lowest bits of such a
  // generator.
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
  Bytes back = lz4_block(noise);
  // The second block can be decoded only if the decoder offers its earlier output as the
  // dictionary; decoding each block on its own would fail here.
  append(back, lz4_block(noise, noise));
  Bytes want = noise;
  append(want, noise);
  EXPECT_EQ(MUST(decompress_payload(back)), want);
  EXPECT_LT(lz4_block(noise, noise).size(), 40u);  // it really refers back
}

TEST(Decompress, Errors) {
  Bytes wrong_size = lz4_block(Bytes(100, 'z'));
  // Offset 4 is the decoded size, just after the tag. It now says 101 while the data still yields
  // 100, so the decoder must compare the two and not settle for fewer bytes.
  store_le(wrong_size.data() + 4, 101, 4);  // declares more than the block holds
  Bytes short_block = lz4_block(Bytes(100, 'z'));
  // Cuts two bytes from the LZ4 data but leaves the compressed size in the block header, which now
  // points past the end of the input.
  short_block.resize(short_block.size() - 2);
  const std::pair<const char*, Bytes> rows[] = {
      {"unknown tag", hex("62763478 00000000")},
      {"stored truncated", hex("6276342d 05000000 0102")},
      {"stored header truncated", hex("6276342d 0500")},
      {"lz4 header truncated", hex("62763431 05000000")},
      {"lz4 truncated", short_block},
      {"lz4 declares another size", wrong_size},
      {"lz4 garbage", hex("62763431 10000000 04000000 ffffffff")},
      {"decoded size over the cap", [] {
         Bytes b = hex("62763431");
         // One byte past the cap is declared with a single byte of data behind it, so it is the
         // declared size that has to be refused.
         append_le<std::uint32_t>(b, static_cast<std::uint32_t>(kMaxDecompressedLength + 1));
         append_le<std::uint32_t>(b, 1);
         b.push_back(0);
         return b;
       }()},
  };
  for (const auto& [name, bytes] : rows) {
    auto r = decompress_payload(bytes);
    EXPECT_FALSE(r) << name;
  }
  // A compressed message whose payload does not decompress keeps its bytes.
  const Bytes garbage = hex("62763478 00000000");
  // A payload that cannot be decompressed does not fail the message: decoding succeeds and the
  // compressed bytes are kept as they came.
  const Bytes m = MUST(encode_message(1, 0, 1, false, MessageType::kCompressed, garbage, {}));
  EXPECT_EQ(MUST(decode_message(m)).message.Payload, (List{Dynamic(garbage)}));
}

// --- fragments ---

struct Fragments {
  Message first;
  // pieces[i] has fragment index i + 1, because index 0 is the first fragment, which carries no
  // data.
  std::vector<Message> pieces;
};

// Pieces of the given sizes, then a last one with what is left.
Fragments split_sizes(const Bytes& whole, const std::vector<std::size_t>& sizes) {
  // One for the first fragment, one for each given size and one for the last piece: five sizes
  // make a count of 7.
  const auto count = static_cast<std::uint16_t>(2 + sizes.size());
  // Reuses the header of the whole message, so the message length at offset 12 stays that of the
  // joined body, as a first fragment requires. Only the index (offset 8) and the count (offset 10)
  // are rewritten.
  Bytes first(whole.begin(), whole.begin() + 32);
  store_le(first.data() + 8, 0, 2);
  store_le(first.data() + 10, count, 2);
  Fragments f{MUST(decode_message(first)).message, {}};
  std::size_t at = 32;
  for (std::uint16_t i = 1; i < count; ++i) {
    // The sizes must not add up to more than the body, or this unsigned subtraction wraps for the
    // last piece.
    const std::size_t n = i + 1 == count ? whole.size() - at : sizes[i - 1];
    Bytes h = first;
    store_le(h.data() + 8, i, 2);
    // A later fragment declares the length of its own piece, not of the joined body.
    store_le(h.data() + 12, n, 4);
    append(h, ByteView(whole).subspan(at, n));
    f.pieces.push_back(MUST(decode_message(h)).message);
    at += n;
  }
  return f;
}

Fragments split(const Bytes& whole, std::size_t piece_size) {
  const std::size_t body = whole.size() - 32;
  // The body size divided by the piece size, rounded up, is the number of pieces, and split_sizes
  // adds the last one itself, hence the - 1. A body of 316 and pieces of 100 give three sizes of
  // 100 and a last piece of 16.
  return split_sizes(whole, std::vector<std::size_t>((body + piece_size - 1) / piece_size - 1, piece_size));
}

TEST(FragmentAssembler, JoinsInAnyOrderOnlyWhenEveryPieceIsThere) {
  PrimitiveDictionary aux;
  aux.add_int32(42);
  const Bytes whole = MUST(encode_message(9, 0, 4, false, MessageType::kData, MUST(archive(Dynamic(std::string(500, 'q')))), aux));
  Fragments f = split(whole, 100);
  ASSERT_GE(f.pieces.size(), 5u);
  FragmentAssembler in_reverse(f.first);
  // Runs from the last piece down to position 1 and leaves out position 0, which is added
  // separately as the one that completes the message.
  for (std::size_t i = f.pieces.size(); i-- > 1;) EXPECT_EQ(in_reverse.add(f.pieces[i]), FragmentAssembler::Offer::kAccepted);
  EXPECT_FALSE(in_reverse.finished());  // the last index arrived first; piece 1 is still missing
  EXPECT_EQ(in_reverse.add(f.pieces[0]), FragmentAssembler::Offer::kComplete);
  const Bytes taken = in_reverse.take().to_bytes();
  // Equality covers the header too, so the assembler must undo the fragment count: the first
  // fragment carried the number of fragments, while the whole message has 1 there.
  EXPECT_EQ(taken, whole);
  const Message joined = MUST(decode_message(taken)).message;
  EXPECT_EQ(joined.Payload, (List{Dynamic(std::string(500, 'q'))}));
  EXPECT_EQ(joined.Auxiliary.arguments(), (List{Dynamic(std::uint32_t{42})}));

  // Pieces in order, out of order around a gap, and of uneven sizes (a small
  // first piece, an empty one) join to the same bytes.
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;  // a last piece takes the rest
    std::vector<std::size_t> order;  // positions in f.pieces
  };
  // The 10-byte first piece is shorter than the 16-byte payload header, so that header is whole
  // only after joining. The empty piece adds no bytes but still counts: the message may not be
  // complete before it has arrived.
  const std::vector<Case> cases = {
      {"in order", {100, 100, 100, 100, 100}, {0, 1, 2, 3, 4, 5}},
      {"gap filled late", {100, 100, 100, 100, 100}, {0, 2, 3, 1, 5, 4}},
      {"small first piece", {10, 300, 150}, {0, 1, 2, 3}},
      {"empty piece", {200, 0, 200}, {0, 2, 1, 3}},
  };
  for (const Case& c : cases) {
    Fragments uneven = split_sizes(whole, c.sizes);
    ASSERT_EQ(uneven.pieces.size(), c.order.size()) << c.name;
    FragmentAssembler a(uneven.first);
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      // Just the last add may report completion; one reported earlier would let a caller take a
      // buffer with holes.
      const auto want = i + 1 == c.order.size() ? FragmentAssembler::Offer::kComplete : FragmentAssembler::Offer::kAccepted;
      EXPECT_EQ(a.add(uneven.pieces[c.order[i]]), want) << c.name << " piece " << i;
    }
    EXPECT_EQ(a.take(), whole) << c.name;
  }
}

TEST(DecodeWholeMessage, KeepsTheBufferAndRefusesBytesAfterIt) {
  PrimitiveDictionary aux;
  aux.add_int32(7);
  const Bytes whole = MUST(encode_message(3, 1, 2, false, MessageType::kResponse, MUST(archive(Dynamic(Bytes(300, 5)))), aux));
  const Message m = MUST(decode_whole_message(ByteBuffer::copy_of(whole)));
  EXPECT_EQ(m.RawMessage, whole);
  EXPECT_EQ(m.Payload, (List{Dynamic(Bytes(300, 5))}));
  EXPECT_EQ(m.Auxiliary.arguments(), (List{Dynamic(std::uint32_t{7})}));
  Bytes longer = whole;
  longer.push_back(0);
  auto extra = decode_whole_message(ByteBuffer::copy_of(longer));
  ASSERT_FALSE(extra);
  EXPECT_NE(extra.error().text().find("1 bytes after the message"), std::string::npos);
  // One byte too few is refused as well, so the buffer must match the message's length exactly in
  // both directions.
  EXPECT_FALSE(decode_whole_message(ByteBuffer::copy_of(ByteView(whole).first(whole.size() - 1))));
}

// Held, a payload whose root is large data stays in the message's own
// buffer, narrowed to it (no second buffer of its size, no bytes moved); any
// other payload, or any payload not held, is decoded from the buffer, which
// stays the message's RawMessage.
TEST(DecodeWholeMessage, LargeRootDataHeldInTheBuffer) {
  auto pattern = [](std::size_t n) {
    Bytes b(n);
    // i * 7 alone repeats every 256 bytes; adding i / 251 breaks that, so a data view shifted by a
    // multiple of 256 would not pass as equal.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return b;
  };
  const Bytes big = pattern(kMovedDataBytes + 5);
  PrimitiveDictionary aux;
  aux.add_int32(7);
  struct Case {
    const char* name;
    Dynamic root;
    bool with_aux;
    bool held;
  };
  // The sizes sit just above and just below kMovedDataBytes. Data inside a list is not held even
  // when large, because only the archive's root counts. The row with arguments moves the payload
  // further into the buffer, which shows an offset that ignores the auxiliary section.
  const std::vector<Case> cases = {
      {"large data", Dynamic(big), false, true},
      {"large data after arguments", Dynamic(big), true, true},
      {"just under the size", Dynamic(pattern(kMovedDataBytes - 1)), false, false},
      {"large data in a list", Dynamic(List{Dynamic(big)}), false, false},
  };
  for (const Case& c : cases) {
    const Bytes whole = MUST(encode_message(3, 1, 2, false, MessageType::kResponse, MUST(archive(c.root)),
                                            c.with_aux ? aux : PrimitiveDictionary()));
    for (const bool hold : {true, false}) {
      ByteBuffer buffer = ByteBuffer::copy_of(whole);
      // Taken before the buffer is moved away, so that comparing addresses later can tell bytes
      // left in place from equal bytes in a new allocation.
      const std::uint8_t* const at = buffer.data();
      const Message m = MUST(decode_whole_message(std::move(buffer), hold));
      EXPECT_EQ(m.Auxiliary.arguments(), c.with_aux ? (List{Dynamic(std::uint32_t{7})}) : List{}) << c.name;
      if (hold && c.held) {
        // Payload keeps one absent entry in place of the root and is not empty; a caller that held
        // the data has to look in Data.
        EXPECT_EQ(m.Payload, (List{Dynamic()})) << c.name;
        EXPECT_EQ(m.Data.to_bytes(), big) << c.name;
        // Inside the buffer the message arrived in, where the archive has it.
        EXPECT_GT(m.Data.data(), at) << c.name;
        EXPECT_LE(m.Data.data() + m.Data.size(), at + whole.size()) << c.name;
        EXPECT_TRUE(m.RawMessage.empty()) << c.name;
      } else {
        EXPECT_EQ(m.Payload, (List{c.root})) << c.name << " hold " << hold;
        EXPECT_TRUE(m.Data.empty()) << c.name << " hold " << hold;
        EXPECT_EQ(m.RawMessage.data(), at) << c.name << " hold " << hold;
        EXPECT_EQ(m.RawMessage, whole) << c.name << " hold " << hold;
      }
    }
    // A message decoded from a view never touches the caller's bytes.
    const DecodedMessage viewed = MUST(decode_message(whole));
    EXPECT_EQ(viewed.message.Payload, (List{c.root})) << c.name;
    EXPECT_EQ(viewed.message.RawMessage, whole) << c.name;
  }
}

TEST(FragmentAssembler, BrokenAssemblies) {
  // The body is 16 + 300 = 316 bytes, so split below gives pieces of 100, 100, 100 and 16 and a
  // fragment count of 5.
  const Bytes whole = MUST(encode_message(9, 0, 4, false, MessageType::kData, Bytes(300, 1), {}));
  {
    Fragments f = split(whole, 100);
    FragmentAssembler a(f.first);
    Message other_count = f.pieces[0];
    // The identifier still matches, so the piece claims to belong here but contradicts the first
    // fragment's count of 5; that breaks the assembly and is not treated as foreign.
    other_count.FragmentCount = 7;
    EXPECT_EQ(a.add(other_count), FragmentAssembler::Offer::kBroken);
  }
  {
    Fragments f = split(whole, 100);
    FragmentAssembler a(f.first);
    EXPECT_EQ(a.add(f.pieces[0]), FragmentAssembler::Offer::kAccepted);
    EXPECT_EQ(a.add(f.pieces[0]), FragmentAssembler::Offer::kBroken);  // a piece twice
  }
  {
    Fragments f = split(whole, 100);
    Message big = f.pieces[0];
    // 400 bytes exceed the whole declared body of 316, so the piece must be refused before it is
    // copied into the joined buffer.
    big.FragmentData.resize(400, 0);
    FragmentAssembler a(f.first);
    EXPECT_EQ(a.add(big), FragmentAssembler::Offer::kBroken);  // past the declared length
  }
  {
    Fragments f = split(whole, 100);
    Message small = f.pieces.back();
    // The last piece shrinks from 16 bytes to 1. The number of pieces is then right but 15 bytes
    // are missing, so completeness has to depend on the byte total as well as on the piece count.
    small.FragmentData.resize(1);
    FragmentAssembler a(f.first);
    for (std::size_t i = 0; i + 1 < f.pieces.size(); ++i) a.add(f.pieces[i]);
    EXPECT_EQ(a.add(small), FragmentAssembler::Offer::kBroken);  // every piece there, a hole left
    EXPECT_FALSE(a.finished());
  }
  {
    Fragments f = split(whole, 100);
    Message foreign = f.pieces[0];
    // Another identifier means the piece belongs to a different message. kForeign keeps that apart
    // from kBroken, so a caller need not drop this assembly over it.
    foreign.Identifier = 10;
    FragmentAssembler a(f.first);
    EXPECT_EQ(a.add(foreign), FragmentAssembler::Offer::kForeign);
  }
}

}  // namespace
}  // namespace tobrin::device::dtx
