// Transfers and tree operations of the AFC client against the simulated
// service, with a real PC folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "device/services/afc_client.h"
#include "testing/devsim/services/afc_sim_fixture.h"

namespace tobrin::device::services {
namespace {

namespace fs = std::filesystem;
using devsim::services::AfcSimConnection;
using devsim::services::AfcTree;
using devsim::services::FaultMode;
using devsim::services::Faults;
namespace st = afc::status;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every entry under `dir`, relative, sorted; links shown as "name -> target".
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) rel += " -> " + fs::read_symlink(it->path()).string();
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class AfcTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/afc-transfer-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    pc = tmpl;
  }
  void TearDown() override {
    conn.reset();
    fs::remove_all(pc);
  }
  AfcClient& c() { return *conn->client; }

  AfcTree tree;
  Faults faults;
  Context ctx;
  fs::path pc;
  std::unique_ptr<AfcSimConnection> conn = std::make_unique<AfcSimConnection>(tree, faults);
};

TEST_F(AfcTransferTest, WalkOrderSkipsAndPermissions) {
  tree.add_file("/r/a", {});
  tree.add_file("/r/B", {});
  tree.add_file("/r/Z/inner", {});
  tree.add_file("/r/d/deep/x", {});
  tree.add_file("/r/d/y", {});
  tree.add_dir("/r/locked/hidden");
  tree.deny("/r/locked/hidden");
  tree.add_link("/r/loop", "/r");
  std::vector<std::string> seen;
  auto collect = [&](const std::string& p, const AfcFileInfo&) -> Result<void> {
    seen.push_back(p);
    return {};
  };
  ASSERT_TRUE(c().walk(ctx, "/r", collect));
  EXPECT_EQ(seen, (std::vector<std::string>{"/r/B", "/r/Z", "/r/Z/inner", "/r/a", "/r/d", "/r/d/deep",
                                            "/r/d/deep/x", "/r/d/y", "/r/locked", "/r/loop"}));

  seen.clear();
  ASSERT_TRUE(c().walk(ctx, "/r", [&](const std::string& p, const AfcFileInfo& i) -> Result<void> {
    seen.push_back(p);
    if (p == "/r/Z") return fail(Error::wrap("wrapped", Error(kAfcSkipDir)));
    if (p == "/r/a") return fail(Error(kAfcSkipDir));  // on a file: just go on
    if (p == "/r/d/deep/x") return fail(Error(kAfcSkipAll));
    (void)i;
    return {};
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"/r/B", "/r/Z", "/r/a", "/r/d", "/r/d/deep", "/r/d/deep/x"}));

  auto other = c().walk(ctx, "/r", [](const std::string&, const AfcFileInfo&) -> Result<void> {
    return fail("stop here");
  });
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "stop here");

  tree.add_dir("/forbidden/x");
  tree.deny("/forbidden");
  seen.clear();
  EXPECT_TRUE(c().walk(ctx, "/forbidden", collect));
  EXPECT_TRUE(seen.empty());
  auto missing = c().walk(ctx, "/absent", collect);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(afc::has_status(missing.error(), st::kObjectNotFound));
}

TEST_F(AfcTransferTest, ListFilesDetailFiltersAndStats) {
  tree.add_file("/var/a.log", bytes_of("12"));
  tree.add_file("/var/b.txt", {});
  tree.add_dir("/var/c.log");
  auto all = c().list_files_detail(ctx, "/var", "*");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].name, "a.log");
  EXPECT_EQ((*all)[0].size, 2);
  auto logs = c().list_files_detail(ctx, "/var/", "*.log");
  ASSERT_TRUE(logs);
  ASSERT_EQ(logs->size(), 2u);
  EXPECT_TRUE((*logs)[1].is_dir());
  auto bad = c().list_files_detail(ctx, "/var", "[");
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->empty());
  EXPECT_FALSE(c().list_files_detail(ctx, "/nope", "*"));
}

TEST_F(AfcTransferTest, TreeViewPrintsNestedLines) {
  tree.add_file("/t/f", {});
  tree.add_file("/t/d/g", {});
  std::ostringstream out;
  ASSERT_TRUE(c().tree_view(ctx, "/t", "", true, out));
  EXPECT_EQ(out.str(),
            "`-- t/\n"
            "    |-- d/\n"
            "    |   `-- g\n"
            "    `-- f\n");
}

TEST_F(AfcTransferTest, ReadAllAndWriteAll) {
  Bytes big(200001);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31);
  ASSERT_TRUE(c().write_all(ctx, "/w", big));
  EXPECT_EQ(*c().read_all(ctx, "/w"), big);
  auto capped = c().read_all(ctx, "/w", 1000);
  EXPECT_FALSE(capped);
  EXPECT_FALSE(c().read_all(ctx, "/missing"));
  // A close the device refuses fails the whole write.
  tree.add_file("/closefail", {});
  tree.fail_close("/closefail", st::kIoError);
  auto w = c().write_all(ctx, "/closefail", big);
  ASSERT_FALSE(w);
  EXPECT_TRUE(afc::has_status(w.error(), st::kIoError));
}

TEST_F(AfcTransferTest, TwoThreadsShareOneClient) {
  Bytes a(300000), b(250000);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 1);
  tree.add_file("/a", a);
  tree.add_file("/b", b);
  std::vector<Bytes> got(2);
  std::thread t1([&] {
    for (int i = 0; i < 5; ++i) got[0] = c().read_all(ctx, "/a").value_or(Bytes{});
  });
  std::thread t2([&] {
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(c().write_all(ctx, "/c", b));
      got[1] = c().read_all(ctx, "/c").value_or(Bytes{});
    }
  });
  t1.join();
  t2.join();
  EXPECT_EQ(got[0], a);
  EXPECT_EQ(got[1], b);
}

TEST_F(AfcTransferTest, PullTreeWithLinksAndCloseFailure) {
  tree.add_file("/src/a.txt", bytes_of("alpha"));
  tree.add_file("/src/sub/b.txt", bytes_of("beta"));
  tree.add_link("/src/sub/rel", "b.txt");     // relative: read beside the link
  tree.add_file("/elsewhere", bytes_of("abs"));
  tree.add_link("/src/sub/abs", "/elsewhere");  // absolute: the link path itself
  ASSERT_TRUE(c().pull(ctx, "/src", (pc / "out").string()));
  EXPECT_EQ(listing(pc / "out"),
            (std::vector<std::string>{"a.txt", "sub", "sub/abs", "sub/b.txt", "sub/rel"}));
  EXPECT_EQ(slurp(pc / "out/sub/rel"), "beta");
  EXPECT_EQ(slurp(pc / "out/sub/abs"), "abs");
  struct stat sb{};
  ASSERT_EQ(::stat((pc / "out/a.txt").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777 & ~0022u, 0644u & ~0022u);

  // A single file into folders that do not exist yet.
  ASSERT_TRUE(c().pull(ctx, "/src/a.txt", (pc / "new/deeper/a.txt").string()));
  EXPECT_EQ(slurp(pc / "new/deeper/a.txt"), "alpha");

  // A symbolic-link loop on the device does not recurse: the link leads
  // back to a folder being pulled, which fails the pull.
  tree.add_link("/src/sub/loop", "..");
  auto looped = c().pull(ctx, "/src", (pc / "loop").string());
  ASSERT_FALSE(looped);
  EXPECT_TRUE(looped.error().is(kAfcLinkLoop)) << looped.error().text();

  // A device file whose close fails is not put in place, and no partial file stays.
  tree.add_file("/cf/x", bytes_of("data"));
  tree.fail_close("/cf/x", st::kIoError);
  auto closed = c().pull(ctx, "/cf", (pc / "cf").string());
  ASSERT_FALSE(closed);
  EXPECT_TRUE(afc::has_status(closed.error(), st::kIoError));
  EXPECT_TRUE(listing(pc / "cf").empty());
}

// A folder of more files than one pull window, of every size around the read
// chunk, with a folder and a link among them, arrives whole and in place.
TEST_F(AfcTransferTest, PullOfAWideFolderCopiesEverySizeInWindows) {
  const std::size_t chunk = afc::kCopyChunk;
  const std::vector<std::size_t> sizes = {0, 1, 4096, chunk - 1, chunk, chunk + 1, 3 * chunk + 7};
  std::map<std::string, Bytes> want;
  for (std::size_t i = 0; i < 2 * kPullWindow + 5; ++i) {
    Bytes b(sizes[i % sizes.size()]);
    for (std::size_t j = 0; j < b.size(); ++j) b[j] = static_cast<std::uint8_t>(i * 31 + j * 7);
    std::string name = "f" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    tree.add_file("/w/" + name, b);
    want[name] = b;
  }
  tree.add_file("/w/f20sub/inner", bytes_of("inner"));
  tree.add_link("/w/f30link", "f06");
  ASSERT_TRUE(c().pull(ctx, "/w", (pc / "w").string()));
  for (const auto& [name, content] : want) {
    EXPECT_EQ(slurp(pc / "w" / name), std::string(content.begin(), content.end())) << name;
  }
  EXPECT_EQ(slurp(pc / "w/f20sub/inner"), "inner");
  EXPECT_EQ(slurp(pc / "w/f30link"), std::string(want["f06"].begin(), want["f06"].end()));
  EXPECT_EQ(listing(pc / "w").size(), want.size() + 3);  // no temporary file left
  EXPECT_EQ(tree.open_handles.load(), 0);
}

// A file of a window that cannot be opened, or whose close fails: the files
// before it are in place, none after it, no temporary file stays, every
// handle the window opened is closed and the client stays in step.
TEST_F(AfcTransferTest, PullStopsAtTheFirstFailureInsideAWindow) {
  for (int i = 0; i < 12; ++i) tree.add_file("/w/f" + std::string(i < 10 ? "0" : "") + std::to_string(i), bytes_of("x"));
  struct Case {
    const char* path;
    void (AfcTree::*fault)(std::string_view, std::uint64_t);
    std::size_t placed;
  };
  for (const Case& k : {Case{"/w/f05", &AfcTree::fail_open, 5}, Case{"/w/f03", &AfcTree::fail_close, 3}}) {
    (tree.*k.fault)(k.path, st::kIoError);
    const fs::path into = pc / (std::string("case") + k.path[4] + k.path[5]);
    auto r = c().pull(ctx, "/w", into.string());
    ASSERT_FALSE(r) << k.path;
    EXPECT_TRUE(afc::has_status(r.error(), st::kIoError)) << r.error().text();
    std::vector<std::string> placed;
    for (std::size_t i = 0; i < k.placed; ++i) placed.push_back("f0" + std::to_string(i));
    EXPECT_EQ(listing(into), placed) << k.path;
    EXPECT_EQ(tree.open_handles.load(), 0) << k.path;
    EXPECT_TRUE(c().stat(ctx, "/w/f11")) << k.path;
    (tree.*k.fault)(k.path, 0);
  }
}

// A link to a folder, relative or absolute, at the top of the pull or
// inside it, through another link too, arrives as a real folder holding
// what the folder holds.
TEST_F(AfcTransferTest, PullCopiesALinkToAFolderAsThatFolder) {
  tree.add_file("/DCIM/100APPLE/IMG_0001.JPG", bytes_of("jpeg"));
  tree.add_file("/DCIM/top.txt", bytes_of("top"));
  tree.add_link("/Photos", "DCIM");
  tree.add_link("/Pictures", "/DCIM");
  tree.add_link("/Slashed", "DCIM/");
  tree.add_link("/Twice", "Photos");
  tree.add_file("/w/sub/in.txt", bytes_of("in"));
  tree.add_link("/w/alias", "sub");
  tree.add_link("/w/abs", "/DCIM/100APPLE");
  tree.add_link("/w/file", "sub/in.txt");
  const std::vector<std::string> dcim = {"100APPLE", "100APPLE/IMG_0001.JPG", "top.txt"};
  struct Case {
    const char* device_path;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"/Photos", dcim},
      {"./Photos", dcim},
      {"/Pictures", dcim},
      {"/Slashed", dcim},
      {"/Twice", dcim},
      {"/w", {"abs", "abs/IMG_0001.JPG", "alias", "alias/in.txt", "file", "sub", "sub/in.txt"}},
  };
  int n = 0;
  for (const auto& k : cases) {
    const fs::path out = pc / ("case" + std::to_string(n++)) / "copy";
    auto r = c().pull(ctx, k.device_path, out.string());
    ASSERT_TRUE(r) << k.device_path << ": " << r.error().text();
    EXPECT_EQ(listing(out), k.want) << k.device_path;  // real folders: a PC link would show its target
    EXPECT_EQ(tree.open_handles.load(), 0) << k.device_path;
  }
  EXPECT_EQ(slurp(pc / "case0/copy/100APPLE/IMG_0001.JPG"), "jpeg");
  EXPECT_EQ(slurp(pc / "case5/copy/alias/in.txt"), "in");
  EXPECT_EQ(slurp(pc / "case5/copy/abs/IMG_0001.JPG"), "jpeg");
  EXPECT_EQ(slurp(pc / "case5/copy/file"), "in");
}

// A link that leads back to a folder being pulled, however it is spelled,
// ends the pull with the refusal instead of copying the folder into itself
// without end; so does a chain of links to folders that loops through an
// absolute link where the paths cannot show it. The client stays usable.
TEST_F(AfcTransferTest, PullRefusesALinkThatLeadsBackIntoTheCopy) {
  struct Case {
    const char* name;
    const char* pulled;
    std::vector<std::pair<std::string, std::string>> links;
  };
  const std::vector<Case> cases = {
      {"parent", "/src", {{"/src/sub/loop", ".."}}},
      {"itself", "/src", {{"/src/sub/self", "."}}},
      {"the root", "/src", {{"/src/sub/root", "../.."}}},
      {"back and forth", "/a", {{"/a/tob", "../b"}, {"/b/toa", "../a"}}},
      {"absolute, to above", "/m/DCIM", {{"/m/DCIM/back", "/m"}}},
      {"absolute, to itself", "/m/DCIM", {{"/m/DCIM/here", "/m/DCIM"}}},
      {"top link into itself", "/Top", {{"/Top", "m"}, {"/m/up", "../Top"}}},
      {"hidden by an absolute link", "/a", {{"/L", "/"}, {"/a/x", "../L/a"}}},
  };
  int n = 0;
  for (const auto& k : cases) {
    AfcTree t;
    t.add_file("/src/sub/f.txt", bytes_of("f"));
    t.add_file("/a/f.txt", bytes_of("a"));
    t.add_file("/b/f.txt", bytes_of("b"));
    t.add_file("/m/DCIM/IMG.JPG", bytes_of("jpeg"));
    for (const auto& [link, target] : k.links) t.add_link(link, target);
    AfcSimConnection other(t, faults);
    const fs::path out = pc / ("loop" + std::to_string(n++)) / "copy";
    auto r = other.client->pull(ctx, k.pulled, out.string());
    ASSERT_FALSE(r) << k.name;
    EXPECT_TRUE(r.error().is(kAfcLinkLoop)) << k.name << ": " << r.error().text();
    EXPECT_LE(listing(out).size(), 3u * (kMaxFolderLinks + 1)) << k.name;
    EXPECT_EQ(t.open_handles.load(), 0) << k.name;
    EXPECT_TRUE(other.client->stat(ctx, "/src/sub/f.txt")) << k.name;
  }
}

TEST_F(AfcTransferTest, PullStaysInsideTheTargetFolder) {
  tree.add_file_named("/evil", "../escaped", bytes_of("x"));
  auto r = c().pull(ctx, "/evil", (pc / "dst").string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kAfcPathOutsideTarget)) << r.error().text();
  EXPECT_FALSE(fs::exists(pc / "escaped"));
  for (const char* name : {"/abs", "a/../../up", "../../x"}) {
    AfcTree hostile;
    hostile.add_file_named("/d", name, bytes_of("x"));
    AfcSimConnection other(hostile, faults);
    auto h = other.client->pull(ctx, "/d", (pc / "h").string());
    ASSERT_FALSE(h) << name;
    EXPECT_TRUE(h.error().is(kAfcPathOutsideTarget)) << name << ": " << h.error().text();
  }

  // Names that merely start with dots stay inside.
  tree.add_file("/dots/..hidden", bytes_of("inside"));
  tree.add_file("/dots/...", bytes_of("three"));
  ASSERT_TRUE(c().pull(ctx, "/dots", (pc / "dots").string()));
  EXPECT_EQ(slurp(pc / "dots/..hidden"), "inside");
  EXPECT_EQ(slurp(pc / "dots/..."), "three");
}

TEST_F(AfcTransferTest, PullNeverWritesThroughAnExistingLink) {
  fs::create_directories(pc / "outside");
  std::ofstream(pc / "outside/victim") << "keep";
  fs::create_directories(pc / "dst");
  fs::create_symlink(pc / "outside/victim", pc / "dst/f");
  fs::create_directory_symlink(pc / "outside", pc / "dst/sub");
  tree.add_file("/s/f", bytes_of("overwrite"));
  auto r = c().pull(ctx, "/s", (pc / "dst").string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kAfcSymlinkRefused));
  EXPECT_EQ(slurp(pc / "outside/victim"), "keep");

  tree.add_file("/s2/sub/victim", bytes_of("overwrite"));
  auto d = c().pull(ctx, "/s2", (pc / "dst").string());
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().is(kAfcSymlinkRefused));
  EXPECT_EQ(slurp(pc / "outside/victim"), "keep");
}

TEST_F(AfcTransferTest, HalfPulledFileIsRemoved) {
  tree.add_file("/big", Bytes(200000, 9));
  fs::create_directories(pc / "d");
  faults.set(FaultMode::kDrop, 4);  // stat, open, two reads, then the connection ends
  auto r = c().pull_single_file(ctx, "/big", (pc / "d/big").string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(listing(pc / "d").empty());
}

Bytes patterned(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + i / 4093 + seed);
  return b;
}

void write_pc_file(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The names of a device folder (links not followed).
std::vector<std::string> names_in(const AfcTree& t, std::string_view dir) {
  auto l = t.lock();
  std::vector<std::string> out;
  if (auto d = t.resolve(dir, true))
    for (const auto& [name, _] : d->children) out.push_back(name);
  return out;
}

// The temporary files a push left beside `name` in `dir`.
std::vector<std::string> partials(const AfcTree& t, std::string_view dir, const std::string& name) {
  std::vector<std::string> out;
  for (auto& n : names_in(t, dir))
    if (n.starts_with(name + ".tmp-")) out.push_back(std::move(n));
  return out;
}

// Files of every size around the write chunk and past the writes in flight
// arrive whole, over a longer device file that the push truncates.
TEST_F(AfcTransferTest, PushCopiesEverySizeAroundTheChunk) {
  const std::size_t chunk = afc::kCopyChunk;
  const std::vector<std::size_t> sizes = {0, 1, chunk - 1, chunk, chunk + 1, 2 * kWriteAhead * chunk + 5};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const Bytes want = patterned(sizes[i], static_cast<unsigned>(i));
    const fs::path src = pc / ("s" + std::to_string(i));
    write_pc_file(src, want);
    tree.add_file("/p/f" + std::to_string(i), Bytes(3 * chunk, 0xee));
    ASSERT_TRUE(c().push(ctx, src.string(), "/p/f" + std::to_string(i))) << sizes[i];
    EXPECT_EQ(*tree.file_data("/p/f" + std::to_string(i)), want) << sizes[i];
    EXPECT_EQ(names_in(tree, "/p").size(), i + 1) << sizes[i];  // no temporary left beside it
  }
  EXPECT_EQ(tree.open_handles.load(), 0);
}

// A push cut short, by a full disk, a refused close, a dropped connection
// or a device that stops answering, leaves the target as it was and no
// short file under its name; the temporary goes when the device still
// answers, and stays under its own name when it does not.
TEST_F(AfcTransferTest, PushLeavesTheTargetAsItWasWhenCutShort) {
  const std::size_t chunk = afc::kCopyChunk;
  const Bytes content = patterned(3 * kWriteAhead * chunk + 5, 4);
  write_pc_file(pc / "big", content);
  struct Case {
    const char* name;
    std::function<void(AfcTree&, Faults&)> fault;
    bool gone;  // the device no longer answers
  };
  const std::vector<Case> cases = {
      {"disk full", [&](AfcTree& t, Faults&) { t.total_bytes = t.used_bytes() + 2 * chunk + 7; }, false},
      {"close refused", [](AfcTree& t, Faults&) { t.fail_write_closes(st::kIoError); }, false},
      {"connection dropped", [](AfcTree&, Faults& f) { f.set(FaultMode::kDrop, 5); }, true},
      {"device stalls", [](AfcTree&, Faults& f) { f.set(FaultMode::kStall, 5); }, true},
  };
  for (const auto& k : cases) {
    AfcTree t;
    Faults f;
    t.add_file("/d/big", bytes_of("the earlier file"));
    t.add_file("/d/other", bytes_of("x"));
    AfcSimConnection other(t, f);
    k.fault(t, f);
    auto r = other.client->push(Context().with_timeout(std::chrono::milliseconds(500)), (pc / "big").string(), "/d");
    ASSERT_FALSE(r) << k.name;
    EXPECT_EQ(t.file_data("/d/big"), bytes_of("the earlier file")) << k.name;
    EXPECT_EQ(partials(t, "/d", "big").size(), k.gone ? 1u : 0u) << k.name;
    EXPECT_EQ(names_in(t, "/d").size(), k.gone ? 3u : 2u) << k.name;
    EXPECT_EQ(other.client->broken(), k.gone) << k.name;
  }
}

// Whole files replace what was there and leave nothing beside it; a file
// never replaces a folder of its name, which stays as it was.
TEST_F(AfcTransferTest, PushPutsAWholeFileInPlaceUnderItsName) {
  write_pc_file(pc / "a.txt", bytes_of("new"));
  tree.add_file("/d/a.txt", bytes_of("old and longer"));
  ASSERT_TRUE(c().push(ctx, (pc / "a.txt").string(), "/d"));
  EXPECT_EQ(tree.file_data("/d/a.txt"), bytes_of("new"));
  EXPECT_EQ(names_in(tree, "/d"), std::vector<std::string>{"a.txt"});

  tree.add_file("/e/a.txt/inner", bytes_of("kept"));
  auto r = c().push(ctx, (pc / "a.txt").string(), "/e/a.txt");  // into the folder: /e/a.txt/a.txt
  ASSERT_TRUE(r) << r.error().text();
  auto onto = c().push(ctx, (pc / "a.txt").string(), "/e");
  ASSERT_FALSE(onto);
  EXPECT_TRUE(afc::has_status(onto.error(), st::kObjectIsDir)) << onto.error().text();
  EXPECT_EQ(tree.file_data("/e/a.txt/inner"), bytes_of("kept"));
  EXPECT_EQ(names_in(tree, "/e"), std::vector<std::string>{"a.txt"});
}

// The device refusing a write half-way (its disk full) fails the push with
// its status; the temporary file keeps the chunks taken before (seen here
// with its removal refused), the target keeps what it held, the handle is
// closed and the client stays in step for the next request.
TEST_F(AfcTransferTest, PushStopsAtARefusedWrite) {
  const std::size_t chunk = afc::kCopyChunk;
  const Bytes content = patterned(4 * kWriteAhead * chunk + 123, 7);
  const Bytes earlier = bytes_of("earlier");
  write_pc_file(pc / "big", content);
  tree.add_file("/full", earlier);
  tree.fail_removes(st::kPermissionDenied);
  auto take_partial = [&]() -> Bytes {
    auto left = partials(tree, "/", "full");
    if (left.size() != 1) return bytes_of("<" + std::to_string(left.size()) + " partial files>");
    Bytes b = tree.file_data("/" + left[0]).value_or(bytes_of("<unreadable>"));
    tree.fail_removes(0);
    EXPECT_TRUE(c().remove(ctx, "/" + left[0]));
    tree.fail_removes(st::kPermissionDenied);
    return b;
  };
  for (std::size_t taken : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    tree.total_bytes = tree.used_bytes() + taken * chunk + 100;
    auto r = c().push(ctx, (pc / "big").string(), "/full");
    ASSERT_FALSE(r) << taken;
    EXPECT_TRUE(afc::has_status(r.error(), st::kNoSpaceLeft)) << r.error().text();
    EXPECT_EQ(take_partial(), Bytes(content.begin(), content.begin() + taken * chunk)) << taken;
    EXPECT_EQ(tree.file_data("/full"), earlier) << taken;
    EXPECT_EQ(tree.open_handles.load(), 0) << taken;
    EXPECT_FALSE(c().broken());
    auto info = c().stat(ctx, "/full");
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->size, static_cast<std::int64_t>(earlier.size()));
  }
  // The close refused as well: the write's refusal is the push's error.
  tree.fail_write_closes(st::kIoError);
  auto both = c().push(ctx, (pc / "big").string(), "/full");
  ASSERT_FALSE(both);
  EXPECT_TRUE(afc::has_status(both.error(), st::kNoSpaceLeft)) << both.error().text();
  (void)take_partial();  // its bytes are the case above
  // Only the close refused: every byte landed, the close's refusal is the error.
  tree.total_bytes = 128ull << 30;
  auto closing = c().push(ctx, (pc / "big").string(), "/full");
  ASSERT_FALSE(closing);
  EXPECT_TRUE(afc::has_status(closing.error(), st::kIoError)) << closing.error().text();
  EXPECT_NE(closing.error().text().find("afc: close /full"), std::string::npos) << closing.error().text();
  EXPECT_EQ(take_partial(), content);
  EXPECT_EQ(tree.file_data("/full"), earlier);
  EXPECT_EQ(tree.open_handles.load(), 0);
  EXPECT_TRUE(c().stat(ctx, "/full"));
}

// One write refused while later ones are in flight and taken (a full disk
// that still takes the short last chunk): the file is cut back to the bytes
// before the refused write, never left with later bytes in its place.
TEST_F(AfcTransferTest, PushKeepsOnlyTheBytesBeforeARefusedWrite) {
  const std::size_t chunk = afc::kCopyChunk;
  const std::size_t writes = kWriteAhead + 1;  // the last one short
  const Bytes content = patterned((writes - 1) * chunk + 123, 3);
  write_pc_file(pc / "big", content);
  tree.fail_removes(st::kPermissionDenied);
  // The last write is in flight when the refused one's reply comes from the
  // second write on.
  for (std::size_t refused = 0; refused + 1 < kWriteAhead; ++refused) {
    tree.total_bytes = tree.used_bytes() + refused * chunk + 200;
    auto r = c().push(ctx, (pc / "big").string(), "/one");
    ASSERT_FALSE(r) << refused;
    EXPECT_TRUE(afc::has_status(r.error(), st::kNoSpaceLeft)) << r.error().text();
    auto left = partials(tree, "/", "one");
    ASSERT_EQ(left.size(), 1u) << refused;
    EXPECT_EQ(tree.file_data("/" + left[0]), Bytes(content.begin(), content.begin() + refused * chunk)) << refused;
    EXPECT_FALSE(tree.exists("/one")) << refused;
    EXPECT_EQ(tree.open_handles.load(), 0) << refused;
    tree.fail_removes(0);
    EXPECT_TRUE(c().remove(ctx, "/" + left[0])) << refused;
    tree.fail_removes(st::kPermissionDenied);
  }
}

TEST_F(AfcTransferTest, PushTreeSkipsLinkedFoldersAndReportsCloseFailure) {
  fs::create_directories(pc / "in/sub");
  std::ofstream(pc / "in/a.txt") << "alpha";
  std::ofstream(pc / "in/sub/b.txt") << "beta";
  fs::create_directory_symlink("..", pc / "in/sub/loop");  // a loop back to in/
  fs::create_symlink("b.txt", pc / "in/sub/blink");        // a link to a file is copied
  ASSERT_TRUE(c().push(ctx, (pc / "in").string(), "/dst"));
  EXPECT_EQ(*tree.file_data("/dst/a.txt"), bytes_of("alpha"));
  EXPECT_EQ(*tree.file_data("/dst/sub/b.txt"), bytes_of("beta"));
  EXPECT_EQ(*tree.file_data("/dst/sub/blink"), bytes_of("beta"));
  EXPECT_FALSE(tree.exists("/dst/sub/loop"));

  // A file onto an existing folder goes inside it under its own name.
  ASSERT_TRUE(c().push(ctx, (pc / "in/a.txt").string(), "/dst/sub"));
  EXPECT_EQ(*tree.file_data("/dst/sub/a.txt"), bytes_of("alpha"));
  ASSERT_TRUE(c().push(ctx, (pc / "in/a.txt").string(), "/dst/renamed"));
  EXPECT_EQ(*tree.file_data("/dst/renamed"), bytes_of("alpha"));

  // The device refusing the close is a failure of the push.
  tree.add_file("/cf/a.txt", {});
  tree.fail_write_closes(st::kNoSpaceLeft);
  auto r = c().push(ctx, (pc / "in/a.txt").string(), "/cf/a.txt");
  ASSERT_FALSE(r);
  EXPECT_TRUE(afc::has_status(r.error(), st::kNoSpaceLeft));
  EXPECT_EQ(tree.file_data("/cf/a.txt"), Bytes{});
  tree.fail_write_closes(0);

  // A folder the device will not make fails before any file is copied.
  tree.add_file("/blocker", {});
  auto m = c().push(ctx, (pc / "in").string(), "/blocker");
  ASSERT_FALSE(m);
  EXPECT_TRUE(afc::has_status(m.error(), st::kObjectExists));

  auto missing = c().push(ctx, (pc / "nothing").string(), "/x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("afc: push: examine"), std::string::npos);
}

}  // namespace
}  // namespace tobrin::device::services
