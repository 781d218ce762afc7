#include "device/pair_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "plist/plist.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device {
namespace {

namespace fs = std::filesystem;
using test_util::TempDir;

PairRecord sample(std::string udid) {
  PairRecord r;
  r.udid = std::move(udid);
  r.host_id = "HOST-1";
  r.system_buid = "BUID-1";
  r.host_certificate = Bytes{'h', 'c'};
  r.host_private_key = Bytes{'h', 'k'};
  r.root_certificate = Bytes{'r', 'c'};
  r.root_private_key = Bytes{'r', 'k'};
  r.device_certificate = Bytes{'d', 'c'};
  return r;
}

void write_text(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PairRecordDir, SaveThenLoadKeepsFieldsAndCompanion) {
  TempDir tmp;
  auto store = MUST(PairRecordDir::open(tmp.file("lockdown")));
  PairRecord r = sample("0000-AAAA");
  r.escrow_bag = Bytes{1, 2};
  r.wifi_mac_address = "aa:bb";
  r.companion = Bytes{9, 9, 9};
  ASSERT_TRUE(store->save(r));
  PairRecord back = MUST(store->load("0000-AAAA"));
  EXPECT_EQ(back.udid, "0000-AAAA");
  EXPECT_EQ(back.host_id, "HOST-1");
  EXPECT_EQ(back.system_buid, "BUID-1");
  EXPECT_EQ(back.device_certificate, r.device_certificate);
  EXPECT_EQ(back.host_private_key, r.host_private_key);
  EXPECT_EQ(back.escrow_bag, r.escrow_bag);
  EXPECT_EQ(back.wifi_mac_address, "aa:bb");
  EXPECT_EQ(back.companion, r.companion);
  // Only the two files; no temporary file is left.
  EXPECT_EQ(files_in(store->dir()), (std::vector<std::string>{"0000-AAAA.plist", "0000-AAAA_companion.bytes"}));
}

TEST(PairRecordDir, FileIsBinaryWithoutEmptyOptionalKeysOrUdid) {
  TempDir tmp;
  auto store = MUST(PairRecordDir::open(tmp.path()));
  ::mode_t old = ::umask(0);
  ASSERT_TRUE(store->save(sample("UDID1")));
  ::umask(old);
  std::string path = store->record_file_path("UDID1");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(bytes.starts_with("bplist00"));
  auto d = MUST(plist::decode_plist_map(as_bytes(bytes)));
  EXPECT_EQ(d.find("EscrowBag"), nullptr);
  EXPECT_EQ(d.find("WiFiMACAddress"), nullptr);
  EXPECT_NE(d.find("HostID"), nullptr);
  EXPECT_EQ(bytes.find("UDID1"), std::string::npos);
  EXPECT_FALSE(fs::exists(store->companion_file_path("UDID1")));
}

TEST(PairRecordDir, LoadsXmlRecordsAndReportsMissingOnes) {
  TempDir tmp;
  auto store = MUST(PairRecordDir::open(tmp.path()));
  write_text(store->record_file_path("X1"),
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>HostID</key><string>H</string><key>DeviceCertificate</key><data>AAE=</data></dict></plist>");
  PairRecord r = MUST(store->load("X1"));
  EXPECT_EQ(r.host_id, "H");
  EXPECT_EQ(r.device_certificate, (Bytes{0, 1}));
  EXPECT_TRUE(r.companion.empty());

  auto missing = store->load("X2");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(kErrPairRecordNotFound));

  write_text(store->record_file_path("X3"), "not a plist at all");
  auto bad = store->load("X3");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().is(kErrPairRecordNotFound));
  EXPECT_NE(bad.error().text().find("pair records: parse record"), std::string::npos);
}

TEST(PairRecordDir, DeleteRemovesBothFilesAndToleratesMissing) {
  TempDir tmp;
  auto store = MUST(PairRecordDir::open(tmp.path()));
  PairRecord r = sample("D1");
  r.companion = Bytes{1};
  ASSERT_TRUE(store->save(r));
  ASSERT_TRUE(store->remove("D1"));
  EXPECT_TRUE(files_in(tmp.path()).empty());
  EXPECT_TRUE(store->remove("D1"));
  EXPECT_TRUE(store->remove("NEVER"));
}

TEST(PairRecordDir, ListSkipsWhatIsNotARecord) {
  TempDir tmp;
  auto store = MUST(PairRecordDir::open(tmp.path()));
  for (const char* name : {"B.plist", "A.plist", "C.PLIST", "notes.txt", "SystemConfiguration.plist", "A_companion.bytes"})
    write_text(tmp.file(name), "x");
  fs::create_directories(tmp.file("Dir.plist"));
  EXPECT_EQ(MUST(store->list()), (std::vector<std::string>{"A", "B"}));

  PairRecordDir* gone = store.get();
  fs::remove_all(tmp.path());
  EXPECT_TRUE(MUST(gone->list()).empty());
}

TEST(PairRecordDir, RefusesUnsafeOrEmptyIdentifiers) {
  TempDir tmp;
  auto store = MUST(PairRecordDir::open(tmp.file("inner")));
  for (const char* udid : {"", "../evil", "a/b", "x.y", "sp ace"}) {
    EXPECT_FALSE(store->save(sample(udid))) << udid;
    EXPECT_FALSE(store->load(udid)) << udid;
    EXPECT_FALSE(store->remove(udid)) << udid;
  }
  EXPECT_TRUE(files_in(tmp.file("inner")).empty());
  EXPECT_EQ(files_in(tmp.path()), std::vector<std::string>{"inner"});
}

TEST(PairRecordDir, DefaultFolderAndCreation) {
  MapEnvironment env;
  EXPECT_FALSE(default_pair_record_dir(env));
  env.set("HOME", "/home/someone");
  EXPECT_EQ(MUST(default_pair_record_dir(env)), "/home/someone/tobrin/lockdown");
  env.set("TOBRIN_PAIR_RECORD_DIR", "relative/as-is");
  EXPECT_EQ(MUST(default_pair_record_dir(env)), "relative/as-is");

  TempDir tmp;
  MapEnvironment home;
  home.set("HOME", tmp.path());
  auto store = MUST(PairRecordDir::open("", home));
  EXPECT_EQ(store->dir(), tmp.file("tobrin/lockdown"));
  struct stat st{};
  ASSERT_EQ(::stat(store->dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace tobrin::device
