// The set-up of the WeChat reader tests: the fixture tree written by
// Python (sqlite3, hashlib, the zstd program), English and UTC, and Python
// sqlite3 as the independent reader of the same databases. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"
#include "unback/export/testing/english_utc_test.h"
#include "unback/wechat/paths.h"

namespace tobrin::unback::wechat {

inline constexpr const char* kOwnerA = "wxid_owner_a";
inline constexpr const char* kOwnerB = "wxid_owner_b";

inline std::string oracle(const std::string& script) { return std::string(TOBRIN_WECHAT_ORACLE_DIR) + "/" + script; }

inline void make_wechat_tree(const std::filesystem::path& tree) {
  const auto out = test_util::run_program({"/usr/bin/python3", oracle("wechat_tree.py"), tree.string()});
  ASSERT_EQ(out.exit_code, 0);
}

// Rows of a query as Python's sqlite3 gives them.
inline nlohmann::json python_rows(const std::string& db, const std::string& sql, std::vector<std::string> params = {}) {
  std::vector<std::string> argv{"/usr/bin/python3", oracle("query.py"), db, sql};
  argv.insert(argv.end(), params.begin(), params.end());
  const auto out = test_util::run_program(argv);
  EXPECT_EQ(out.exit_code, 0) << sql;
  return out.exit_code == 0 ? nlohmann::json::parse(out.out) : nlohmann::json::array();
}

// One fixture tree per test suite (the readers only read it); tests that
// write get a tree of their own through fresh_tree().
class WeChatTreeTest : public export_::EnglishUtcTest {
 protected:
  static void SetUpTestSuite() {
    shared_dir_ = new test_util::TempDir();
    make_wechat_tree(shared_dir_->path() / "tree");
  }
  static void TearDownTestSuite() {
    delete shared_dir_;
    shared_dir_ = nullptr;
  }
  static std::string tree() { return (shared_dir_->path() / "tree").string(); }
  static std::string account_a() { return md5_hex(kOwnerA); }
  static std::string account_b() { return md5_hex(kOwnerB); }
  static std::string dir_a() { return join(wechat_documents_dir(tree()), account_a()); }
  static std::string dir_b() { return join(wechat_documents_dir(tree()), account_b()); }
  static std::string join(const std::string& a, const std::string& b) { return a + "/" + b; }
  // The account's folder as the readers reach it, beneath the tree.
  static ConfinedDir files_of(const std::string& tree, const std::string& account) {
    auto folder = open_wechat_account_folder(tree, account);
    EXPECT_TRUE(folder) << tree << " " << account;
    return folder ? std::move(*folder) : MUST(ConfinedDir::open(tree));
  }
  static ConfinedDir files_a() { return files_of(tree(), account_a()); }

  std::string fresh_tree() {
    make_wechat_tree(own_dir_.path() / "tree");
    return (own_dir_.path() / "tree").string();
  }

  test_util::TempDir own_dir_;

 private:
  static inline test_util::TempDir* shared_dir_ = nullptr;
};

}  // namespace tobrin::unback::wechat
