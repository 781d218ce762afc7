// The disk-image store: version matching, and fetching against a local HTTP
// server (lengths, failures, archives, markers, half-written sets).
#include "device/ddi/store.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "http/testing/https_test_support.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device::ddi {
namespace {

namespace fs = std::filesystem;
using test_util::TempDir;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_file(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// ---- version tables

TEST(ImageVersionTest, EveryKnownVersionMatchesItself) {
  EXPECT_EQ(kKnownImageVersions.size(), 67u);
  for (std::size_t i = 0; i < kKnownImageVersions.size(); ++i) {
    std::string v(kKnownImageVersions[i]);
    EXPECT_EQ(match_known_image_version(v), v);
    if (i > 0) {
      // Ascending, strictly.
      auto a = parse_image_version(kKnownImageVersions[i - 1]);
      auto b = parse_image_version(kKnownImageVersions[i]);
      EXPECT_LT(a, b) << kKnownImageVersions[i - 1] << " / " << v;
    }
  }
}

TEST(ImageVersionTest, MatchingTable) {
  struct Case {
    const char* device;
    const char* match;
  } cases[] = {
      {"16.4.1", "16.4.1"}, {"16.7.2", "16.7"}, {"15.3.2", "15.3.1"}, {"15.3", "15.3"},   {"16.x", "16.0"},
      {"13.6", "13.5"},     {"14.3", "14.2"},   {"12.5.7", "12.4"},   {"99.1", "16.7"},   {"4.1", ""},
      {"4.2.1", "4.2"},     {"8.4.1", "8.4"},   {"10", "9.3"},        {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(match_known_image_version(c.device), c.match) << c.device;
}

TEST(ImageVersionTest, NumbersAndMajors) {
  EXPECT_EQ(parse_image_version("16.x.3"), (std::vector<std::int64_t>{16, 0, 3}));
  EXPECT_EQ(image_major_version("17.0").value(), 17);
  EXPECT_EQ(image_major_version("9").value(), 9);
  EXPECT_FALSE(image_major_version("x.1"));
  EXPECT_FALSE(image_major_version(""));
}

TEST(ImageVersionTest, ClassicPathRefusesBeforeTouchingTheDisk) {
  TempDir dir;
  ImageStore store;
  for (const char* v : {"17.0", "18.2"}) {
    auto r = store.ensure_developer_disk_image(v, dir.path());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(kErrNeedsPersonalizedImage)) << r.error().text();
  }
  auto old = store.ensure_developer_disk_image("4.1", dir.path());
  ASSERT_FALSE(old);
  EXPECT_TRUE(old.error().is(kErrNoImageForVersion));
  EXPECT_FALSE(store.ensure_developer_disk_image("", dir.path()));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---- zip archives made in the test

struct ZipEntry {
  std::string name;
  std::string content;
  unsigned mode = 0100644;  // unix mode with file type
};

void make_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(z, nullptr);
  for (const auto& e : entries) {
    zip_fileinfo info{};
    info.external_fa = static_cast<uLong>(e.mode) << 16;
    ASSERT_EQ(zipOpenNewFileInZip4(z, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0,
                                   -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, (3 << 8) | 20, 0),
              ZIP_OK);
    if (!e.content.empty()) {
      ASSERT_EQ(zipWriteInFileInZip(z, e.content.data(), static_cast<unsigned>(e.content.size())), ZIP_OK);
    }
    zipCloseFileInZip(z);
  }
  zipClose(z, nullptr);
}

TEST(UnzipTest, UnpacksFilesFoldersAndModes) {
  TempDir dir;
  fs::path zip = dir.file("a.zip");
  make_zip(zip, {{"Restore/", "", 040755}, {"Restore/empty/", "", 040700}, {"Restore/BuildManifest.plist", "m"},
                 {"Restore/tool", "#!", 0100755}, {"./top.txt", "t"}});
  ASSERT_TRUE(unzip_archive(zip, dir.file("out"))) ;
  EXPECT_EQ(read_file(dir.file("out/Restore/BuildManifest.plist")), "m");
  EXPECT_EQ(read_file(dir.file("out/top.txt")), "t");
  EXPECT_TRUE(fs::is_directory(dir.file("out/Restore/empty")));
  EXPECT_EQ(fs::status(dir.file("out/Restore/tool")).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(dir.file("out/Restore/BuildManifest.plist")).permissions() & fs::perms::all, fs::perms(0644));
}

TEST(UnzipTest, RefusesEntriesThatLeaveTheFolder) {
  struct Case {
    ZipEntry bad;
  } cases[] = {{{"../x", "escape"}},
               {{"a/../../b", "escape"}},
               {{"/etc/x", "absolute"}},
               {{"link", "/etc/passwd", 0120777}},
               {{"a\\..\\x", "backslash"}}};
  for (const auto& c : cases) {
    TempDir dir;
    fs::path zip = dir.file("a.zip");
    make_zip(zip, {{"first.txt", "1"}, c.bad, {"after.txt", "2"}});
    auto r = unzip_archive(zip, dir.file("out/inner"));
    ASSERT_FALSE(r) << c.bad.name;
    EXPECT_NE(r.error().text().find(c.bad.name), std::string::npos) << r.error().text();
    // Nothing outside the destination; unpacking stopped at the bad entry.
    EXPECT_FALSE(fs::exists(dir.file("out/x")));
    EXPECT_FALSE(fs::exists(dir.file("x")));
    EXPECT_FALSE(fs::exists(dir.file("out/b")));
    EXPECT_FALSE(fs::is_symlink(dir.file("out/inner/link")));
    EXPECT_TRUE(fs::exists(dir.file("out/inner/first.txt")));
    EXPECT_FALSE(fs::exists(dir.file("out/inner/after.txt")));
  }
}

TEST(UnzipTest, RefusesWhatIsNoZip) {
  TempDir dir;
  write_file(dir.file("a.zip"), "PK\x03\x04 not really");
  EXPECT_FALSE(unzip_archive(dir.file("a.zip"), dir.file("out")));
  EXPECT_FALSE(unzip_archive(dir.file("missing.zip"), dir.file("out")));
}

// ---- marker search

void write_set(const fs::path& folder, const std::string& tag = "") {
  for (auto n : kPersonalizedNames) write_file(folder / n, std::string(n) + tag);
}

TEST(MarkerTest, FindsANestedCompleteSetInLexicalOrder) {
  TempDir dir;
  write_set(fs::path(dir.path()) / "b" / "deep" / "Restore");
  write_set(fs::path(dir.path()) / "c");
  auto found = find_marker_folder(dir.path());
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(*found, fs::path(dir.path()) / "b" / "deep" / "Restore");
}

TEST(MarkerTest, AMarkerAloneOrAnEmptyFileIsNoSet) {
  TempDir dir;
  write_file(fs::path(dir.path()) / "a" / kMarkerName, "m");
  write_set(fs::path(dir.path()) / "b");
  write_file(fs::path(dir.path()) / "b" / kPersonalizedNames[1], "");
  EXPECT_FALSE(find_marker_folder(dir.path()));
  write_set(fs::path(dir.path()) / "c");
  EXPECT_EQ(find_marker_folder(dir.path()).value(), fs::path(dir.path()) / "c");
}

// ---- fetching from a local server

class StoreServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server.server();
    s.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      ++hits[req.path];
      referers.push_back(req.get_header_value("Referer"));
      auto it = files.find(req.path);
      if (it == files.end()) {
        res.status = 404;
        return;
      }
      if (chunked.count(req.path) != 0) {
        std::string body = it->second;
        res.set_chunked_content_provider("application/octet-stream", [body](std::size_t off, httplib::DataSink& sink) {
          if (off >= body.size()) {
            sink.done();
            return true;
          }
          sink.write(body.data() + off, std::min<std::size_t>(4096, body.size() - off));
          return true;
        });
        return;
      }
      if (early.count(req.path) != 0) {
        std::string body = it->second;
        res.set_content_provider(body.size() + 100, "application/octet-stream",
                                 [body](std::size_t off, std::size_t, httplib::DataSink& sink) {
                                   if (off >= body.size()) return false;
                                   sink.write(body.data(), body.size());
                                   return true;
                                 });
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    server.start();
    sources.classic_image_base = server.base() + "/classic/";
    sources.signature_base = server.base() + "/sig/";
    sources.personalized_base = server.base() + "/p/";
    sources.archive_url = server.base() + "/p.zip";
    sources.referer = "https://tobrin.test/";
  }
  void serve(const std::string& path, std::string body) {
    std::lock_guard lock(mu);
    files[path] = std::move(body);
  }
  int hit_count(const std::string& path) {
    std::lock_guard lock(mu);
    return hits[path];
  }

  std::mutex mu;
  std::map<std::string, std::string> files;
  std::map<std::string, int> hits;
  std::set<std::string> chunked, early;
  std::vector<std::string> referers;
  http::testing::HttpServer server;
  StoreSources sources;
  TempDir dir;
};

TEST_F(StoreServerTest, FetchesAClassicImageAndItsSignature) {
  serve("/classic/15.3.1/DeveloperDiskImage.dmg", std::string(50000, 'i'));
  serve("/sig/15.3.1/DeveloperDiskImage.dmg.signature", "signature");
  chunked.insert("/sig/15.3.1/DeveloperDiskImage.dmg.signature");  // no length announced
  ImageStore store(sources);
  auto image = store.ensure_developer_disk_image("15.3.2", dir.path());
  ASSERT_TRUE(image) << image.error().text();
  EXPECT_EQ(*image, fs::path(dir.path()) / "15.3.1" / kClassicImageName);
  EXPECT_EQ(read_file(*image), std::string(50000, 'i'));
  EXPECT_EQ(read_file(fs::path(dir.path()) / "15.3.1" / kSignatureName), "signature");
  EXPECT_EQ(referers.front(), "https://tobrin.test/");
  // Again: both asked for, the complete image kept.
  ASSERT_TRUE(store.ensure_developer_disk_image("15.3.1", dir.path()));
  EXPECT_EQ(hit_count("/classic/15.3.1/DeveloperDiskImage.dmg"), 2);
}

TEST_F(StoreServerTest, AClassicSetOnDiskMountsWithTheServerUnreachable) {
  serve("/classic/15.3.1/DeveloperDiskImage.dmg", std::string(5000, 'i'));
  serve("/sig/15.3.1/DeveloperDiskImage.dmg.signature", "signature");
  ImageStore store(sources);
  ASSERT_TRUE(store.ensure_developer_disk_image("15.3.1", dir.path()));
  // The download addresses now lead nowhere (a closed local port).
  StoreSources gone = sources;
  gone.classic_image_base = "http://127.0.0.1:1/classic/";
  gone.signature_base = "http://127.0.0.1:1/sig/";
  ImageStore offline(gone);
  auto image = offline.ensure_developer_disk_image("15.3.1", dir.path());
  ASSERT_TRUE(image) << image.error().text();
  EXPECT_EQ(read_file(*image), std::string(5000, 'i'));
  // Half a set is no set: without its signature the failure stands.
  fs::remove(fs::path(dir.path()) / "15.3.1" / kSignatureName);
  auto half = offline.ensure_developer_disk_image("15.3.1", dir.path());
  ASSERT_FALSE(half);
  EXPECT_NE(half.error().text().find("ddi: download"), std::string::npos) << half.error().text();
}

TEST_F(StoreServerTest, ClassicFailuresNameTheirCause) {
  ImageStore store(sources);
  auto missing = store.ensure_developer_disk_image("16.7", dir.path());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("404"), std::string::npos) << missing.error().text();

  // An early close leaves no file; an empty signature fails the final check.
  serve("/classic/16.7/DeveloperDiskImage.dmg", std::string(3000, 'i'));
  early.insert("/classic/16.7/DeveloperDiskImage.dmg");
  auto cut = store.ensure_developer_disk_image("16.7", dir.path());
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().text().find("wrote 3000 of 3100"), std::string::npos) << cut.error().text();
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "16.7" / kClassicImageName));

  early.clear();
  serve("/sig/16.7/DeveloperDiskImage.dmg.signature", "");
  auto empty = store.ensure_developer_disk_image("16.7", dir.path());
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().text().find("16.7"), std::string::npos);
}

TEST_F(StoreServerTest, PersonalizedFilesOneByOneThenFoundOffline) {
  for (auto n : kPersonalizedNames) serve("/p/" + std::string(n), "content of " + std::string(n));
  ImageStore store(sources);
  auto folder = store.ensure_personalized_image_files(dir.path());
  ASSERT_TRUE(folder) << folder.error().text();
  EXPECT_EQ(*folder, fs::path(dir.path()) / kPersonalizedFolder);
  EXPECT_EQ(read_file(*folder / kPersonalizedNames[1]), "content of Image.dmg");
  server.stop();
  EXPECT_EQ(store.ensure_personalized_image_files(dir.path()).value(), *folder);
}

TEST_F(StoreServerTest, AHalfWrittenSetIsFetchedAgain) {
  fs::path folder = fs::path(dir.path()) / kPersonalizedFolder;
  write_file(folder / kMarkerName, "stale manifest");
  write_file(folder / kPersonalizedNames[1], "");  // an earlier run stopped here
  for (auto n : kPersonalizedNames) serve("/p/" + std::string(n), "fresh " + std::string(n));
  ImageStore store(sources);
  auto found = store.ensure_personalized_image_files(dir.path());
  ASSERT_TRUE(found) << found.error().text();
  for (auto n : kPersonalizedNames) EXPECT_EQ(read_file(folder / n), "fresh " + std::string(n));
}

TEST_F(StoreServerTest, FallsBackToTheArchiveWithANestedSet) {
  fs::path zip = dir.file("served.zip");
  make_zip(zip, {{"Restore/BuildManifest.plist", "m"}, {"Restore/Image.dmg", "img"},
                 {"Restore/Image.dmg.trustcache", "tc"}});
  serve("/p.zip", read_file(zip));
  fs::path base = fs::path(dir.path()) / "base";
  ImageStore store(sources);
  auto found = store.ensure_personalized_image_files(base);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(*found, base / kPersonalizedFolder / "Restore");
  EXPECT_TRUE(fs::exists(base / kArchiveName));
}

TEST_F(StoreServerTest, AnArchiveWithAnEscapingEntryIsRefused) {
  fs::path zip = dir.file("served.zip");
  make_zip(zip, {{"../x", "escape"}, {"BuildManifest.plist", "m"}});
  serve("/p.zip", read_file(zip));
  fs::path base = fs::path(dir.path()) / "base";
  ImageStore store(sources);
  auto r = store.ensure_personalized_image_files(base);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("../x"), std::string::npos) << r.error().text();
  EXPECT_FALSE(fs::exists(base / "x"));
  EXPECT_FALSE(fs::exists(base / kPersonalizedFolder / "x"));
}

TEST_F(StoreServerTest, TwoCallersOnOneFolderFetchOnce) {
  for (auto n : kPersonalizedNames) serve("/p/" + std::string(n), std::string(200000, n[0]));
  ImageStore store(sources);
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] { ok += store.ensure_personalized_image_files(dir.path()).has_value() ? 1 : 0; });
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok.load(), 4);
  // The first caller fetched; the others found the complete set.
  EXPECT_EQ(hit_count("/p/Image.dmg"), 1);
}

}  // namespace
}  // namespace tobrin::device::ddi
