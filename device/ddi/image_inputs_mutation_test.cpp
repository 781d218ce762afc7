// Bounded random mutations (fixed seeds) of what the disk-image code reads
// from outside: signing-server replies, build manifests and zip archives.
// Each must give a value or a clear error, never a crash, and an archive
// never writes outside its folder.
#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <fstream>
#include <random>

#include "device/ddi/build_manifest.h"
#include "device/ddi/store.h"
#include "device/ddi/tss.h"
#include "plist/plist.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device::ddi {
namespace {

namespace fs = std::filesystem;
using test_util::TempDir;

// Applies one to eight edits to its own copy, so the caller's seed text stays intact for the next
// round. The loop stops early once the text is empty, because the position is taken modulo the
// size and a size of 0 would divide by zero.
std::string mutate(std::string s, std::mt19937& rng) {
  int edits = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < edits && !s.empty(); ++i) {
    std::size_t at = rng() % s.size();
    switch (rng() % 4) {
      case 0: s[at] = static_cast<char>(rng()); break;
      // The position lies inside the text, and erase clips the count at the end, so a long cut
      // near the end is valid.
      case 1: s.erase(at, 1 + rng() % 16); break;
      case 2: s.insert(at, 1 + rng() % 4, static_cast<char>(rng())); break;
      // Cuts the text off at the position; position 0 empties it and ends the loop.
      default: s.resize(at); break;
    }
  }
  return s;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_file(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

TEST(DdiMutationTest, SigningServerReplies) {
  const std::string good =
      "STATUS=0&MESSAGE=SUCCESS&REQUEST_STRING=<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
      "<key>ApImg4Ticket</key><data>MIIBAgME</data></dict></plist>";
  std::mt19937 rng(20261231);
  for (int i = 0; i < 3000; ++i) {
    std::string body = mutate(good, rng);
    auto r = parse_tss_response(body);
    // A refused body is a good outcome. Accepted ones go on, so that the plist decoder also meets
    // damaged payloads.
    if (!r) continue;
    ByteView payload(reinterpret_cast<const std::uint8_t*>(r->payload.data()), r->payload.size());
    (void)plist::decode_plist_map(payload);  // survival only
  }
}

TEST(DdiMutationTest, BuildManifests) {
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>
<key>BuildIdentities</key><array><dict><key>ApBoardID</key><string>0x0C</string><key>ApChipID</key>
<string>0x8110</string><key>Manifest</key><dict><key>LoadableTrustCache</key><dict><key>Digest</key>
<data>AQID</data><key>Info</key><dict><key>Path</key><string>a.trustcache</string></dict></dict></dict>
</dict></array></dict></plist>)";
  auto v = plist::decode_plist(ByteView(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size())).value();
  // The binary seed is encoded from the decoded XML, so both seeds describe the same manifest and
  // the two forms get 1000 rounds each.
  Bytes bin = plist::encode_plist(v, plist::Encoding::kBinary).value();
  TempDir dir;
  fs::path p = dir.file("m.plist");
  std::mt19937 rng(7);
  for (const std::string& seed : {xml, std::string(bin.begin(), bin.end())}) {
    for (int i = 0; i < 1000; ++i) {
      write_file(p, mutate(seed, rng));
      // The ids asked for are those of the seed (0x0C is 12), so a manifest whose ids survived the
      // edits can still reach a match.
      auto m = read_build_manifest(p);
      // Survival only.
      if (m) (void)m->identity_for({.board_id = 12, .chip_id = 0x8110, .has_board_id = true, .has_chip_id = true});
    }
  }
}

TEST(DdiMutationTest, ZipArchivesStayInsideTheirFolder) {
  TempDir dir;
  fs::path good = dir.file("good.zip");
  zipFile z = zipOpen(good.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(z, nullptr);
  // The last name already holds a parent step, so the edits start from a path that climbs as well
  // as from plain ones.
  for (const char* name : {"Restore/BuildManifest.plist", "Restore/Image.dmg", "x/../y"}) {
    zip_fileinfo info{};
    info.external_fa = 0100644u << 16;
    ASSERT_EQ(zipOpenNewFileInZip4(z, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0, -MAX_WBITS, 8,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, (3 << 8) | 20, 0),
              ZIP_OK);
    std::string content(3000, name[0]);
    ASSERT_EQ(zipWriteInFileInZip(z, content.data(), static_cast<unsigned>(content.size())), ZIP_OK);
    zipCloseFileInZip(z);
  }
  // Closing writes the central directory of the archive, so the file must not be read back as the
  // seed before this.
  zipClose(z, nullptr);
  const std::string seed = read_file(good);
  std::mt19937 rng(99);
  fs::path archive = dir.file("m.zip");
  // The target gets a parent folder of its own: an entry that climbs one level shows up as a
  // second item in "inside". Both archives lie outside that parent, or they would trip the check
  // themselves.
  fs::path out = fs::path(dir.path()) / "inside" / "out";
  fs::create_directories(out);
  for (int i = 0; i < 400; ++i) {
    write_file(archive, mutate(seed, rng));
    (void)unzip_archive(archive, out);  // may fail; what it leaves behind is checked next
    // Nothing beside the folder: only "out" under "inside".
    for (const auto& e : fs::directory_iterator(fs::path(dir.path()) / "inside")) EXPECT_EQ(e.path(), out);
  }
}

}  // namespace
}  // namespace tobrin::device::ddi
