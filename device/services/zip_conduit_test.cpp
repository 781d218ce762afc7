// The streaming app installer against the simulated zip-conduit service,
// which checks every entry (header fields, sizes, CRC-32, extra field), the
// metadata's record count and the terminator.
#include "device/services/zip_conduit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <thread>

#include "base/bytes.h"
#include "device/services/open_service.h"
#include "device/services/plist_exchange.h"
#include "device/services/zip_conduit_words.h"
#include "plist/plist.h"
#include "testing/devsim/apps/app_services.h"
#include "testing/devsim/apps/pair_device.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device::services {
namespace {

namespace fs = std::filesystem;
namespace zc = zip_conduit;
namespace wire = zip_conduit_wire;
using devsim::apps::InstallerSim;
using devsim::apps::PairDevice;
using devsim::apps::ReceivedEntry;

// One archive entry. A name ending in "/" with no data stands for a folder; `deflate` picks
// compression, otherwise the entry is stored.
struct ZipItem {
  std::string name;
  std::string data;
  bool deflate = false;
};

// Writes the items in the order given, which the order checks rely on. A failed ASSERT leaves just
// this helper, so the calling test carries on with whatever file exists.
void make_zip(const std::string& path, const std::vector<ZipItem>& items) {
  zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(z, nullptr);
  for (const auto& it : items) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip64(z, it.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    it.deflate ? Z_DEFLATED : 0, it.deflate ? 9 : 0, 0),
              ZIP_OK);
    // An empty item is opened and closed without a write, which gives a zero-length entry.
    if (!it.data.empty()) {
      ASSERT_EQ(zipWriteInFileInZip(z, it.data.data(), static_cast<unsigned>(it.data.size())), ZIP_OK);
    }
    ASSERT_EQ(zipCloseFileInZip(z), ZIP_OK);
  }
  ASSERT_EQ(zipClose(z, nullptr), ZIP_OK);
}

// Creates missing parent folders first. The temporary stream closes at the end of its statement,
// so the data is in the file when this returns.
void write_file(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Starts from 0 as zlib's CRC-32 does, so an empty string gives 0.
std::uint32_t crc_of(std::string_view s) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

class ZipConduitTest : public ::testing::Test {
 protected:
  // Uses EXPECT because ASSERT needs a function returning void; on failure it records the error
  // and returns null, which the caller has to check before use.
  std::unique_ptr<ZipConduitInstaller> open() {
    auto r = ZipConduitInstaller::open(Context(), &dev.device);
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : nullptr;
  }
  // Installs `path` and expects the device to have taken it.
  void install_ok(const std::string& path) {
    auto inst = open();
    ASSERT_NE(inst, nullptr);
    auto r = inst->install(path);
    ASSERT_TRUE(r) << r.error().text();
    inst->close();
    EXPECT_EQ(sim.failure, "");
  }
  // Copies the names under the lock, because the service fills the list on another thread.
  std::vector<std::string> names() {
    std::lock_guard lock(sim.mu);
    std::vector<std::string> out;
    for (const auto& e : sim.entries) out.push_back(e.name);
    return out;
  }
  // Returns a pointer into `sim.entries` without taking the lock, so call it once the install is
  // over; another install could invalidate the pointer. With duplicate names the first entry wins.
  const ReceivedEntry* entry(const std::string& name) {
    for (const auto& e : sim.entries) {
      if (e.name == name) return &e;
    }
    return nullptr;
  }
  // Gives -1 when no metadata has arrived or the key is absent. No test here expects -1 as a real
  // value, so a missing key fails the comparison.
  std::int64_t meta(std::string_view key) {
    std::lock_guard lock(sim.mu);
    if (!sim.metadata) return -1;
    const auto* v = sim.metadata->find(key);
    return v == nullptr ? -1 : v->as<plist::Integer>().as_signed();
  }
  // An absent request and a request without the key both give an empty string.
  std::string media() {
    std::lock_guard lock(sim.mu);
    const auto* v = sim.request ? sim.request->find(zc::kMediaSubdir) : nullptr;
    return v == nullptr ? "" : v->as<plist::String>().value;
  }

  test_util::TempDir dir;
  // Must stay declared before `dev`: members are destroyed in reverse order, so the device, whose
  // handler uses this object, goes first.
  InstallerSim sim;
  PairDevice dev{[this](Stream& s) { devsim::apps::serve_installer(s, sim); }};
};

TEST_F(ZipConduitTest, PackageIsResentStoredInArchiveOrder) {
  std::string info = "<plist><dict><key>CFBundleIdentifier</key><string>com.example.demo</string></dict></plist>";
  std::string big(100000, 'z');
  // Breaks up the run of 'z' with a changing letter at each seventh position, so misplaced or
  // repeated blocks are likely to alter the CRC.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  std::string ipa = dir.file("Demo.ipa");
  // Mixes two folders, a compressed file, a stored file and an empty file, to cover each kind of
  // archive entry in one pass.
  make_zip(ipa, {{"Payload/", ""},
                 {"Payload/Demo.app/", ""},
                 {"Payload/Demo.app/Info.plist", info, true},
                 {"Payload/Demo.app/blob", big, false},
                 {"Payload/Demo.app/empty", "", false}});
  auto inst = open();
  std::vector<std::pair<std::uint64_t, std::string>> calls;
  auto r = inst->install(ipa, [&](std::uint64_t p, const std::string& s) { calls.emplace_back(p, s); });
  ASSERT_TRUE(r) << r.error().text();
  inst->close();

  EXPECT_EQ(sim.failure, "");
  EXPECT_EQ(names(), (std::vector<std::string>{"META-INF/", "META-INF/com.apple.ZipMetadata.plist", "Payload/",
                                               "Payload/Demo.app/", "Payload/Demo.app/Info.plist",
                                               "Payload/Demo.app/blob", "Payload/Demo.app/empty"}));
  // Five archive entries plus the META-INF folder and the metadata file: 5 + 2 = 7.
  EXPECT_EQ(meta(zc::kRecordCount), 7);
  // The total counts uncompressed bytes, so the deflated Info.plist adds its full length; folders
  // and the empty file add nothing.
  EXPECT_EQ(meta(zc::kTotalUncompressedBytes), static_cast<std::int64_t>(info.size() + big.size()));
  // The value is negative, which is why meta() reads integers as signed.
  EXPECT_EQ(meta(zc::kStandardFilePerms), -32348);
  // The staging name takes the last part of the path, not the PC folder it lies in.
  EXPECT_EQ(media(), "PublicStaging/Demo.ipa");
  const ReceivedEntry* plist = entry("Payload/Demo.app/Info.plist");
  ASSERT_NE(plist, nullptr);
  EXPECT_EQ(plist->size, info.size());  // the compressed entry arrives stored, at full size
  EXPECT_EQ(plist->crc, crc_of(info));
  EXPECT_EQ(std::string(plist->data.begin(), plist->data.end()), info);
  EXPECT_EQ(entry("Payload/Demo.app/blob")->crc, crc_of(big));
  EXPECT_EQ(entry("Payload/Demo.app/empty")->size, 0u);
  // Progress messages pass through with their own percentages, while the final status is reported
  // as 100 with its text. The exact list also shows that no call is repeated or dropped.
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::string>>{
                       {10, "Installing"}, {50, "Installing"}, {90, "Installing"}, {100, "DataComplete"}}));
}

TEST_F(ZipConduitTest, FolderIsStreamedAsAPackage) {
  std::string root = dir.file("Demo.app");
  write_file(root + "/Info.plist", "<plist/>");
  write_file(root + "/Base.lproj/Main.strings", "\"a\" = \"b\";");
  write_file(root + "/empty", "");
  write_file(root + "/Z/inner", "x");
  // The trailing slash must not leave an empty app name: the entries and the staging name still
  // say Demo.app.
  install_ok(root + "/");
  EXPECT_EQ(media(), "PublicStaging/Demo.app.ipa");
  // Siblings are sorted by byte value, so "Z/" comes before "empty", and each folder stands
  // directly before its contents. The fixed order keeps this comparison independent of how the
  // file system lists them.
  EXPECT_EQ(names(), (std::vector<std::string>{"META-INF/", "META-INF/com.apple.ZipMetadata.plist", "Payload/",
                                               "Payload/Demo.app/", "Payload/Demo.app/Base.lproj/",
                                               "Payload/Demo.app/Base.lproj/Main.strings",
                                               "Payload/Demo.app/Info.plist", "Payload/Demo.app/Z/",
                                               "Payload/Demo.app/Z/inner", "Payload/Demo.app/empty"}));
  // The walked paths are Demo.app itself, two subfolders and four files; the other three are
  // META-INF/, its metadata file and Payload/.
  EXPECT_EQ(meta(zc::kRecordCount), 10);  // 7 walked paths + 3
  EXPECT_EQ(entry("Payload/Demo.app/Base.lproj/Main.strings")->crc, crc_of("\"a\" = \"b\";"));
  const ReceivedEntry* empty = entry("Payload/Demo.app/empty");
  EXPECT_EQ(empty->size, 0u);
  EXPECT_EQ(empty->crc, 0u);
}

// The link supplies the name and its target the contents: "Real.app" must appear in neither the
// staging name nor the entries.
TEST_F(ZipConduitTest, AnAppFolderGivenAsALinkSendsWhatItLinksTo) {
  std::string target = dir.file("build/Real.app");
  write_file(target + "/Info.plist", "<plist/>");
  write_file(target + "/Base.lproj/Main.strings", "x");
  fs::create_directory_symlink(target, dir.file("Demo.app"));
  install_ok(dir.file("Demo.app"));
  EXPECT_EQ(media(), "PublicStaging/Demo.app.ipa");
  EXPECT_EQ(names(), (std::vector<std::string>{"META-INF/", "META-INF/com.apple.ZipMetadata.plist", "Payload/",
                                               "Payload/Demo.app/", "Payload/Demo.app/Base.lproj/",
                                               "Payload/Demo.app/Base.lproj/Main.strings",
                                               "Payload/Demo.app/Info.plist"}));
  EXPECT_EQ(entry("Payload/Demo.app/Info.plist")->crc, crc_of("<plist/>"));
}

TEST_F(ZipConduitTest, EmptyFolderGivesFourEntries) {
  fs::create_directories(dir.file("Empty.app"));
  auto inst = open();
  ASSERT_TRUE(inst->install(dir.file("Empty.app")));
  inst->close();
  EXPECT_EQ(names(), (std::vector<std::string>{"META-INF/", "META-INF/com.apple.ZipMetadata.plist", "Payload/",
                                               "Payload/Empty.app/"}));
  // The app folder is the one walked path, so the count is 1 + 3 = 4.
  EXPECT_EQ(meta(zc::kRecordCount), 4);
}

// Stands outside the fixture so that the device can be destroyed before the service's record is
// inspected.
TEST(ZipConduitSourceTest, NotAnArchiveFailsBeforeAnythingIsSent) {
  test_util::TempDir dir;
  write_file(dir.file("junk.ipa"), "this is not a zip archive");
  InstallerSim sim;
  {
    PairDevice dev([&](Stream& s) { devsim::apps::serve_installer(s, sim); });
    auto inst = MUST(ZipConduitInstaller::open(Context(), &dev.device));
    auto r = inst->install(dir.file("junk.ipa"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("not a readable zip archive"), std::string::npos);
    // A missing path is not a folder, so it takes the archive route and fails there. Reusing the
    // installer works here because the first call failed before sending.
    EXPECT_FALSE(inst->install(dir.file("nothing.ipa")));
    inst->close();
  }  // the service has ended: whatever it received is recorded
  EXPECT_FALSE(sim.request);
}

// Runs several reply scripts through full installs, checking both the outcome and the exact
// progress calls made on the way.
TEST_F(ZipConduitTest, DeviceErrorsAndOddProgress) {
  // Wraps the given fields in the progress dictionary and frames the message; the completion
  // message carries its status at the top level instead, so it is built separately.
  auto status = [](std::initializer_list<std::pair<std::string_view, plist::Value>> prog) {
    return devsim::services::frame(dict({{zc::kProgressDict, dict(prog)}}));
  };
  struct Case {
    std::vector<Bytes> script;
    std::string error;  // "" = succeeds
    std::vector<std::uint64_t> percents;
  };
  // In the first case the percentage is a string and then missing altogether. Both count as 0
  // instead of failing, and completion adds 100, giving {0, 0, 100}. The remaining cases fail on
  // their first message, so no progress call is expected.
  const Case cases[] = {
      {{status({{zc::kPercentComplete, plist::make_string("40")}}), status({}),
        devsim::services::frame(dict({{zc::kStatus, plist::make_string("DataComplete")}}))},
       "",
       {0, 0, 100}},
      {{status({{zc::kError, plist::make_string("DeviceOSVersionTooLow")},
                {zc::kErrorDescription, plist::make_string("needs 17.0")}})},
       "needs a newer iOS version (DeviceOSVersionTooLow): needs 17.0",
       {}},
      {{status({{zc::kError, plist::make_string("APIInternalError")}})}, "refused the app (APIInternalError): ", {}},
      {{devsim::services::frame(dict({{"Other", plist::make_int(1)}}))}, "unexpected status message: {Other: 1}", {}},
      {{devsim::services::frame_raw(as_bytes("garbage"))}, "app installer: decode status", {}},
  };
  std::string ipa = dir.file("a.ipa");
  make_zip(ipa, {{"Payload/A.app/x", "1"}});
  for (const auto& c : cases) {
    {
      // The script has to be in place before open() starts the connection that will play it; the
      // lock is needed because the service shares this object.
      std::lock_guard lock(sim.mu);
      sim.script = c.script;
    }
    auto inst = open();
    std::vector<std::uint64_t> percents;
    auto r = inst->install(ipa, [&](std::uint64_t p, const std::string&) { percents.push_back(p); });
    inst->close();
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().text();
    } else {
      ASSERT_FALSE(r);
      // Looks for a part of the text, so context added around the cause does not break the case.
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
    }
    EXPECT_EQ(percents, c.percents);
  }
}

// Covers two ways out of the same wait for status: first the limit runs out, then another thread
// closes the installer.
TEST_F(ZipConduitTest, SilenceAfterTheStreamIsATimeoutAndCloseIsACancellation) {
  std::string ipa = dir.file("a.ipa");
  make_zip(ipa, {{"Payload/A.app/x", "1"}});
  sim.stall_after_stream = true;
  auto inst = open();
  inst->set_inactivity_timeout(std::chrono::milliseconds(200));
  auto r = inst->install(ipa);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kInstallTimedOut)) << r.error().text();
  // The message names 180 seconds although the limit here is 200 ms: its text does not follow
  // set_inactivity_timeout().
  EXPECT_NE(r.error().text().find("180 seconds"), std::string::npos);
  inst->close();

  // Keeps the normal 180-second limit, so the close after 200 ms comes first and the result cannot
  // be a time-out.
  auto second = open();
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    second->close();
  });
  auto c = second->install(ipa);
  // Must come before the assertions: a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable terminates the program.
  closer.join();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().is(kInstallCancelled)) << c.error().text();
}

TEST(ZipConduitStallTest, ADeviceThatStopsReadingEndsTheInstallAsATimeOut) {
  test_util::TempDir dir;
  std::string ipa = dir.file("big.ipa");
  // 16 MiB, stored, is meant to exceed what the connection can buffer. A small package could be
  // written in full although nobody reads, and the test would then exercise the status wait
  // instead of a blocked write.
  make_zip(ipa, {{"Payload/A.app/blob", std::string(16u << 20, 'x'), false}});
  // Declared outside the block so that it outlives the device handler that polls it.
  std::atomic<bool> end{false};
  {
    PairDevice dev([&](Stream&) {
      while (!end.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // reads nothing
    });
    auto inst = MUST(ZipConduitInstaller::open(Context(), &dev.device));
    inst->set_inactivity_timeout(std::chrono::milliseconds(300));
    auto start = Clock::now();
    auto r = inst->install(ipa);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(kInstallTimedOut)) << r.error().text();
    // A loose bound: the 300 ms apply to writes that make no progress, not to the install as a
    // whole, and slow machines need room.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    inst->close();
    // The handler loops until this is set, so it must happen before the block ends and the device
    // is destroyed.
    end.store(true);
  }
}

// A reader that gives `n` bytes of 'a' and then ends.
class CountReader final : public Reader {
 public:
  explicit CountReader(std::size_t n) : left_(n) {}
  // Signals the end as an error, not as a count of 0, and may fill less than the caller asked for:
  // with 6 bytes left and a buffer of 4 it returns 4, then 2, then the end.
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (left_ == 0) return fail(end_of_stream_error());
    std::size_t k = std::min(left_, buf.size());
    std::fill_n(buf.begin(), k, 'a');
    left_ -= k;
    return k;
  }

 private:
  std::size_t left_;
};

TEST(ZipConduitWireTest, EntriesCarryExactlyTheDeclaredSize) {
  struct Case {
    std::size_t have;
    std::uint32_t declared;
    bool ok;
  };
  // Covers an exact match, a source that ends early (4 of 5) and one that goes on (6 of 5). The
  // pair {1, 0} shows that even a declared size of 0 must be checked against the source, not
  // skipped.
  for (const auto& c : {Case{5, 5, true}, Case{4, 5, false}, Case{6, 5, false}, Case{0, 0, true}, Case{1, 0, false}}) {
    Bytes out;
    BytesWriter w(out);
    CountReader r(c.have);
    std::string data(c.have, 'a');
    // The CRC matches what the reader really gives, which leaves the size as the sole reason for a
    // failure.
    auto res = wire::write_file_entry(w, r, c.declared, crc_of(data), "f", {});
    EXPECT_EQ(res.has_value(), c.ok) << c.have << " of " << c.declared;
    if (c.ok) {
      // Fixed header of 30 bytes, the one-letter name, the 32-byte extra field, then the data: 30
      // + 1 + 32 + 5 = 68 for the first case.
      EXPECT_EQ(out.size(), 30 + 1 + 32 + c.declared);
    } else {
      EXPECT_TRUE(res.error().is(kEntryChanged));
    }
  }
  // The same size but other bytes: caught by the CRC check of the folder path.
  Bytes out;
  BytesWriter w(out);
  CountReader r(3);
  // The reader gives "aaa" while the CRC is that of "abc". The length fits, so without the last
  // argument this entry would pass.
  auto res = wire::write_file_entry(w, r, 3, crc_of("abc"), "f", {}, true);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().is(kEntryChanged));
}

TEST(ZipConduitWireTest, FolderEntryGoldenBytes) {
  Bytes out;
  BytesWriter w(out);
  ASSERT_TRUE(wire::write_folder_entry(w, "META-INF/"));
  const Bytes head = {0x50, 0x4B, 0x03, 0x04, 20, 0, 0, 0, 0, 0, 0xEF, 0xBD, 0xEC, 0x52, 0, 0, 0, 0,
                      0,    0,    0,    0,    0,  0, 0, 0, 9, 0, 32,   0};
  // A folder entry ends after header, name and extra field, 71 bytes here, with no data behind it.
  ASSERT_EQ(out.size(), 30u + 9 + 32);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 30), head);
  EXPECT_EQ(std::string(out.begin() + 30, out.begin() + 39), "META-INF/");
  // Takes begin and end from separate calls, which is valid because entry_extra() returns a view
  // of the same fixed bytes each time.
  EXPECT_EQ(Bytes(out.begin() + 39, out.end()), Bytes(wire::entry_extra().begin(), wire::entry_extra().end()));
  // The extra field is whole records: UT (13 bytes) and ux (11 bytes).
  ByteView x = wire::entry_extra();
  // Each record has a 2-byte tag and a 2-byte length before its payload. The first takes 4 + 13 =
  // 17 bytes, so the second starts at offset 17 and ends at 17 + 4 + 11 = 32, the full size of the
  // field.
  EXPECT_EQ(load_le(x.data(), 2), 0x5455u);
  EXPECT_EQ(load_le(x.data() + 2, 2), 13u);
  EXPECT_EQ(load_le(x.data() + 17, 2), 0x7875u);
  EXPECT_EQ(load_le(x.data() + 19, 2), 11u);
}

// Python's plistlib reads the metadata and the request as we mean them.
TEST(ZipConduitWireTest, PlistlibReadsMetadataAndRequest) {
  test_util::TempDir dir;
  // The total does not fit in 32 bits, so a narrowing anywhere in the encoding would show. The
  // count given is 5, and 7 is expected back.
  Bytes meta = MUST(wire::build_metadata(5, 123456789012ull));
  Bytes req = MUST(plist::encode_plist(wire::build_init_request("Demo.ipa"), plist::Encoding::kXml));
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // Python opens them.
  std::ofstream(dir.file("meta.plist"), std::ios::binary).write(reinterpret_cast<const char*>(meta.data()), meta.size());
  std::ofstream(dir.file("req.plist"), std::ios::binary).write(reinterpret_cast<const char*>(req.data()), req.size());
  // Sorted keys make the output independent of the order in the plists, so it can be compared as
  // one string. The argument order puts the metadata first.
  std::string cmd = "/usr/bin/python3 -c \"import plistlib,json,sys; print(json.dumps([plistlib.load(open(p,'rb')) "
                    "for p in sys.argv[1:]], sort_keys=True))\" " + dir.file("meta.plist") + " " + dir.file("req.plist");
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  std::string out;
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // Zero means that Python ran and parsed both files; a parse error makes it exit with another
  // status.
  ASSERT_EQ(::pclose(p), 0) << out;
  EXPECT_EQ(out,
            "[{\"RecordCount\": 7, \"StandardDirectoryPerms\": 16877, \"StandardFilePerms\": -32348, "
            "\"TotalUncompressedBytes\": 123456789012, \"Version\": 2}, {\"InstallOptionsDictionary\": "
            "{\"DisableDeltaTransfer\": 1, \"InstallDeltaTypeKey\": \"InstallDeltaTypeSparseIPAFiles\", "
            "\"IsUserInitiated\": 1, \"PackageType\": \"Customer\", \"PreferWifi\": 1}, "
            "\"InstallTransferredDirectory\": 1, \"MediaSubdir\": \"PublicStaging/Demo.ipa\", "
            "\"UserInitiatedTransfer\": 0}]\n");
}

TEST_F(ZipConduitTest, FilesOf4GiBAreRefusedBeforeAnythingIsSent) {
  std::string root = dir.file("Big.app");
  fs::create_directories(root);
  {
    // truncate() needs an existing file, so one byte is written and the stream closed first.
    std::ofstream(root + "/huge").put('x');
  }
  // 0x100000000 is 2^32, one more than the largest size a 32-bit field can hold, so this is the
  // smallest file that must be refused. Being sparse, it needs hardly any disk space.
  ASSERT_EQ(::truncate((root + "/huge").c_str(), 0x100000000LL), 0);  // sparse
  auto inst = open();
  auto r = inst->install(root);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kEntryTooLarge)) << r.error().text();
  inst->close();
}

// A null device has to come back as an error the caller can recognise, not be dereferenced.
TEST_F(ZipConduitTest, OpenNeedsADevice) {
  auto r = ZipConduitInstaller::open(Context(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kNoDevice));
}

}  // namespace
}  // namespace tobrin::device::services
