// The set-up of the WhatsApp reader tests: the fixture tree written by
// Python (sqlite3, plistlib). Test code only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"
#include "unback/common/backup_db.h"
#include "unback/whatsapp/messages.h"

namespace tobrin::unback::whatsapp {

namespace fs = std::filesystem;
inline constexpr const char* kPeer = "4915550001@s.whatsapp.net";
inline constexpr const char* kGroup = "120363-77@g.us";
inline constexpr const char* kBulk = "4915550002@s.whatsapp.net";
inline constexpr const char* kOwner = "4915559999@s.whatsapp.net";

inline void make_tree(const fs::path& tree, const std::string& form = "binary") {
  const auto out = test_util::run_program(
      {"/usr/bin/python3", std::string(TOBRIN_WHATSAPP_ORACLE_DIR) + "/whatsapp_tree.py", tree.string(), form});
  ASSERT_EQ(out.exit_code, 0);
}

class WhatsAppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_util::TempDir();
    make_tree(dir_->path() / "tree");
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string tree() { return (dir_->path() / "tree").string(); }
  static std::string container() { return tree() + "/Apps/group.net.whatsapp.WhatsApp.shared"; }
  static WhatsAppMessagePage page(const std::string& jid, int limit, int offset) {
    auto p = read_whatsapp_messages(tree(), jid, limit, offset);
    EXPECT_TRUE(p);
    return p ? *p : WhatsAppMessagePage{};
  }
  static std::vector<std::int64_t> ids(const std::vector<WhatsAppMessage>& ms) {
    std::vector<std::int64_t> out;
    for (const auto& m : ms) out.push_back(m.ID);
    return out;
  }
  static const WhatsAppMessage& by_id(const WhatsAppMessagePage& p, std::int64_t id) {
    for (const auto& m : p.Messages)
      if (m.ID == id) return m;
    static const WhatsAppMessage none;
    ADD_FAILURE() << "no message " << id;
    return none;
  }
  static Result<sqlite::Database> common_open() {
    return common::open_backup_sqlite(container() + "/ChatStorage.sqlite");
  }
  test_util::TempDir own_;
  static inline test_util::TempDir* dir_ = nullptr;
};

}  // namespace tobrin::unback::whatsapp
