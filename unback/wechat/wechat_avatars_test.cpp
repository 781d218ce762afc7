#include "unback/wechat/avatar_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "base/base64.h"
#include "base/strings.h"
#include "http/testing/https_test_support.h"
#include "testing/test_util/sentinel_folder.h"
#include "testing/test_util/temp_dir.h"
#include "unback/common/media_sniff.h"
#include "unback/wechat/media_locator.h"
#include "unback/wechat/testing/wechat_test_env.h"
#include "unback/wechat/wechat_service.h"

namespace tobrin::unback::wechat {
namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(56, 'p');

class WeChatLocatorTest : public WeChatTreeTest {};

TEST_F(WeChatLocatorTest, AvatarFoldersAndTheLazyIndex) {
  WeChatMediaLocator loc(dir_a(), account_a());
  const std::filesystem::path container = wechat_account_root_path(tree());
  const std::filesystem::path share = "share";
  EXPECT_EQ(loc.list_avatar_dirs(),
            (std::vector<std::string>{(share / account_a() / "session/headImg").string(),
                                      (share / account_b() / "session/headImg").string(),
                                      (share / std::string(32, 'c') / "session/headImg").string()}));
  // The own folder answers without the index.
  EXPECT_TRUE(loc.avatar_data_url_for_user("wxid_bob").starts_with("data:image/png;base64,"));
  EXPECT_FALSE(loc.index_built_ForTesting());
  // Two other folders hold Erin's: the one sorting first wins (B's PNG over c's JPEG).
  EXPECT_TRUE(loc.avatar_data_url_for_user("wxid_erin").starts_with("data:image/png;base64,"));
  EXPECT_TRUE(loc.index_built_ForTesting());
  // A folder of the requested name in the own folder is passed over for the index.
  EXPECT_EQ(loc.resolve_avatar_file(md5_hex("wxid_folder") + ".pic"),
            (share / account_b() / "session/headImg" / (md5_hex("wxid_folder") + ".pic")).string());
  // ".PIC" is indexed as stored: the lower-case name does not find it.
  EXPECT_EQ(loc.resolve_avatar_file(md5_hex("wxid_upper") + ".pic"), "");
  EXPECT_NE(loc.resolve_avatar_file(md5_hex("wxid_upper") + ".PIC"), "");
  // A .pic that is no image gives nothing though it exists.
  EXPECT_NE(loc.resolve_avatar_file(md5_hex("wxid_text") + ".pic"), "");
  EXPECT_EQ(loc.avatar_data_url_for_user("wxid_text"), "");
  const auto bytes = loc.avatar_bytes_for_user("wxid_carol");
  EXPECT_EQ(bytes.ext, ".jpg");
  EXPECT_EQ(bytes.bytes.size(),
            std::filesystem::file_size(container / loc.resolve_avatar_file(md5_hex("wxid_carol") + ".pic")));
  EXPECT_TRUE(loc.avatar_bytes_for_user("").bytes.empty());
  EXPECT_EQ(loc.avatar_bytes_for_user("").ext, "");
  EXPECT_EQ(loc.avatar_data_url_for_user(""), "");
}

TEST_F(WeChatLocatorTest, OwnersAndMediaFiles) {
  EXPECT_TRUE(is_account_owner(dir_a(), kOwnerA));
  EXPECT_FALSE(is_account_owner(dir_a(), ""));
  EXPECT_FALSE(is_account_owner(wechat_documents_dir(tree()) + "/" + ascii_upper(account_a()), kOwnerA));
  EXPECT_TRUE(account_avatar_data_url(dir_a(), account_a()).starts_with("data:image/jpeg;base64,"));
  const auto pic = "Img/" + md5_hex("wxid_bob") + "/5.pic";
  const auto files = files_a();
  EXPECT_TRUE(media_file_data_url(files, pic).starts_with("data:image/png;base64,"));
  for (const std::string& bad : std::vector<std::string>{"../" + account_b() + "/x", ".", "/etc/passwd", "Img/../../x", "Img\\..\\..\\x", ""})
    EXPECT_EQ(media_file_data_url(files, bad), "") << bad;
  EXPECT_EQ(media_file_data_url(files, "Img/" + md5_hex("wxid_bob") + "/13.pic"), "");  // not an image
  const struct {
    const char* type;
    const char* ext;
  } exts[] = {{"image/jpeg", ".jpg"}, {"image/png", ".png"}, {"image/gif", ".gif"},
              {"image/webp", ".webp"}, {"image/bmp", ".bmp"}, {"image/x-icon", ".img"}};
  for (const auto& e : exts) EXPECT_EQ(common::image_extension_for_type(e.type), e.ext);
}

// Downloads from a local TLS server: "localhost" stands for the image hosts.
class WeChatDownloadTest : public WeChatTreeTest {
 protected:
  void SetUp() override {
    WeChatTreeTest::SetUp();
    auto& s = server_.server();
    s.Get("/ok.png", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content(kPng, "application/octet-stream");
    });
    s.Get("/text", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "image/png"); });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPng + std::string(5u << 20, 'x'), "image/png");
    });
    s.Get("/away", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("https://127.0.0.1:" + std::to_string(server_.port()) + "/ok.png");
    });
    s.Get("/near", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("https://localhost:" + std::to_string(server_.port()) + "/ok.png");
    });
    s.Get("/plain", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://localhost:" + std::to_string(server_.port()) + "/ok.png");
    });
    server_.start();
    http::ClientOptions o;
    o.ca_file = pki_.ca_file.string();
    o.proxy_from_environment = false;
    downloader_ = std::make_unique<AvatarDownloader>(std::vector<std::string>{"localhost"}, o);
    tree_ = fresh_tree();
    dir_ = wechat_documents_dir(tree_) + "/" + account_a();
  }
  std::string url(const std::string& path, const std::string& host = "localhost") {
    return "https://" + host + ":" + std::to_string(server_.port()) + path;
  }
  // A contact whose image blob holds `head`.
  void add_contact(const std::string& user, const std::string& head) {
    const auto out = test_util::run_program(
        {"/usr/bin/python3", "-c",
         "import sqlite3,sys;u=sys.argv[3].encode();c=sqlite3.connect(sys.argv[1]);"
         "c.execute('INSERT INTO Friend (userName, type, dbContactHeadImage) VALUES (?, 1, ?)',"
         "(sys.argv[2], bytes([0x12, len(u)]) + u));c.commit()",
         wechat_contact_db_path(dir_), user, head});
    ASSERT_EQ(out.exit_code, 0);
  }
  std::filesystem::path cached(const std::string& name, const std::string& account) {
    return std::filesystem::path(wechat_account_root_path(tree_)) / "share" / account / "session/headImg" / name;
  }

  test_util::TempDir pki_dir_;
  http::testing::TestPki pki_{pki_dir_.path()};
  http::testing::HttpsServer server_{pki_.server_cert.c_str(), pki_.server_key.c_str()};
  std::atomic<int> hits_{0};
  std::unique_ptr<AvatarDownloader> downloader_;
  std::string tree_, dir_;
};

TEST_F(WeChatDownloadTest, RefusedDownloadsGiveNothingAndWriteNothing) {
  const struct {
    const char* user;
    std::string head;
  } cases[] = {
      {"u_http", "http://localhost:" + std::to_string(server_.port()) + "/ok.png"},
      {"u_foreign", url("/ok.png", "127.0.0.1")},
      {"u_evil", url("/ok.png", "evil-localhost")},
      {"u_away", url("/away")},
      {"u_plain", url("/plain")},
      {"u_missing", url("/missing")},
      {"u_big", url("/big")},
      {"u_text", url("/text")},
  };
  for (const auto& c : cases) {
    add_contact(c.user, c.head);
    const auto r = wechat_user_avatar(tree_, account_a(), c.user, *downloader_);
    ASSERT_TRUE(r) << c.user;
    EXPECT_EQ(*r, "") << c.user;
    EXPECT_FALSE(std::filesystem::exists(cached(md5_hex(c.user) + ".pic", account_a()))) << c.user;
  }
  EXPECT_EQ(hits_, 0);  // the redirect away was never followed
}

TEST_F(WeChatDownloadTest, AGoodDownloadIsCachedAndFoundNextTime) {
  add_contact("u_good", url("/near"));
  const auto first = wechat_user_avatar(tree_, account_a(), "u_good", *downloader_);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, "data:image/png;base64," + base64_encode(as_bytes(kPng)));
  const auto file = cached(md5_hex("u_good") + ".pic", account_a());
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::filesystem::file_size(file), kPng.size());
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_write,
            std::filesystem::perms::none);
  const auto again = wechat_user_avatar(tree_, account_a(), "u_good", *downloader_);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(hits_, 1);
  EXPECT_FALSE(wechat_user_avatar(tree_, "nope", "u_good", *downloader_));
}

TEST_F(WeChatDownloadTest, TheOwnersAvatarComesFromTheAccountFilesOrAnotherContactList) {
  // Account B has no avatar file; its owner is a contact of account A.
  add_contact(kOwnerB, url("/ok.png"));
  const auto r = wechat_account_avatar(tree_, account_b(), *downloader_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->starts_with("data:image/png;base64,"));
  EXPECT_TRUE(std::filesystem::exists(cached(account_b() + ".pic", account_b())));
  // The owner's user name through the user avatar method takes the owner's path.
  const auto same = wechat_user_avatar(tree_, account_b(), kOwnerB, *downloader_);
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(*same, *r);
  EXPECT_EQ(hits_, 1);

  const auto kv = std::filesystem::path(wechat_documents_dir(tree_)) / "MMappedKV";
  std::filesystem::create_directories(kv);
  std::ofstream(kv / "mmsetting.archive.wxid_owner_b", std::ios::binary)
      << "\x01\x02http://wx.qlogo.cn/mmhead/big/0\x03\x05https://wx.qlogo.cn/mmhead/small/132\x07";
  std::ofstream(kv / "mmsetting.archive.wxid_owner_b.crc") << "https://wx.qlogo.cn/crc/132";
  std::ofstream(kv / "mmsetting.archive.someone_else") << "https://wx.qlogo.cn/other/132";
  EXPECT_EQ(scan_account_avatar_urls(tree_, account_b()), "https://wx.qlogo.cn/mmhead/small/132");
  EXPECT_EQ(find_wechat_account_head_img_url(tree_, account_b()), "https://wx.qlogo.cn/mmhead/small/132");
  EXPECT_EQ(scan_account_avatar_urls(tree_, md5_hex("nobody")), "");
}

// The owner's avatar folder and the account files planted as links to a
// folder beside the tree: the downloaded avatar is still answered, but it is
// cached nowhere outside, and no URL is taken from a file outside.
TEST_F(WeChatDownloadTest, TheCacheAndTheAccountFilesStayInsideTheTree) {
  test_util::SentinelFolder sentinel(own_dir_.path() / "sentinel");
  const std::filesystem::path container = wechat_account_root_path(tree_);
  const std::filesystem::path session = container / "share" / account_b() / "session";
  std::filesystem::create_directories(sentinel / "session" / "headImg");
  sentinel.put("MMappedKV/mmsetting.archive." + std::string(kOwnerB), "https://wx.qlogo.cn/mmhead/outside/132");
  test_util::plant_link(sentinel / "session", session);
  test_util::plant_link(sentinel / "MMappedKV", std::filesystem::path(wechat_documents_dir(tree_)) / "MMappedKV");
  const auto before = sentinel.snapshot();
  EXPECT_EQ(scan_account_avatar_urls(tree_, account_b()), "");
  add_contact(kOwnerB, url("/ok.png"));
  const auto r = wechat_account_avatar(tree_, account_b(), *downloader_);
  EXPECT_EQ(r, "data:image/png;base64," + base64_encode(as_bytes(kPng)));
  EXPECT_EQ(sentinel.snapshot(), before);
}

TEST(WeChatAvatarHosts, SuffixTest) {
  AvatarDownloader d({"qlogo.cn", "qpic.cn"});
  for (const char* h : {"qlogo.cn", "wx.qlogo.cn", "thirdwx.qlogo.cn", "mmbiz.qpic.cn"}) EXPECT_TRUE(d.host_allowed(h)) << h;
  for (const char* h : {"evil-qlogo.cn", "qlogo.cn.evil.com", "xqpic.cn", "cn", ""}) EXPECT_FALSE(d.host_allowed(h)) << h;
  const auto u = parse_url("HTTPS://user@WX.QLogo.CN:8443/a?b#c");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "wx.qlogo.cn");
  EXPECT_FALSE(parse_url("no scheme"));
  EXPECT_FALSE(parse_url("https:///path"));
}

}  // namespace
}  // namespace tobrin::unback::wechat
