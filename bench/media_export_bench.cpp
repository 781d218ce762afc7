// Export media: copying the files of a selection beside an export, and the
// photos workbook with a thumbnail in every row.
//   media_export_bench [--filter=NAME]
//
// media_export: 2,000 files of 256 KiB (500 MiB) copied through the
// exporter into its companion folder beside `cp -r` of the same folder.
// photos_workbook: 1,000 photo rows whose thumbnails (PIL-made JPEGs) are
// read from the tree and placed in column B of an 11-column sheet, beside
// openpyxl reading the same thumbnails and writing the same sheet.
// Rounds alternate ours and the reference (bench::compare); each round
// starts from an empty output folder on a settled file system (below).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/allocator.h"
#include "base/file_util.h"
#include "bench/bench_report.h"
#include "i18n/catalogue.h"
#include "testing/test_util/run_program.h"
#include "unback/export/media_exporter.h"
#include "unback/export/testing/chosen_file.h"
#include "unback/readers/media/photos.h"
#include "unback/workbooks/photos.h"

namespace {

using namespace tobrin;
namespace fs = std::filesystem;

constexpr int kFiles = 2000;
constexpr std::size_t kFileBytes = 256 * 1024;
constexpr int kPhotos = 1000;
constexpr int kRounds = 5;
constexpr const char* kPython = "/usr/bin/python3";

using bench::expect;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void make_media_files(const fs::path& src) {
  fs::create_directories(src);
  std::mt19937_64 rng(20261231);
  std::string block(kFileBytes, '\0');
  for (int i = 0; i < kFiles; ++i) {
    for (std::size_t k = 0; k + 8 <= block.size(); k += 8) {
      const std::uint64_t v = rng();
      std::memcpy(block.data() + k, &v, 8);
    }
    std::ofstream out(src / ("IMG_" + std::to_string(1000 + i) + ".JPG"), std::ios::binary);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    expect(static_cast<bool>(out), "cannot write a media file");
  }
}

void bench_media_export(const fs::path& dir) {
  const fs::path src = dir / "src";
  make_media_files(src);
  std::vector<std::string> sources;
  for (const auto& e : fs::directory_iterator(src)) sources.push_back(e.path().filename().string());
  const auto from = ConfinedDir::open(src);
  expect(from.has_value(), "cannot open the media folder");
  const fs::path out = dir / "out";
  const bench::Round ours = [&]() -> std::optional<double> {
    fs::remove_all(out);
    fs::create_directories(out);
    bench::settle_file_system(out);
    const auto t0 = std::chrono::steady_clock::now();
    unback::export_::MediaExporter media((out / "Export.csv").string());
    for (const auto& s : sources)
      if (auto copied = media.copy(unback::export_::kMediaFolder, s, *from, s);
          !copied || copied->empty())
        return std::nullopt;
    const double ms = seconds_since(t0) * 1000;
    if (bench::count_files(out) != sources.size()) return std::nullopt;
    return ms;
  };
  const bench::Round ref = [&]() -> std::optional<double> {
    fs::remove_all(out);
    fs::create_directories(out);
    bench::settle_file_system(out);
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = test_util::run_program({"/bin/cp", "-r", src.string(), (out / "media").string()});
    const double ms = seconds_since(t0) * 1000;
    if (r.exit_code != 0 || bench::count_files(out) != sources.size()) return std::nullopt;
    return ms;
  };
  expect(bench::compare("media_export", "ms", bench::Better::kLower, ours, ref, kRounds), "a media round failed");
  fs::remove_all(out);
  fs::remove_all(src);
}

// Reads the thumbnails named in the photo list and writes the sheet the
// photos workbook writes (11 columns, picture in B, rows 84 points high).
constexpr const char* kWorkbookScript = R"(
import json, sys, time, io
import openpyxl
from openpyxl.drawing.image import Image
root, photos_file, out = sys.argv[1:4]
photos = json.load(open(photos_file))
t = time.perf_counter()
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'photos'
ws.append(['Name', 'Image', 'File', 'Live Photo Clip', 'Folder', 'Type', 'Date', 'Dimensions', 'File Size', 'Duration', 'Live'])
for i, p in enumerate(photos):
    ws.append([p['Filename'], None, '', '', p['Directory'], 'Photo', '2024-01-02 03:04', '4032 x 3024', '2.0 MB', '', 'No'])
    folder = root + '/PhotoData/Thumbnails/V2/' + p['Directory'] + '/' + p['Filename']
    with open(folder + '/5005.JPG', 'rb') as f:
        img = Image(io.BytesIO(f.read()))
    ws.add_image(img, 'B%d' % (i + 2))
    ws.row_dimensions[i + 2].height = 84
wb.save(out)
print(time.perf_counter() - t)
)";

constexpr const char* kThumbScript = R"(
import io, os, sys
from PIL import Image
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    folder = '%s/PhotoData/Thumbnails/V2/DCIM/100APPLE/IMG_%04d.HEIC' % (root, i)
    os.makedirs(folder, exist_ok=True)
    Image.new('RGB', (120, 90), (i % 256, 120, 90)).save(folder + '/5005.JPG', format='JPEG', quality=80)
)";

void bench_photos_workbook(const fs::path& dir) {
  const fs::path tree = dir / "tree";
  const fs::path media = tree / "var/mobile/Media";
  expect(test_util::run_program({kPython, "-c", kThumbScript, media.string(), std::to_string(kPhotos)}).exit_code == 0,
         "cannot make the thumbnails");
  nlohmann::json photos = nlohmann::json::array();
  for (int i = 0; i < kPhotos; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.HEIC", i);
    photos.push_back({{"ID", i + 1}, {"Filename", name}, {"Directory", "DCIM/100APPLE"}, {"Kind", 0},
                      {"Width", 4032}, {"Height", 3024}, {"FileSize", 2000000}, {"Created", 1704164645}});
  }
  const std::string payload = photos.dump();
  const fs::path photos_file = dir / "photos.json";
  expect(write_file_atomic(photos_file, std::string_view(payload)).has_value(), "cannot write the photo list");

  unback::workbooks::PhotoReaders readers;
  readers.find_thumbnail = [](const ConfinedDir& media, const std::string& folder) {
    return unback::media::find_photo_thumbnail(media, folder);
  };
  readers.image_ext = [](const std::string& path) { return std::string(unback::media::image_file_ext(path)); };

  unback::export_::ChosenFile chosen;
  const fs::path out = dir / "wb";
  const bench::Round ours = [&]() -> std::optional<double> {
    fs::remove_all(out);
    fs::create_directories(out);
    chosen.path = (out / "Photos.xlsx").string();
    const auto t0 = std::chrono::steady_clock::now();
    const auto res = unback::workbooks::build_photos_workbook(chosen, tree.string(), "photos", payload, readers);
    const double ms = seconds_since(t0) * 1000;
    if (!res) std::fprintf(stderr, "media_export_bench: %s\n", res.error().text().c_str());
    if (!res || fs::file_size(chosen.path) < kPhotos * 500u) return std::nullopt;
    return ms;
  };
  const bench::Round ref = [&]() -> std::optional<double> {
    fs::remove_all(out);
    fs::create_directories(out);
    const auto r = test_util::run_program(
        {kPython, "-c", kWorkbookScript, media.string(), photos_file.string(), (out / "ref.xlsx").string()});
    std::istringstream in(r.out);
    double s = 0;
    if (r.exit_code != 0 || !(in >> s)) return std::nullopt;
    return s * 1000;
  };
  expect(bench::compare("photos_workbook", "ms", bench::Better::kLower, ours, ref, kRounds), "a workbook round failed");
  fs::remove_all(out);
  fs::remove_all(tree);
}

}  // namespace

int main(int argc, char** argv) {
  tune_allocator();
  const bench::Filter filter(argc, argv, "media_export");
  const bool want_media = filter.wants("media_export");
  const bool want_workbook = filter.wants("photos_workbook");
  if (!want_media && !want_workbook) return 0;
  expect(i18n::load_message_bundle() && i18n::select_language("en-US"), "no message catalogue");
  char dir_template[] = "/tmp/media-export-bench-XXXXXX";
  expect(mkdtemp(dir_template) != nullptr, "cannot make a folder");
  const fs::path dir = dir_template;
  if (want_media) bench_media_export(dir);
  if (want_workbook) bench_photos_workbook(dir);
  fs::remove_all(dir);
  return 0;
}
