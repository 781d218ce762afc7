// Bounded random mutations of the installer's stream (read by the simulated
// service's checker) and of the status replies (read by the installer).
// Fixed seeds; the sanitizers catch what a crash would not.
#include <gtest/gtest.h>
#include <zip.h>

#include <random>
#include <thread>

#include "base/net.h"
#include "device/services/plist_exchange.h"
#include "device/services/zip_conduit.h"
#include "device/services/zip_conduit_words.h"
#include "plist/message_codec.h"
#include "testing/devsim/apps/app_services.h"
#include "testing/devsim/apps/pair_device.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device::services {
namespace {

namespace wire = zip_conduit_wire;
namespace zc = zip_conduit;

// Puts the parts in the order the simulated service reads them: request, META-INF folder,
// metadata, payload entries, terminator. The arguments (2, 5) mean two payload entries, "Payload/"
// and the file, holding 5 bytes in all, so the record count written is 2 + 2 = 4. Adding an entry
// here means changing both numbers.
Bytes valid_stream() {
  Bytes out;
  BytesWriter w(out);
  MUST(plist::MessageCodec().encode(w, wire::build_init_request("x.ipa")));
  MUST(wire::write_folder_entry(w, zc::kMetaFolder));
  Bytes meta = MUST(wire::build_metadata(2, 5));
  // The CRC goes to write_file_entry ready-made, and without check_crc it is not compared with the
  // data there; a wrong value would surface in the service's checker.
  uLong crc = crc32(0, meta.data(), static_cast<uInt>(meta.size()));
  SpanReader mr(meta);
  MUST(wire::write_file_entry(w, mr, static_cast<std::uint32_t>(meta.size()), static_cast<std::uint32_t>(crc),
                              zc::kMetadataEntry, {}));
  MUST(wire::write_folder_entry(w, "Payload/"));
  Bytes data = {'h', 'e', 'l', 'l', 'o'};
  SpanReader dr(data);
  MUST(wire::write_file_entry(w, dr, 5, static_cast<std::uint32_t>(crc32(0, data.data(), 5)), "Payload/A.app/f", {}));
  std::uint8_t t[4];
  store_le(t, zc::kStreamTerminator, 4);
  append(out, ByteView(t, 4));
  return out;
}

// Works on its own copy and makes one to four edits. The result can still equal the input, for
// instance when a byte is replaced by itself, so callers must not expect each mutated input to be
// rejected.
Bytes mutate(Bytes b, std::mt19937& rng) {
  int edits = 1 + static_cast<int>(rng() % 4);
  // A cut at position 0 empties the buffer; stopping then keeps `rng() % b.size()` from dividing
  // by zero.
  for (int i = 0; i < edits && !b.empty(); ++i) {
    std::size_t at = rng() % b.size();
    switch (rng() % 4) {
      case 0: b[at] = static_cast<std::uint8_t>(rng()); break;
      case 1: b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      case 2: b.resize(at); break;
      case 3: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
    }
  }
  return b;
}

TEST(ZipConduitMutationTest, CheckerSurvivesMutatedStreams) {
  const Bytes good = valid_stream();
  // Seed 1 sends the stream unchanged, to show that the baseline is accepted and the mutations
  // start from valid input.
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    Bytes input = seed == 1 ? good : mutate(good, rng);
    auto [near, far] = MUST(net::socket_pair());
    devsim::apps::InstallerSim sim;
    sim.progress.clear();
    // The thread owns the far end but uses `sim` by reference, so it must be joined before `sim`
    // is read or destroyed.
    std::thread server([&, s = std::move(far)] {
      devsim::apps::serve_installer(*s, sim);
      s->close();
    });
    (void)near->write(input);  // the simulated installer may hang up early on bad input
    // Ends the input, so a service still waiting for the rest of a shortened stream sees the end
    // instead of blocking.
    near->shutdown_write();
    Bytes reply(4096);
    // Set once for the whole drain loop, which therefore stops after 10 seconds at the latest even
    // if the service keeps its end open.
    near->set_read_deadline(Clock::now() + std::chrono::seconds(10));
    while (near->read(reply)) {
    }
    near->close();
    server.join();
    if (seed == 1) {
      EXPECT_EQ(sim.failure, "") << "the unmutated stream is accepted";
    }
  }
}

TEST(ZipConduitMutationTest, InstallerSurvivesMutatedStatusReplies) {
  test_util::TempDir dir;
  std::string ipa = dir.file("a.ipa");
  zipFile z = zipOpen64(ipa.c_str(), APPEND_STATUS_CREATE);
  zip_fileinfo zi{};
  zipOpenNewFileInZip64(z, "Payload/A.app/x", &zi, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0);
  zipWriteInFileInZip(z, "1", 1);
  zipCloseFileInZip(z);
  zipClose(z, nullptr);
  // Mutation is applied to the framed bytes, so the edits hit the framing as well as the plist
  // inside.
  Bytes progress = devsim::services::frame(
      dict({{zc::kProgressDict, dict({{zc::kPercentComplete, plist::make_int(40)}, {zc::kStatus, plist::make_string("x")}})}}));
  Bytes complete = devsim::services::frame(dict({{zc::kStatus, plist::make_string(std::string(zc::kComplete))}}));
  for (unsigned seed = 1; seed <= 150; ++seed) {
    std::mt19937 rng(seed);
    devsim::apps::InstallerSim sim;
    // Both calls share one generator; a braced list is evaluated left to right, which keeps each
    // seed's pair of replies reproducible.
    sim.script = std::vector<Bytes>{mutate(progress, rng), mutate(complete, rng)};
    devsim::apps::PairDevice dev([&](Stream& s) { devsim::apps::serve_installer(s, sim); });
    auto inst = MUST(ZipConduitInstaller::open(Context(), &dev.device));
    // A damaged reply can leave the installer waiting for more bytes; the short limit ends that
    // wait quickly.
    inst->set_inactivity_timeout(std::chrono::milliseconds(300));
    auto r = inst->install(ipa);  // success or a clear error; never a crash or a hang
    if (!r) {
      EXPECT_FALSE(r.error().text().empty());
    }
    inst->close();
  }
}

}  // namespace
}  // namespace tobrin::device::services
