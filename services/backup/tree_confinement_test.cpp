// The unpack and extraction calls on records and trees this program did not
// write: links planted in the tree, stored files that are links, rows whose
// host names meet. A sentinel folder beside the tree must never change.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/confined_dir.h"
#include "base/file_util.h"
#include "i18n/catalogue.h"
#include "services/backup/backup_service.h"
#include "services/backup/record_prepare.h"
#include "services/backup/records.h"
#include "services/backup/testing/partial_record_fixture.h"
#include "services/content/unback_content.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/scoped_env.h"
#include "testing/test_util/sentinel_folder.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::backup {
namespace {

namespace fs = std::filesystem;

using testing::Row;

enum class Kind { kPlain, kEncrypted };

// The rows of the encrypted writer's record that these tests look at, for a
// plain record of the same shape.
const std::vector<Row> kPlainLikeTheWriter = {
    {"AppDomain-com.example.notes", "Documents/a.txt", "note one\n", ""},
    {"AppDomainGroup-group.com.example.shared", "Shared/db.sqlite", "group", ""},
    {"HomeDomain", "Library/SMS/sms.db", "system file", ""},
};

// Rows whose host names meet, as the encrypted writer's --colliding-names
// adds them, and where each must land.
const std::vector<Row> kCollidingRows = {
    {"AppDomain-com.example.names", "a:b.txt", "colon", ""},
    {"AppDomain-com.example.names", "a_b.txt", "underscore", ""},
    {"AppDomain-com.example.names", "trail.", "with a dot", ""},
    {"AppDomain-com.example.names", "trail", "without", ""},
    {"AppDomain-com.example.names", "d:x/f.txt", "in d:x", ""},
    {"AppDomain-com.example.names", "d_x/f.txt", "in d_x", ""},
    {"AppDomain-com.example.names", "k.", "a file k", ""},
    {"AppDomain-com.example.names", "k/inner.txt", "below a folder k", ""},
};
const std::map<std::string, std::string> kCollidingLanded = {
    {"a_b.txt", "colon"},      {"a_b_2.txt", "underscore"},    {"trail", "with a dot"},
    {"trail_2", "without"},    {"d_x/f.txt", "in d:x"},        {"d_x/f_2.txt", "in d_x"},
    {"k", "a file k"},         {"k_2/inner.txt", "below a folder k"},
};

// Every regular file below root (links not followed), relative path → bytes.
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && !it->is_symlink())
      out[it->path().lexically_relative(root).string()] = MUST(read_file(it->path()));
  return out;
}

std::vector<std::string> links_below(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_symlink()) out.push_back(it->path().lexically_relative(root).string());
  return out;
}

// A partial record (what the unpack of such a record leaves to the
// extraction) of either kind, its tree, and a sentinel folder beside both.
class HostileTree : public testing::PartialRecordTest {
 protected:
  void make(Kind kind) {
    if (kind == Kind::kPlain) make_plain(kPlainLikeTheWriter);
    else make_encrypted();
  }
  nlohmann::ordered_json available() {
    content::UnbackContent content(content::reader_content_sources(), [](const std::string&) -> Result<void> { return {}; });
    return content.GetUnbackAvailableTypes(tree_.string()).Data;
  }
  void plant(const std::string& at, const fs::path& target) {
    fs::create_directories((tree_ / at).parent_path());
    fs::create_symlink(target, tree_ / at);
  }
};

class HostileTreeOfKind : public HostileTree, public ::testing::WithParamInterface<Kind> {};

TEST_P(HostileTreeOfKind, ALinkPlantedInTheTreeTakesNoWriteOrSweepOutside) {
  struct Case {
    const char* at;
    bool absolute;         // else relative from the link's folder
    const char* relative;  // the target when relative
    const char* still;     // a file the extraction must still write elsewhere
    const char* bytes;
  };
  const Case cases[] = {
      {"Apps", true, "", "var/mobile/Library/SMS/sms.db", "system file"},
      {"Apps/com.example.notes", false, "../../sentinel", "Apps/group.com.example.shared/Shared/db.sqlite", nullptr},
      {"var", true, "", "Apps/com.example.notes/Documents/a.txt", "note one\n"},
      {"var/mobile/Library/SMS", false, "../../../../sentinel", "Apps/com.example.notes/Documents/a.txt", "note one\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    fs::remove_all(dir_.path() / "UDID1");
    make(GetParam());
    fs::create_directories(tree_);
    const fs::path target = c.absolute ? sentinel_->path() : fs::path(c.relative);
    plant(c.at, target);
    auto r = unpack_and_extract();
    EXPECT_EQ(r.Status, 0) << r.Error;
    EXPECT_TRUE(sentinel_->unchanged());
    // The link stays what it was; the rest of the tree is extracted.
    EXPECT_EQ(fs::read_symlink(tree_ / c.at), target);
    auto got = read_file_if_exists(tree_ / c.still);
    ASSERT_TRUE(got && got->has_value()) << c.still;
    if (c.bytes != nullptr) {
      EXPECT_EQ(as_chars(**got), c.bytes);
    }
  }
}

TEST_P(HostileTreeOfKind, RowsWhoseHostNamesMeetEachKeepAFile) {
  std::vector<Row> rows = kCollidingRows;
  rows.push_back({"HomeDomain", "Library/SMS/x:y.db", "colon db", ""});
  rows.push_back({"HomeDomain", "Library/SMS/x_y.db", "underscore db", ""});
  std::map<std::string, std::string> landed = kCollidingLanded;
  if (GetParam() == Kind::kPlain) {
    make_plain(rows);
  } else {
    make_encrypted({"--colliding-names"});
    // The writer's pairs whose first file is damaged or not stored.
    landed.insert({{"c_d.txt", "after a damaged one"}, {"e_f.txt", "after a missing one"}});
    ASSERT_EQ(files_below(dir_.path() / "UDID1/fx/expected/Apps/com.example.names"), landed);
  }
  const fs::path names = tree_ / "Apps/com.example.names";
  // A second run into the same tree replaces its own files, it does not add numbered ones.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    auto r = unpack_and_extract();
    ASSERT_EQ(r.Status, 0) << r.Error;
    EXPECT_EQ(files_below(names), landed);
    if (GetParam() == Kind::kPlain) {
      EXPECT_EQ(files_below(tree_ / "var/mobile/Library/SMS"),
                (std::map<std::string, std::string>{{"x_y.db", "colon db"}, {"x_y_2.db", "underscore db"}}));
    }
  }
  EXPECT_TRUE(sentinel_->unchanged());
}

INSTANTIATE_TEST_SUITE_P(Records, HostileTreeOfKind, ::testing::Values(Kind::kPlain, Kind::kEncrypted),
                         [](const auto& info) { return info.param == Kind::kPlain ? "Plain" : "Encrypted"; });

TEST_F(HostileTree, AStoredFileThatIsALinkOutOfTheRecordIsNotExtracted) {
  const std::string a = "AppDomain-com.example.a";
  const fs::path sentinel = dir_.path() / "UDID1" / "sentinel";
  make_plain({
      {"HomeDomain", "Library/SMS/sms.db", "", (sentinel / "secret.txt").string()},
      {a, "Documents/absolute.txt", "", (sentinel / "secret.txt").string()},
      {a, "Documents/relative.txt", "", "../../sentinel/secret.txt"},
      {a, "Documents/plain.txt", "plain", ""},
      {a, "Documents/inside.txt", "", "=" + a + "-Documents/plain.txt"},
  });
  auto r = unpack_and_extract();
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(available(), nlohmann::ordered_json::array());
  EXPECT_EQ(links_below(tree_), std::vector<std::string>{});
  // A link that stays in the record is followed where the kernel resolves beneath a folder.
  std::map<std::string, std::string> want = {{"Apps/com.example.a/Documents/plain.txt", "plain"}};
  if (confined_by_kernel()) want["Apps/com.example.a/Documents/inside.txt"] = "plain";
  EXPECT_EQ(files_below(tree_), want);
  EXPECT_TRUE(sentinel_->unchanged());
}

void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  MUST(write_file_atomic(p, bytes));
}

TEST_F(HostileTree, ATreeWhosePlaceIsALinkOutOfTheRecordsFolderIsNotUsed) {
  make_plain(kPlainLikeTheWriter);
  fs::create_symlink(sentinel_->path(), tree_);
  auto r = DecryptBackupRecord(*access_, service_, record_.string(), "");
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Error.find("leads outside its folder"), std::string::npos) << r.Error;
  EXPECT_TRUE(sentinel_->unchanged());
}

// A container's metadata list naming its owner, as the device writes it.
void container_metadata(const fs::path& container, const std::string& owner) {
  put(container / ".com.apple.mobile_container_manager.metadata.plist",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>MCMMetadataIdentifier</key><string>" + owner + "</string></dict></plist>\n");
}

TEST_F(HostileTree, AnUnpackedContainerGivesOnlyWhatLiesInsideIt) {
  make_plain({{"AppDomain-com.example.fallback", "x", "x", ""}});
  const fs::path c = tree_ / "var/mobile/Containers/Data/Application/A1";
  container_metadata(c, "com.example.app");
  put(c / "Documents/plain.txt", "plain");
  fs::create_symlink(sentinel_->path() / "secret.txt", c / "Documents/absolute.txt");
  fs::create_symlink("../../../../../../../../sentinel/secret.txt", c / "Documents/relative.txt");
  fs::create_symlink("plain.txt", c / "Documents/inside.txt");
  fs::create_symlink(sentinel_->path(), c / "Library");
  // Another container whose place under Apps is a link out: that one is left, not the rest.
  const fs::path other = tree_ / "var/mobile/Containers/Shared/AppGroup/G1";
  container_metadata(other, "group.example.planted");
  put(other / "Library/g.txt", "group");
  plant("Apps/group.example.planted", sentinel_->path());
  auto r = unpack_and_extract();
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(links_below(tree_ / "Apps"), std::vector<std::string>{"group.example.planted"});
  const std::string meta = ".com.apple.mobile_container_manager.metadata.plist";
  std::map<std::string, std::string> want = {{meta, MUST(read_file(c / meta))}, {"Documents/plain.txt", "plain"}};
  if (confined_by_kernel()) want["Documents/inside.txt"] = "plain";
  EXPECT_EQ(files_below(tree_ / "Apps/com.example.app"), want);
  EXPECT_TRUE(sentinel_->unchanged());
}

TEST_F(HostileTree, ContainersBehindALinkOutOfTheTreeAreNotTaken) {
  make_plain({{"AppDomain-com.example.fallback", "x", "from the record", ""}});
  const fs::path elsewhere = tree_.parent_path() / "elsewhere";
  container_metadata(elsewhere / "mobile/Containers/Data/Application/E1", "com.example.other");
  put(elsewhere / "mobile/Containers/Data/Application/E1/Documents/theirs.txt", "t");
  const auto before = test_util::folder_snapshot(elsewhere);
  fs::create_directories(tree_);
  plant("var", elsewhere);
  auto r = unpack_and_extract();
  ASSERT_EQ(r.Status, 0) << r.Error;
  // Without containers of its own the tree gets the record's app domains.
  EXPECT_EQ(files_below(tree_ / "Apps"),
            (std::map<std::string, std::string>{{"com.example.fallback/x", "from the record"}}));
  EXPECT_EQ(test_util::folder_snapshot(elsewhere), before);
  EXPECT_TRUE(sentinel_->unchanged());
}

TEST_F(HostileTree, DecryptedFilesHonourTheUmask) {
  make_encrypted();
  const mode_t old = ::umask(077);
  auto r = unpack_and_extract();
  ::umask(old);
  ASSERT_EQ(r.Status, 0) << r.Error;
  const auto files = files_below(tree_);
  ASSERT_TRUE(files.contains("Apps/com.example.notes/Documents/a.txt"));
  ASSERT_TRUE(files.contains("var/mobile/Library/SMS/sms.db"));
  for (const auto& [rel, bytes] : files) {
    (void)bytes;
    struct stat st {};
    ASSERT_EQ(::stat((tree_ / rel).c_str(), &st), 0) << rel;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << rel;
  }
}

}  // namespace
}  // namespace tobrin::services::backup
