// Hostile device input: a valid conversation from the device's side with
// random bytes changed, cut or inserted. The loop must end with a value or
// an error, never crash, never write outside its host folder.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "device/backup/backup_words.h"
#include "device/backup/device_link.h"
#include "device/backup/testing/link_test_util.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device::backup {
namespace {

using namespace testing;
namespace fs = std::filesystem;
namespace w = words;
using plist::Dictionary;
using plist::Value;

Bytes record(std::string_view s) {
  Bytes b;
  append_be<std::uint32_t>(b, static_cast<std::uint32_t>(s.size()));
  append(b, s);
  return b;
}

Bytes conversation() {
  Bytes out;
  append(out, device_frame(list({str(w::kUploadFiles), Value(Dictionary{}), plist::make_real(50)})));
  append(out, record("HomeDomain-a"));
  append(out, record("U/ab/a"));
  append(out, Bytes{0, 0, 0, 4, 12, 'a', 'b', 'c'});
  append(out, Bytes{0, 0, 0, 3, 6, 'e', 'r'});
  append(out, record("HomeDomain-b"));
  append(out, record("U/cd/b"));
  append(out, Bytes{0, 0, 0, 2, 12, 'z', 0, 0, 0, 1, 0});
  append(out, Bytes{0, 0, 0, 0});
  append(out, device_frame(list({str(w::kCreateDirectory), str("U/x/y")})));
  Dictionary moves;
  moves.add("U/cd/b", str("U/x/b"));
  append(out, device_frame(list({str(w::kMoveItems), Value(moves), Value(Dictionary{}), plist::make_real(70)})));
  append(out, device_frame(list({str(w::kCopyItem), str("U/ab/a"), str("U/x/a2")})));
  append(out, device_frame(list({str(w::kContentsOfDirectory), str("U")})));
  append(out, device_frame(list({str(w::kDownloadFiles), list({str("U/ab/a"), str("U/none")})})));
  append(out, device_frame(list({str(w::kRemoveItems), list({str("U/x")})})));
  Dictionary fin;
  fin.add(std::string(w::kErrorCode), plist::make_int(0));
  append(out, device_frame(list({str(w::kProcessMessage), Value(fin)})));
  return out;
}

TEST(DeviceLinkMutation, HostileConversations) {
  const Bytes base = conversation();
  test_util::TempDir box;
  fs::path root = fs::path(box.path()) / "root";
  std::mt19937_64 rng(1234);
  int successes = 0;
  for (int round = 0; round < 1000; ++round) {
    Bytes input = base;
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !input.empty(); ++e) {
      std::size_t at = rng() % input.size();
      switch (rng() % 5) {
        case 0: input[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
        case 1: input[at] = 0xff; break;
        case 2: input[at] = 0; break;
        case 3: input.resize(at); break;
        default: input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
      }
    }
    auto [a, b] = MUST(net::socket_pair());
    DeviceLinkConn link(std::move(a), root, "U");
    net::FdStream& device = *b;
    std::thread writer([&] {
      (void)device.write(input);  // the host may hang up first
      device.shutdown_write();
    });
    std::thread drain([&] {
      std::uint8_t buf[4096];
      while (device.read(buf)) {
      }
    });
    auto r = link.run_loop([](double p) { EXPECT_TRUE(p > 0 && p <= 100); });
    successes += r.has_value();
    link.close_conn();
    writer.join();
    drain.join();
  }
  EXPECT_GT(successes, 0);
  // Nothing left the host folder.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(box.path())) names.push_back(e.path().filename().string());
  EXPECT_TRUE(names.empty() || names == std::vector<std::string>{"root"});
}

}  // namespace
}  // namespace tobrin::device::backup
