// Bounded random mutation of the decoders' inputs: keyed archives (as bytes
// and as object tables), auxiliary entries, messages and compressed
// payloads. Every mutant must decode or fail with an error; the sanitizers
// catch the rest. Fixed seeds; seconds under the sanitizers.
#include <gtest/gtest.h>
#include <lz4.h>

#include <random>

#include "base/io.h"
#include "device/dtx/archive_decoder.h"
#include "device/dtx/archive_encoder.h"
#include "device/dtx/message.h"
#include "device/dtx/testing/raw_archive.h"
#include "testing/test_util/hex.h"

namespace tobrin::device::dtx {
namespace {

using testing::RawArchive;

// 0x1f, 0x3d, 0x5b and 0x79 are the four bytes of kMessageMagic, and 0x01, 0x02, 0x03, 0x06 and
// 0x0a equal auxiliary type words, so a single edit can turn one valid entry type into another.
constexpr std::uint8_t kInteresting[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x06, 0x0a, 0x0f, 0x10, 0x1f,
                                         0x3d, 0x5b, 0x79, 0x7f, 0x80, 0xf0, 0xf8, 0xfe, 0xff};

// One generator feeds every choice, so a mutant depends on the seed and on all draws before it. An
// added, removed or reordered call to below() changes every later mutant of that test.
class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}
  // Gives a value from 0 to n - 1. Zero is handled apart because a modulo by zero is undefined.
  // Plain modulo on mt19937_64 also gives the same sequence with every standard library, which the
  // library distributions do not promise.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

  // Works on its own copy, so the caller's seed stays whole for the next round. Makes one to four
  // edits, each on the result of the one before, and stops early once the buffer is empty, since
  // an edit needs a valid position.
  Bytes mutate(Bytes b) {
    const std::size_t edits = 1 + below(4);
    for (std::size_t e = 0; e < edits && !b.empty(); ++e) {
      const std::size_t at = below(b.size());
      switch (below(6)) {
        case 0: b[at] ^= static_cast<std::uint8_t>(1u << below(8)); break;
        case 1: b[at] = kInteresting[below(sizeof kInteresting)]; break;
        // Truncates to the first at bytes; at 0 leaves nothing and ends the loop.
        case 2: b.resize(at); break;
        case 3: {  // a little-endian word of a chosen size
          // 0x1f0 is kAuxiliaryMarker and 0x707 is kTypeCompressed. 0xfffffff8 is 8 below 2^32: a
          // decoder that adds a 16-byte header to it in 32 bits gets 8, which would pass a bounds
          // check.
          const std::uint32_t words[] = {0, 1, 16, 15, 0x1f0, 0x707, 0xfffffff8, 0xffffffff, 0x7fffffff};
          const std::uint32_t w = words[below(std::size(words))];
          // Low byte first, so 0x1f0 becomes f0 01 00 00. Close to the end only the bytes that fit
          // are written.
          for (std::size_t i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = static_cast<std::uint8_t>(w >> (8 * i));
          break;
        }
        case 4: {  // duplicate a range
          // One to 64 bytes, cut at the end of the buffer; at is below the size, so at least one
          // byte remains.
          const std::size_t n = std::min<std::size_t>(below(64) + 1, b.size() - at);
          // The range is copied out first because a vector must not be given iterators into itself
          // to insert from.
          Bytes copy(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(below(b.size())), copy.begin(), copy.end());
          break;
        }
        default: b.erase(b.begin() + static_cast<std::ptrdiff_t>(at)); break;
      }
    }
    return b;
  }

  // Rewrites the object table: UIDs pointed elsewhere, entries swapped for other kinds.
  void mutate_tree(plist::Value& v, std::size_t table_size) {
    // Keys stay as they are and the value passed in is not itself replaced, only what lies below
    // it. Scalars have no children, which ends the recursion.
    if (auto* d = v.get_if<plist::Dictionary>()) {
      for (auto& e : *d) visit(e.value, table_size);
    } else if (auto* a = v.get_if<plist::Array>()) {
      for (auto& child : a->items) visit(child, table_size);
    }
  }

 private:
  // Replaces about one value in twelve and does not descend into the replacement; otherwise goes
  // on through mutate_tree().
  void visit(plist::Value& v, std::size_t table_size) {
    if (below(12) == 0) {
      switch (below(6)) {
        // Reaches three past the end: with a table of 10 the UIDs run from 0 to 12, and 10, 11 and
        // 12 point at nothing.
        case 0: v = plist::Value(plist::Uid{below(table_size + 3)}); return;
        case 1: v = plist::make_int(-1); return;
        case 2: v = plist::make_string("NSArray"); return;
        case 3: v = plist::Value(plist::Array{}); return;
        // Far outside the range of a 64-bit integer, so an unchecked conversion would be undefined
        // and the sanitizers can report it.
        case 4: v = plist::make_real(1e300); return;
        default: v = plist::Value(plist::Date{}); return;
      }
    }
    mutate_tree(v, table_size);
  }

  std::mt19937_64 rng_;
};

// Four seeds come from the encoder; the fifth is put together entry by entry and brings in
// NSError, NSDate, NSValue and a tap message.
std::vector<Bytes> archive_seeds() {
  Dict d;
  d.add("name", "value");
  // Four different number alternatives; 1 << 40 does not fit in 32 bits.
  d.add("numbers", List{Dynamic(std::int64_t{-1}), Dynamic(std::uint64_t{1} << 40), Dynamic(0.25), Dynamic(1.5f)});
  d.add("bytes", Bytes(40, 0x5a));
  XCTestConfiguration c;
  c.InitializeForUITesting = true;
  c.TestsToRun = {"A/b", "C/d()"};
  c.TestsToSkip = {"E"};
  std::vector<Bytes> out = {MUST(archive(d)), MUST(archive(c)), MUST(archive(NSUUID{Bytes(16, 1)})),
                            MUST(archive(List{NSNull{}, NSURL{"/x"}, ArchiveObjectList{{Dynamic("s")}}}))};
  // Later entries refer to what add() and add_object() return, so an entry is added before those
  // that point to it, and the root comes last.
  RawArchive e;
  const auto domain = e.add(testing::str("D"));
  const auto key = e.add(testing::str("NSLocalizedDescription"));
  // One string serves as both key and value, and the error and the tap message below share this
  // dictionary.
  const auto info = e.add_object("NSDictionary", {{"NS.keys", testing::uids({key})}, {"NS.objects", testing::uids({key})}});
  const auto date = e.add_object("NSDate", {{"NS.time", testing::real(700000000.5)}});
  const auto err = e.add_object("NSError", {{"NSCode", testing::uint(3)}, {"NSDomain", testing::uid(domain)},
                                            {"NSUserInfo", testing::uid(info)}});
  const auto tap = e.add_object("DTTapMessage", {{"DTTapMessagePlist", testing::uid(info)}});
  const auto value = e.add_object("NSValue", {{"NS.rectval", testing::uid(domain)}, {"NS.special", testing::uint(4)}});
  e.set_root(e.add_object("NSMutableArray", {{"NS.objects", testing::uids({err, date, tap, value})}}));
  out.push_back(e.bytes());
  return out;
}

TEST(DtxMutation, ArchiveBytes) {
  Mutator m(0x14a);
  std::size_t decoded = 0;
  for (const Bytes& seed : archive_seeds()) {
    ASSERT_TRUE(plist::decode_plist(seed));  // the configuration has no decoder; the others decode
    for (int i = 0; i < 1500; ++i) {
      auto r = unarchive(m.mutate(seed));
      if (r) {
        ++decoded;
      } else {
        EXPECT_FALSE(r.error().text().empty());
      }
    }
  }
  // Without this the test would also pass if every mutant were turned away at the outermost check.
  EXPECT_GT(decoded, 0u);
}

TEST(DtxMutation, ArchiveObjectTables) {
  Mutator m(0x14b);
  std::size_t failed = 0;
  for (const Bytes& seed : archive_seeds()) {
    const plist::Value tree = MUST(plist::decode_plist(seed));
    const std::size_t table =
        tree.as<plist::Dictionary>().find(words::kObjectsKey)->as<plist::Array>().items.size();
    for (int i = 0; i < 400; ++i) {
      // A fresh copy each round, so that changes do not pile up over the 400 rounds.
      plist::Value mutant = tree;
      m.mutate_tree(*mutant.as<plist::Dictionary>().find(words::kObjectsKey), table);
      // Encoding again gives a well-formed property list around the damaged table, so the mutant
      // gets past the plist layer and tests the unarchiver. A tree the encoder refuses is skipped.
      auto bytes = plist::encode(mutant, plist::EncodeOptions{});
      if (!bytes) continue;
      auto r = unarchive(*bytes);
      if (!r) ++failed;
    }
  }
  EXPECT_GT(failed, 0u);
}

TEST(DtxMutation, AuxiliaryEntries) {
  PrimitiveDictionary aux;
  aux.add_int32(7);
  aux.add_bytes(Bytes(30, 3));
  aux.add_archived_object(Dynamic("argument"));
  Bytes seed = MUST(aux.to_bytes());
  // Two entries by hand: empty key, text, length 2, "hi"; then empty key, uint64, value 1.
  append(seed, test_util::hex("0a000000 01000000 02000000 6869  0a000000 06000000 0100000000000000"));
  Mutator m(0x14c);
  for (int i = 0; i < 4000; ++i) {
    const Bytes mutant = m.mutate(seed);
    const auto parsed = PrimitiveDictionary::parse(mutant);
    EXPECT_EQ(parsed.arguments().size(), parsed.value_types().size());
    // An entry needs at least its key word and its type word, 8 bytes together, so 40 bytes hold
    // at most five.
    EXPECT_LE(parsed.entries().size(), mutant.size() / 8);
  }
}

// The plain text is 1000 * 9 + 2000 * 11 = 31000 bytes. It goes into an LZ4 block, followed by a
// stored block of 5 bytes and the end tag, so the whole decompresses to 31005 bytes.
Bytes compressed_seed() {
  Bytes plain;
  for (int i = 0; i < 3000; ++i) append(plain, std::string_view(i % 3 ? "sample row " : "cpu 17.5 "));
  // Sized for the worst case, so the compressor cannot run out of room; only the first n bytes are
  // used.
  std::string block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(plain.size()))), '\0');
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(plain.data()), block.data(),
                                     static_cast<int>(plain.size()), static_cast<int>(block.size()));
  Bytes out;
  append(out, std::string_view("bv41"));
  append_le<std::uint32_t>(out, static_cast<std::uint32_t>(plain.size()));
  append_le<std::uint32_t>(out, static_cast<std::uint32_t>(n));
  append(out, std::string_view(block.data(), static_cast<std::size_t>(n)));
  append(out, std::string_view("bv4-"));
  append_le<std::uint32_t>(out, 5);
  append(out, std::string_view("tail!"));
  append(out, std::string_view("bv4$"));
  return out;
}

TEST(DtxMutation, CompressedPayloads) {
  const Bytes seed = compressed_seed();
  ASSERT_TRUE(decompress_payload(seed));
  Mutator m(0x14d);
  for (int i = 0; i < 3000; ++i) {
    auto r = decompress_payload(m.mutate(seed));
    if (r) {
      // Must hold even when an edit has raised a length field to 0xffffffff.
      EXPECT_LE(r->size(), kMaxDecompressedLength);
    }
  }
}

TEST(DtxMutation, Messages) {
  PrimitiveDictionary aux;
  aux.add_int32(1);
  aux.add_archived_object(Dynamic("arg"));
  std::vector<Bytes> seeds = {
      MUST(encode_message(5, 0, 1, true, MessageType::kMethodInvocation, MUST(archive(Dynamic("sel"))), aux)),
      MUST(encode_message(6, 1, 2, false, MessageType::kCompressed, compressed_seed(), {})),
      MUST(encode_message(7, 0, 3, false, MessageType::kData, {}, aux)),
  };
  // A first fragment and a piece.
  Bytes first = seeds[0];
  // Keeps just the 32-byte message header. The fragment count at offset 10 then becomes 3; the
  // piece gets index 1 at offset 8 and a length of 8 at offset 12, matching the 8 bytes appended
  // to it.
  first.resize(32);
  store_le(first.data() + 10, 3, 2);
  Bytes piece = first;
  store_le(piece.data() + 8, 1, 2);
  store_le(piece.data() + 12, 8, 4);
  append(piece, Bytes(8, 0x11));
  seeds.push_back(first);
  seeds.push_back(piece);
  Mutator m(0x14e);
  for (const Bytes& seed : seeds) {
    for (int i = 0; i < 1200; ++i) {
      const Bytes mutant = m.mutate(seed);
      auto d = decode_message(mutant);
      if (d) {
        EXPECT_LE(d->rest.size(), mutant.size());
      }
      SpanReader r(mutant);
      // Read until the bytes run out or an error ends it, as the reader task does.
      for (int n = 0; n < 8; ++n) {
        if (!read_message(r)) break;
      }
    }
  }
}

TEST(DtxMutation, HugeLengthsAreRefusedBeforeAllocating) {
  // Auxiliary length fields near 2^32 and a message length of 0xFFFFFFF8.
  EXPECT_TRUE(PrimitiveDictionary::parse(test_util::hex("0a000000 02000000 f8ffffff 00")).arguments().empty());
  // Offset 12 lies in the 32-byte message header; 40 is byte 8 of the payload header behind it.
  for (std::size_t field : {std::size_t{12}, std::size_t{40}}) {  // message length, total payload length
    Bytes m = MUST(encode_message(1, 0, 1, false, MessageType::kData, {}, {}));
    // Adding the 32-byte header to this length in 32 bits would wrap to 24.
    store_le(m.data() + field, 0xFFFFFFF8, 4);
    SpanReader r(m);
    auto got = read_message(r);
    ASSERT_FALSE(got) << field;
    EXPECT_EQ(got.error().kind(), ErrorKind::kMalformed) << field;
  }
}

}  // namespace
}  // namespace tobrin::device::dtx
