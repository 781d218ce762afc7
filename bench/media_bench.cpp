// Photo library listing: readPhotos of 50,000 assets, 5,000 of them live
// photos with a clip beside them (found by file tests and codec-probed),
// made into the viewer's JSON and written to a file, beside the sqlite3
// command-line shell running the same query over the same library with
// -json into a file.
//   media_bench [--filter=NAME]
// Rounds alternate ours and the reference (bench::compare); the ratio is the
// median of the rounds' ratios.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/file_util.h"
#include "bench/bench_report.h"
#include "testing/test_util/run_program.h"
#include "services/content/media_replies.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/media/photos.h"

namespace {

using namespace tobrin;
namespace fs = std::filesystem;

constexpr int kAssets = 50'000;
constexpr int kLive = 5'000;
constexpr const char* kPython = "/usr/bin/python3";

// python3 -c MAKE DB MEDIA COUNT LIVE: the library, and a clip (boxes
// ftyp, free, moov naming avc1 or hvc1) beside every live photo.
constexpr const char* kMakeScript = R"(
import os, sqlite3, struct, sys
db, media, count, live = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
def box(kind, payload): return struct.pack('>I', 8 + len(payload)) + kind + payload
con = sqlite3.connect(db)
con.executescript('''
CREATE TABLE ZASSET(Z_PK INTEGER PRIMARY KEY, ZFILENAME TEXT, ZDIRECTORY TEXT, ZDATECREATED REAL,
  ZWIDTH INTEGER, ZHEIGHT INTEGER, ZDURATION REAL, ZKIND INTEGER, ZTRASHEDSTATE INTEGER);
CREATE TABLE ZADDITIONALASSETATTRIBUTES(Z_PK INTEGER PRIMARY KEY, ZASSET INTEGER, ZORIGINALFILENAME TEXT,
  ZORIGINALFILESIZE INTEGER);
''')
assets, attrs = [], []
for i in range(1, count + 1):
    folder = 'DCIM/%03dAPPLE' % (100 + i // 1000)
    video = i % 10 == 0
    name = 'IMG_%05d.%s' % (i, 'MOV' if video else 'HEIC')
    assets.append((i, name, folder, 600000000.0 + i, 4032, 3024, 12.0 if video else 0.0, 1 if video else 0))
    attrs.append((i, i, 'Original_%05d.%s' % (i, 'MOV' if video else 'HEIC'), 2000000 + i))
    if not video and i % 8 == 1 and live > 0:
        live -= 1
        os.makedirs(os.path.join(media, folder), exist_ok=True)
        codec = b'avc1' if (i // 8) % 2 else b'hvc1'
        with open(os.path.join(media, folder, name[:-5] + '.MOV'), 'wb') as f:
            f.write(box(b'ftyp', b'qt  \0\0\0\0qt  ') + box(b'free', b'\0' * 32) + box(b'moov', box(b'trak', b'stsd' + codec + b'\0' * 64)))
con.executemany('INSERT INTO ZASSET VALUES(?,?,?,?,?,?,?,?,0)', assets)
con.executemany('INSERT INTO ZADDITIONALASSETATTRIBUTES VALUES(?,?,?,?)', attrs)
con.commit()
print(live)
)";

using bench::die;
using bench::expect;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Filter filter(argc, argv, "media");
  if (!filter.wants("photos_read")) return 0;

  char dir_template[] = "/tmp/media-bench-XXXXXX";
  expect(mkdtemp(dir_template) != nullptr, "cannot make a folder");
  const fs::path dir = dir_template;
  const fs::path tree = dir / "tree";
  const fs::path db = tree / std::string(unback::common::tree::kPhotosDb);
  fs::create_directories(db.parent_path());
  const auto made = test_util::run_program(
      {kPython, "-c", kMakeScript, db, (tree / "var/mobile/Media").string(), std::to_string(kAssets), std::to_string(kLive)});
  expect(made.exit_code == 0 && made.out == "0\n", "cannot make the library");
  const fs::path ours_out = dir / "ours.json";
  const fs::path ref_out = dir / "ref.json";
  std::size_t live = 0;

  const bench::Round ours = [&]() -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = services::content::ReadUnbackPhotos(tree.string());
    if (r.Status != 0 || r.Data.size() != kAssets) return std::nullopt;
    if (!write_file_atomic(ours_out, r.Data.dump(), AtomicWriteMode{0644, false})) return std::nullopt;
    const double ms = ms_since(t0);
    live = 0;
    for (const auto& p : r.Data) live += p["IsLive"].get<bool>();
    return ms;
  };
  const bench::Round ref = [&]() -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = test_util::run_program({"/usr/bin/sqlite3", "-readonly", "-json", db.string(),
                                           std::string(unback::media::photos_primary_query())});
    if (r.exit_code != 0 || r.out.size() < kAssets * 100u) return std::nullopt;
    if (!write_file_atomic(ref_out, r.out, AtomicWriteMode{0644, false})) return std::nullopt;
    return ms_since(t0);
  };
  expect(bench::compare("photos_read", "ms", bench::Better::kLower, ours, ref), "a round failed");
  std::fprintf(stderr, "media_bench: %zu live photos; ours %ju bytes, sqlite3 %ju bytes\n", live,
               static_cast<std::uintmax_t>(fs::file_size(ours_out)), static_cast<std::uintmax_t>(fs::file_size(ref_out)));
  expect(live == static_cast<std::size_t>(kLive), "the live photos were not all found");
  fs::remove_all(dir);
  return 0;
}
