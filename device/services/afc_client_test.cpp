// The AFC client against the simulated AFC service over a socket pair.
#include "device/services/afc_client.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "testing/devsim/services/afc_sim_fixture.h"

namespace tobrin::device::services {
namespace {

using devsim::services::AfcSimConnection;
using devsim::services::AfcTree;
using devsim::services::FaultMode;
using devsim::services::Faults;
namespace st = afc::status;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

class AfcClientTest : public ::testing::Test {
 protected:
  AfcTree tree;
  Faults faults;
  Context ctx;
  std::unique_ptr<AfcSimConnection> conn = std::make_unique<AfcSimConnection>(tree, faults);
  AfcClient& c() { return *conn->client; }
};

TEST_F(AfcClientTest, CoreOperationsRoundTrip) {
  ASSERT_TRUE(c().mkdir(ctx, "/Docs/sub"));
  EXPECT_EQ(c().packets_sent(), 1u);
  ASSERT_TRUE(c().write_all(ctx, "/Docs/a.txt", bytes_of("hello")));
  auto info = c().stat(ctx, "/Docs/a.txt");
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->name, "a.txt");
  EXPECT_EQ(info->type, "S_IFREG");
  EXPECT_EQ(info->size, 5);
  EXPECT_EQ(info->nlink, 1);
  EXPECT_GT(info->mtime_ns, 1600000000000000000);

  auto names = c().list(ctx, "/Docs");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"a.txt", "sub"}));

  ASSERT_TRUE(c().rename(ctx, "/Docs/a.txt", "/Docs/b.txt"));
  ASSERT_TRUE(c().make_link(ctx, afc::LinkType::kSymbolic, "b.txt", "/Docs/l"));
  ASSERT_TRUE(c().make_link(ctx, afc::LinkType::kHard, "/Docs/b.txt", "/Docs/h"));
  auto link = c().stat(ctx, "/Docs/l");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->is_link());
  EXPECT_EQ(link->link_target, "b.txt");
  EXPECT_EQ(*c().read_all(ctx, "/Docs/l"), bytes_of("hello"));
  EXPECT_EQ(*c().read_all(ctx, "/Docs/h"), bytes_of("hello"));

  ASSERT_TRUE(c().set_file_time(ctx, "/Docs/b.txt", 1234567890123456789ull));
  EXPECT_EQ(c().stat(ctx, "/Docs/b.txt")->mtime_ns, 1234567890123456789);

  auto f = c().open(ctx, "/Docs/b.txt", afc::OpenMode::kReadWrite);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->truncate(ctx, 2));
  ASSERT_TRUE(f->close(ctx));
  EXPECT_EQ(*tree.file_data("/Docs/b.txt"), bytes_of("he"));

  ASSERT_TRUE(c().remove(ctx, "/Docs/l"));
  EXPECT_FALSE(tree.exists("/Docs/l"));
  ASSERT_TRUE(c().remove_all(ctx, "/Docs"));
  EXPECT_FALSE(tree.exists("/Docs"));

  auto dev = c().device_info(ctx);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->model, tree.model);
  EXPECT_EQ(dev->total_bytes, tree.total_bytes);
  EXPECT_EQ(dev->block_size, 4096u);
  EXPECT_LE(dev->free_bytes, dev->total_bytes);
}

TEST_F(AfcClientTest, DeviceStatusCodesBecomeAfcErrors) {
  tree.add_file("/f", bytes_of("x"));
  tree.add_file("/full/one", {});
  tree.add_dir("/secret");
  tree.deny("/secret");
  struct Case {
    const char* name;
    std::function<Result<void>()> op;
    std::uint64_t code;
    const char* text;
  };
  auto as_void = [](auto r) -> Result<void> {
    if (!r) return fail(std::move(r).error());
    return {};
  };
  std::vector<Case> cases = {
      {"list missing", [&] { return as_void(c().list(ctx, "/nope")); }, st::kObjectNotFound,
       "afc: object not found"},
      {"stat denied", [&] { return as_void(c().stat(ctx, "/secret")); }, st::kPermissionDenied,
       "afc: permission denied"},
      {"open a folder", [&] { return as_void(c().open(ctx, "/full", afc::OpenMode::kReadOnly)); },
       st::kObjectIsDir, "afc: object is a directory"},
      {"open with a bad mode", [&] { return as_void(c().open(ctx, "/f", 99)); }, st::kInvalidArgument,
       "afc: invalid argument"},
      {"remove a full folder", [&] { return c().remove(ctx, "/full"); }, st::kDirNotEmpty,
       "afc: directory not empty"},
      {"mkdir over a file", [&] { return c().mkdir(ctx, "/f"); }, st::kObjectExists, "afc: object exists"},
      {"rename missing", [&] { return c().rename(ctx, "/nope", "/x"); }, st::kObjectNotFound,
       "afc: object not found"},
      {"unknown operation", [&] { return as_void(c().round_trip(ctx, 99, {})); },
       st::kUnknownPacketType, "afc: unknown packet type"},
      {"remove everything under a missing path", [&] { return c().remove_all(ctx, "/nope"); },
       st::kObjectNotFound, "afc: object not found"},
      {"link onto an existing name", [&] { return c().make_link(ctx, afc::LinkType::kSymbolic, "x", "/f"); },
       st::kObjectExists, "afc: object exists"},
      {"set the time of a missing path", [&] { return c().set_file_time(ctx, "/nope", 1); },
       st::kObjectNotFound, "afc: object not found"},
      {"truncate a read-only handle",
       [&]() -> Result<void> {
         auto f = c().open(ctx, "/f", afc::OpenMode::kReadOnly);
         if (!f) return fail(std::move(f).error());
         auto r = f->truncate(ctx, 0);
         (void)f->close(ctx);  // the refusal under test is the truncate's
         return r;
       },
       st::kPermissionDenied, "afc: permission denied"},
      {"write a read-only handle",
       [&]() -> Result<void> {
         auto f = c().open(ctx, "/f", afc::OpenMode::kReadOnly);
         if (!f) return fail(std::move(f).error());
         auto r = f->write(ctx, as_bytes("x"));
         (void)f->close(ctx);  // the refusal under test is the write's
         return r;
       },
       st::kPermissionDenied, "afc: permission denied"},
      {"close an unknown handle", [&] { return AfcFile(&c(), 12345).close(ctx); }, st::kInvalidArgument,
       "afc: invalid argument"},
  };
  for (const auto& cs : cases) {
    auto r = cs.op();
    ASSERT_FALSE(r) << cs.name;
    ASSERT_NE(afc::find_status(r.error()), nullptr) << cs.name << ": " << r.error().text();
    EXPECT_EQ(afc::find_status(r.error())->code, cs.code) << cs.name;
    EXPECT_EQ(r.error().text(), cs.text) << cs.name;
  }
  // Status replies leave the client in step.
  EXPECT_FALSE(c().broken());
  EXPECT_TRUE(c().stat(ctx, "/f"));
}

TEST_F(AfcClientTest, LockContentionBetweenConnections) {
  tree.add_file("/lock_sync", {});
  AfcSimConnection other(tree, faults);
  auto mine = c().open(ctx, "/lock_sync", afc::OpenMode::kReadWrite);
  auto theirs = other.client->open(ctx, "/lock_sync", afc::OpenMode::kReadWrite);
  ASSERT_TRUE(mine && theirs);
  constexpr std::uint64_t kTake = afc::lock::kExclusive | afc::lock::kNoWait;  // 6
  static_assert(kTake == 6);
  ASSERT_TRUE(mine->lock(ctx, kTake));
  auto busy = theirs->lock(ctx, kTake);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(afc::has_status(busy.error(), st::kOpWouldBlock));
  ASSERT_TRUE(mine->lock(ctx, afc::lock::kNoWait | afc::lock::kUnlock));  // 12
  EXPECT_TRUE(theirs->lock(ctx, kTake));
  // Closing the holder's connection frees its locks too.
  EXPECT_TRUE(theirs->close(ctx));
  EXPECT_TRUE(mine->lock(ctx, kTake));
  EXPECT_TRUE(mine->close(ctx));
}

TEST_F(AfcClientTest, LockFileOpensLocksAndCloses) {
  tree.add_file("/l", {});
  EXPECT_TRUE(c().lock_file(ctx, "/l", 6));
  std::uint64_t before = c().packets_sent();
  auto r = c().lock_file(ctx, "/missing", 6);
  ASSERT_FALSE(r);
  EXPECT_TRUE(afc::has_status(r.error(), st::kObjectNotFound));
  EXPECT_EQ(c().packets_sent(), before + 1);  // the open only, no lock request
}

TEST_F(AfcClientTest, HandlesKeepTheirOwnPositions) {
  tree.add_file("/p", bytes_of("0123456789"));
  auto a = c().open(ctx, "/p", afc::OpenMode::kReadOnly);
  auto b = c().open(ctx, "/p", afc::OpenMode::kReadOnly);
  ASSERT_TRUE(a && b);
  std::uint8_t buf[4];
  ASSERT_EQ(*a->read(ctx, buf), 4u);
  ASSERT_EQ(*a->read(ctx, buf), 4u);
  EXPECT_EQ(std::string(buf, buf + 4), "4567");
  ASSERT_EQ(*b->read(ctx, buf), 4u);
  EXPECT_EQ(std::string(buf, buf + 4), "0123");
  ASSERT_EQ(*a->read(ctx, buf), 2u);
  auto end = a->read(ctx, buf);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().is_end_of_stream());
  EXPECT_EQ(*a->read(ctx, std::span<std::uint8_t>()), 0u);
}

TEST_F(AfcClientTest, ReadAsksForAtMostOneChunkAndWriteSplitsIntoChunks) {
  tree.add_file("/big", Bytes(200000, 7));
  auto f = c().open(ctx, "/big", afc::OpenMode::kReadOnly);
  Bytes buf(1000000);
  EXPECT_EQ(*f->read(ctx, buf), 65536u);

  auto w = c().open(ctx, "/out", afc::OpenMode::kWriteOnly);
  ASSERT_TRUE(w);
  std::uint64_t before = c().packets_sent();
  std::size_t acked = 0;
  ASSERT_TRUE(w->write(ctx, Bytes(150000, 1), &acked));
  EXPECT_EQ(c().packets_sent() - before, 3u);
  EXPECT_EQ(acked, 150000u);
  EXPECT_EQ(tree.file_data("/out")->size(), 150000u);

  // The third chunk's exchange fails: two chunks were acknowledged.
  faults.set(FaultMode::kDrop, 2);
  auto r = w->write(ctx, Bytes(150000, 2), &acked);
  ASSERT_FALSE(r);
  EXPECT_EQ(acked, 131072u);
  EXPECT_TRUE(c().broken());
}

TEST_F(AfcClientTest, PathsWithNulAreRefusedBeforeSending) {
  std::string bad("/a\0b", 4);
  EXPECT_FALSE(c().stat(ctx, bad));
  EXPECT_FALSE(c().mkdir(ctx, bad));
  EXPECT_FALSE(c().open(ctx, bad, afc::OpenMode::kReadOnly));
  EXPECT_FALSE(c().rename(ctx, "/ok", bad));
  EXPECT_EQ(c().packets_sent(), 0u);
  EXPECT_FALSE(c().broken());
}

// Each entry as its own Stat gives it, refusals included, over one stream that stays in step.
TEST_F(AfcClientTest, StatAllAnswersEachPathAsStatDoes) {
  tree.add_file("/d/f", bytes_of("abc"));
  std::vector<std::string> paths = {"/d/f", "/d", "/missing", std::string("/a\0b", 4), "/d/f"};
  for (int i = 0; i < 70; ++i) paths.push_back(i % 2 ? "/d" : "/gone" + std::to_string(i));  // past one window
  auto all = c().stat_all(ctx, paths);
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_EQ(all->size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto one = c().stat(ctx, paths[i]);
    const auto& got = (*all)[i];
    ASSERT_EQ(bool(got), bool(one)) << i;
    if (one) {
      EXPECT_EQ(got->name, one->name) << i;
      EXPECT_EQ(got->type, one->type) << i;
      EXPECT_EQ(got->size, one->size) << i;
    } else {
      EXPECT_EQ(afc::has_status(got.error(), st::kObjectNotFound), afc::has_status(one.error(), st::kObjectNotFound)) << i;
    }
  }
  EXPECT_FALSE(c().broken());
  EXPECT_TRUE(c().stat_all(ctx, std::vector<std::string>{})->empty());
}

TEST_F(AfcClientTest, CancelledExchangeMarksTheClientBroken) {
  faults.set(FaultMode::kStall);
  std::stop_source stop;
  Context cancellable(stop.get_token(), Clock::time_point::max());
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  auto t0 = Clock::now();
  auto r = c().stat(cancellable, "/");
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled()) << r.error().text();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  EXPECT_TRUE(c().broken());
  faults.clear();
  auto next = c().stat(ctx, "/");
  ASSERT_FALSE(next);
  EXPECT_TRUE(next.error().is(kBrokenClient));
}

TEST_F(AfcClientTest, DeadlineBoundsAStalledExchange) {
  faults.set(FaultMode::kStall);
  auto r = c().list(ctx.with_timeout(std::chrono::milliseconds(50)), "/");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout()) << r.error().text();
  EXPECT_TRUE(c().broken());
}

TEST_F(AfcClientTest, EndedContextBeforeSendingLeavesTheClientUsable) {
  std::stop_source stop;
  stop.request_stop();
  auto r = c().stat(Context(stop.get_token(), Clock::time_point::max()), "/");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(c().packets_sent(), 0u);
  EXPECT_TRUE(c().stat(ctx, "/"));
}

TEST_F(AfcClientTest, DroppedConnectionFailsAndBreaks) {
  faults.set(FaultMode::kDrop);
  auto r = c().stat(ctx, "/");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_end_of_stream()) << r.error().text();
  EXPECT_TRUE(c().broken());
}

TEST_F(AfcClientTest, CloseWakesAnExchangeWaitingForItsReply) {
  faults.set(FaultMode::kStall);
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c().close();
  });
  auto r = c().stat(ctx, "/");
  closer.join();
  EXPECT_FALSE(r);
}

// A scripted peer for replies the simulated service never sends.
TEST(AfcClientScripted, ReadReplyLongerThanAskedIsAnError) {
  auto [a, b] = MUST(net::socket_pair());
  std::thread peer([&] {
    auto req = afc::read_packet(*b);
    ASSERT_TRUE(req);
    // The client may stop reading after the header; the rest may not go out.
    (void)afc::write_packet(*b, 1, afc::op::kData, {}, Bytes(10, 'x'));  // the client may hang up mid-packet
    EXPECT_FALSE(afc::read_packet(*b));  // nothing more comes: the client is broken
  });
  AfcClient client(std::move(a));
  AfcFile f(&client, 3);
  std::uint8_t buf[4];
  auto r = f.read(Context(), buf);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().has_kind(ErrorKind::kMalformed));
  EXPECT_EQ(r.error().text(), "afc: reply payload of 10 bytes exceeds the 4 bytes asked for");
  EXPECT_TRUE(client.broken());
  client.close();
  peer.join();
}

TEST(AfcClientScripted, PacketNumbersCountFromOne) {
  auto [a, b] = MUST(net::socket_pair());
  std::vector<std::uint64_t> numbers;
  std::thread peer([&] {
    for (int i = 0; i < 3; ++i) {
      auto req = afc::read_packet(*b);
      ASSERT_TRUE(req);
      numbers.push_back(req->number);
      // The reply's own number is not checked by the client.
      ASSERT_TRUE(afc::write_packet(*b, 99, afc::op::kStatus, afc::encode_u64s({0}), {}));
    }
  });
  AfcClient client(std::move(a));
  EXPECT_TRUE(client.mkdir(Context(), "/x"));
  EXPECT_TRUE(client.remove(Context(), "/x"));
  EXPECT_TRUE(client.remove_all(Context(), "/y"));
  peer.join();
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 2, 3}));
  client.close();
}

TEST(AfcClientScripted, OpenReplyWithoutHandle) {
  auto [a, b] = MUST(net::socket_pair());
  std::thread peer([&] {
    ASSERT_TRUE(afc::read_packet(*b));
    ASSERT_TRUE(afc::write_packet(*b, 1, afc::op::kFileOpenResult, Bytes{1, 2, 3}, {}));
    (void)afc::read_packet(*b);  // waits for the client to give up
  });
  AfcClient client(std::move(a));
  auto r = client.open(Context(), "/x", afc::OpenMode::kReadOnly);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "afc: open reply without a file handle");
  client.close();
  peer.join();
}

}  // namespace
}  // namespace tobrin::device::services
