// Notes, home-screen and wallpaper readers:
//   notes_read        5,000 notes with their bodies (decoded and rendered),
//                     beside Python reading the same rows by sqlite3 and
//                     inflating the bodies by zlib
//   home_screen_read  the layout of a 40-page binary icon state, beside
//                     Python's plistlib.load of that file
//   wallpaper_heic    one 4032x3024 HEIC file to a JPEG file of quality 85,
//                     beside `heif-convert -q 85`
//   home_notes_bench [--filter=NAME]
// Fixtures are made by Python (and heif-enc) outside the timing; rounds
// alternate (bench::compare).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/bytes.h"
#include "base/file_util.h"
#include "bench/bench_report.h"
#include "bench/line_process.h"
#include "services/content/apps_replies.h"
#include "testing/test_util/run_program.h"
#include "unback/common/images.h"
#include "unback/readers/apps/home_screen.h"
#include "unback/readers/notes/note_store.h"

namespace {

using namespace tobrin;
namespace fs = std::filesystem;

// An absolute path, so PATH plays no part in which interpreter makes the fixtures and runs the
// reference side.
constexpr const char* kPython = "/usr/bin/python3";
const std::string kRef = std::string(TOBRIN_SOURCE_DIR) + "/bench/home_notes_ref.py";

using bench::expect;

// The double-based duration keeps fractions of a millisecond: 1500 microseconds come back as 1.5,
// not 1. The steady clock never goes backwards, so a change of the system time cannot distort a
// round.
double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The script path goes in first, so args start with the script's own subcommand, such as
// make-notes, followed by its operands.
void run_python(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kPython, kRef};
  argv.insert(argv.end(), args.begin(), args.end());
  expect(test_util::run_program(argv).exit_code == 0, "a fixture writer failed");
}

void notes_read(const fs::path& dir) {
  const fs::path tree = dir / "notes_unback";
  // load_notes is given only the root of the tree, so the database has to lie at this relative
  // path below it. The reference gets the full path of the same file.
  const fs::path db = tree / "Apps/group.com.apple.notes/NoteStore.sqlite";
  fs::create_directories(db.parent_path());
  run_python({"make-notes", db.string(), "5000", std::string(TOBRIN_SOURCE_DIR) + "/unback/readers/notes/oracle/make_note.py"});
  const bench::Round ours = [&]() -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    const auto notes = unback::notes::load_notes(tree.string(), true, 0);
    // The clock is read before the checks, so they cost nothing in the figure. The size test also
    // guards front(): an empty result already fails at the comparison with 5000.
    const double ms = ms_since(t0);
    if (!notes || notes->size() != 5000 || notes->front().HTML.empty()) return std::nullopt;
    return ms;
  };
  // Built once, before the rounds, so one Python process serves all of them.
  bench::LineProcess ref({kPython, kRef, "notes", db.string()});
  expect(bench::compare("notes_read", "ms", bench::Better::kLower, ours, bench::millisecond_round(ref)), "a round failed");
}

void home_screen_read(const fs::path& dir) {
  const fs::path tree = dir / "home_unback";
  const fs::path icons = tree / "var/mobile/Library/SpringBoard/IconState.plist";
  fs::create_directories(icons.parent_path());
  run_python({"make-icons", icons.string(), "40"});
  const unback::apps::AppNameMap names = {{"com.example.app1", "One"}, {"com.example.app2", "Two"}};
  // The time is taken before to_json, so building the JSON for the page count is not measured. The
  // 40 pages expected must match the count given to make-icons above.
  const bench::Round ours = [&]() -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = services::content::ReadUnbackHomeScreen(tree.string(), names);
    const double ms = ms_since(t0);
    if (r.Status != 0 || r.to_json()["Data"]["Pages"].size() != 40) return std::nullopt;
    return ms;
  };
  bench::LineProcess ref({kPython, kRef, "plist", icons.string()});
  expect(bench::compare("home_screen_read", "ms", bench::Better::kLower, ours, bench::millisecond_round(ref)), "a round failed");
}

void wallpaper_heic(const fs::path& dir) {
  const fs::path png = dir / "photo.png";
  const fs::path heic = dir / "photo.heic";
  run_python({"make-photo", png.string(), "4032", "3024"});
  expect(test_util::run_program({"/usr/bin/heif-enc", "-q", "80", "-o", heic.string(), png.string()}).exit_code == 0,
         "heif-enc failed");
  const fs::path ours_out = dir / "ours.jpg";
  const fs::path ref_out = dir / "ref.jpg";
  // Here the clock stops only after the JPEG is written, unlike in the two readers above, because
  // heif-convert also goes from file to file. A failed read, decode, encode or write gives no
  // figure for the round.
  const bench::Round ours = [&]() -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    const auto bytes = read_file(heic);
    if (!bytes) return std::nullopt;
    const auto image = unback::common::decode_heic(as_bytes(*bytes));
    if (!image || image->width != 4032) return std::nullopt;
    const auto jpeg = unback::common::encode_jpeg(*image, 85);
    if (!jpeg || !write_file_atomic(ours_out, *jpeg)) return std::nullopt;
    return ms_since(t0);
  };
  // The time covers the whole run of the program, its process start included. Quality 85 must stay
  // equal to the value given to encode_jpeg.
  const bench::Round ref = [&]() -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = test_util::run_program({"/usr/bin/heif-convert", "-q", "85", heic.string(), ref_out.string()});
    const double ms = ms_since(t0);
    if (r.exit_code != 0) return std::nullopt;
    return ms;
  };
  // The last argument sets the number of rounds, five here.
  expect(bench::compare("wallpaper_heic", "ms", bench::Better::kLower, ours, ref, 5), "a round failed");
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Filter filter(argc, argv, "home_notes");
  const bool notes = filter.wants("notes_read");
  const bool home = filter.wants("home_screen_read");
  const bool wallpaper = filter.wants("wallpaper_heic");
  // A filter that matches none of the three names ends with success before any folder is made.
  if (!notes && !home && !wallpaper) return 0;
  // This must be a writable array, since mkdtemp replaces the six X characters in place. The path
  // is therefore built from it only after the call.
  char dir_template[] = "/tmp/home-notes-bench-XXXXXX";
  expect(mkdtemp(dir_template) != nullptr, "cannot make a folder");
  const fs::path dir = dir_template;
  if (notes) notes_read(dir);
  if (home) home_screen_read(dir);
  if (wallpaper) wallpaper_heic(dir);
  fs::remove_all(dir);
  return 0;
}
