// The listeners' pure parts: process ids from decoded values, the process
// table's repair and enrichment, the system payload's rules, network
// accumulation, energy reply ids and the CPU-time estimate.
#include <gtest/gtest.h>

#include "services/monitor/listener_counts.h"
#include "services/monitor/process_identity.h"
#include "services/monitor/system_payload.h"

namespace tobrin::services::monitor {
namespace {

using nlohmann::json;
namespace dtx = device::dtx;

TEST(PointPid, AcceptsNonNegativeIntegersAndFloatsOnly) {
  struct Case {
    const char* what;
    json value;
    std::optional<std::uint64_t> want;
  };
  // Floats are cut toward zero, so 7.9 names process 7. The range is that of an unsigned 64-bit
  // number: 2^63 is accepted although no signed integer holds it, and 2^64 is the first value
  // refused. Digits in a text do not count as a number.
  const Case cases[] = {
      {"unsigned 0", json(std::uint64_t{0}), 0},
      {"signed 42", json(std::int64_t{42}), 42},
      {"negative", json(std::int64_t{-1}), std::nullopt},
      {"float 512.0", json(512.0), 512},
      {"float truncated", json(7.9), 7},
      {"float -1.0", json(-1.0), std::nullopt},
      {"float beyond 2^63", json(9223372036854775808.0), 9223372036854775808ull},
      {"float 2^64", json(18446744073709551616.0), std::nullopt},
      {"NaN", json(std::nan("")), std::nullopt},
      {"text", json("42"), std::nullopt},
      {"bool", json(true), std::nullopt},
      {"null", json(nullptr), std::nullopt},
      {"list", json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(point_pid(c.value), c.want) << c.what;
}

// Fills the first three texts, which are the name, the bundle identifier and the display name, and
// leaves the rest empty. The result is shared as const, so several table entries can point to one
// identity without being able to change it.
std::shared_ptr<const ProcessIdentity> identity(std::string name, std::string bundle, std::string display = "") {
  auto id = std::make_shared<ProcessIdentity>();
  id->texts[0] = std::move(name);
  id->texts[1] = std::move(bundle);
  id->texts[2] = std::move(display);
  return id;
}

// The rows as the payload writes them.
json row_json(const ProcessRow& row) {
  std::string text;
  EXPECT_TRUE(append_process_row(text, row));
  return json::parse(text);
}

TEST(ProcessTable, RecordsWithAUsablePidOnly) {
  // Of the six records only two entries remain: 512.0 is a whole float and is accepted, while the
  // negative, the textual and the absent pid are dropped and the two records for 20 fall together.
  json records = json::parse(R"([
    {"Pid": 512.0, "Name": "Notes", "CFBundleIdentifier": "com.a.notes", "CFBundleDisplayName": 7},
    {"Pid": -3, "Name": "negative"}, {"Pid": "9", "Name": "text"}, {"Name": "none"},
    {"Pid": 20, "Name": "first"}, {"Pid": 20, "Name": "second"}])");
  ProcessTable t = table_from_records(records);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t.at(512)->name(), "Notes");
  EXPECT_EQ(t.at(512)->bundle_id(), "com.a.notes");
  EXPECT_EQ(t.at(512)->texts[2], "") << "a display name that is no text reads as empty";
  EXPECT_EQ(t.at(20)->name(), "second") << "a later record replaces an earlier one";
}

TEST(ProcessTable, AdoptionByNameSkipsEmptyBundlesAndAmbiguousNames) {
  // Entry 1 shares its name with entry 2 but has no bundle, so it must not make that name
  // ambiguous. The two Twin entries both have bundles, and different ones, so neither may be
  // chosen.
  ProcessTable t;
  t[1] = identity("backboardd", "");
  t[2] = identity("backboardd", "com.apple.backboardd");
  t[3] = identity("Twin", "com.a.twin");
  t[4] = identity("Twin", "com.b.twin");
  t[5] = identity("Notes", "com.a.notes", "Notes");
  // Pids 100 to 104 are unknown to the table, each testing one outcome of the search by name. Pid
  // 5 is known under another name and shows that adoption does not overwrite an entry.
  auto rows = process_rows({{{"pid", 100}, {"name", "backboardd"}}, {{"pid", 101}, {"name", "Twin"}},
                            {{"pid", 102}, {"name", "Notes"}},      {{"pid", 103}, {"name", ""}},
                            {{"pid", 104}, {"name", 5}},            {{"pid", 5}, {"name", "backboardd"}}});
  adopt_by_name(rows, t);
  EXPECT_EQ(t.at(100)->bundle_id(), "com.apple.backboardd") << "only the entry with a bundle lends";
  EXPECT_FALSE(t.contains(101)) << "two bundles share the name";
  EXPECT_EQ(t.at(102)->texts[2], "Notes") << "a restarted app keeps its identity at once";
  EXPECT_FALSE(t.contains(103));
  EXPECT_FALSE(t.contains(104));
  EXPECT_EQ(t.at(5)->name(), "Notes") << "a known pid is left as it is";
}

TEST(ProcessTable, UnknownPids) {
  ProcessTable t;
  t[1] = identity("launchd", "");
  EXPECT_FALSE(has_unknown_pid({}, &t));
  // A textual pid and a null row carry no usable pid, so they do not count as unknown.
  EXPECT_FALSE(has_unknown_pid(process_rows({{{"pid", 1}}, {{"pid", "x"}}, json(nullptr)}), &t));
  // The float 2.0 is read as pid 2, which the table lacks.
  EXPECT_TRUE(has_unknown_pid(process_rows({{{"pid", 1}}, {{"pid", 2.0}}}), &t));
  EXPECT_TRUE(has_unknown_pid(process_rows({{{"pid", 1}}}), nullptr)) << "no table: every valid pid is unknown";
}

TEST(ProcessTable, EnrichmentAddsNonEmptyTexts) {
  ProcessTable t;
  t[7] = identity("Notes", "com.a.notes", "");
  // The first row brings its own display name while its identity has an empty one, which shows
  // that an empty text does not erase the row's value. Pid 8 is not in the table.
  const std::vector<json> decoded = {
      {{"pid", 7}, {"name", "Notes"}, {"CFBundleDisplayName", "device's"}, {"cpuUsage", 1.5}},
      {{"pid", 8}, {"cpuUsage", 2}},
      json(nullptr)};
  auto out = process_rows(decoded);
  enrich_processes(out, &t);
  ASSERT_EQ(out.size(), 3u);
  // The keys name and Name differ in case and are separate, so the row's own value and the one
  // from the identity stand side by side.
  EXPECT_EQ(row_json(out[0]), (json{{"pid", 7}, {"name", "Notes"}, {"Name", "Notes"}, {"CFBundleIdentifier", "com.a.notes"},
                                    {"CFBundleDisplayName", "device's"}, {"cpuUsage", 1.5}}))
      << "an empty identity text is never written";
  EXPECT_EQ(row_json(out[1]), decoded[1]);
  EXPECT_EQ(row_json(out[2]), json::object()) << "an absent row becomes an empty map";
  ProcessTable empty;
  const ProcessTable* const no_tables[] = {&empty, nullptr};
  for (const ProcessTable* none : no_tables) {
    auto same = process_rows(decoded);
    enrich_processes(same, none);
    // Without a usable table the rows pass through untouched, and the absent row stays null here
    // instead of becoming an empty map.
    for (std::size_t i = 0; i < decoded.size(); ++i) EXPECT_EQ(row_json(same[i]), decoded[i]) << i;
  }
}

// The identity's texts go in among the row's keys in byte order and stand
// for the row's own; the row's other values keep their exact text.
TEST(ProcessTable, EnrichedRowText) {
  ProcessTable t;
  auto id = std::make_shared<ProcessIdentity>();
  // In order, the texts belong to Name, CFBundleIdentifier, CFBundleDisplayName, CFBundleName,
  // CFBundleShortVersionString and CFBundleExecutable. The third is empty, so its key must be
  // missing from the expected text.
  id->texts = {"Notes <b>", "com.a.notes", "", "Notes", "1.0", "NotesExec"};
  t[7] = id;
  auto rows = process_rows({json::parse(R"({"pid": 7, "Name": "device", "CFBundleName": "old", "ZZ": null,
      "AA": "a\u2028b", "cpuUsage": 1e-7, "memAnon": 1.0, "nan": null})")});
  // JSON text cannot carry a NaN, so the parsed null is replaced by a real one here. It has to be
  // written as null again.
  rows[0].attributes["nan"] = std::nan("");
  enrich_processes(rows, &t);
  std::string text;
  ASSERT_TRUE(append_process_row(text, rows[0]));
  // In byte order all capitals sort before small letters, so ZZ comes ahead of cpuUsage. The row's
  // own Name and CFBundleName give way to the identity's, its null under ZZ is kept, and 1.0 is
  // written as 1.
  EXPECT_EQ(text,
            R"({"AA":"a\u2028b","CFBundleExecutable":"NotesExec","CFBundleIdentifier":"com.a.notes",)"
            R"("CFBundleName":"Notes","CFBundleShortVersionString":"1.0","Name":"Notes \u003cb\u003e","ZZ":null,)"
            R"("cpuUsage":1e-7,"memAnon":1,"nan":null,"pid":7})");
}

TEST(SystemPayload, ConversionRules) {
  struct Case {
    const char* what;
    std::int64_t (*rule)(std::int64_t);
    std::int64_t in, want;
  };
  // A page is 16384 bytes, or 2^14, so 2^34 pages are exactly the upper limit of 2^48 bytes. One
  // page more gives 0, not the limit.
  const std::int64_t p34 = std::int64_t{1} << 34, p48 = std::int64_t{1} << 48, p30 = std::int64_t{1} << 30;
  // pages_or_bytes takes values below 2^30 as pages and the rest as bytes: 393216 * 16384 =
  // 6442450944, and that result passed in again stays unchanged. A value above 2^48 gives 0.
  const Case cases[] = {
      {"page 0", page_bytes, 0, 0},
      {"page -5", page_bytes, -5, 0},
      {"page 1", page_bytes, 1, 16384},
      {"page 2^34", page_bytes, p34, p48},
      {"page 2^34+1", page_bytes, p34 + 1, 0},
      {"memory as pages", pages_or_bytes, 393216, 6442450944},
      {"memory as bytes", pages_or_bytes, 6442450944, 6442450944},
      {"memory just below 2^30", pages_or_bytes, p30 - 1, (p30 - 1) * 16384},
      {"memory 2^30", pages_or_bytes, p30, p30},
      {"memory 2^48", pages_or_bytes, p48, p48},
      {"memory 2^48+1", pages_or_bytes, p48 + 1, 0},
      {"memory 0", pages_or_bytes, 0, 0},
      {"swap 0", bounded_bytes, 0, 0},
      {"swap 2^48", bounded_bytes, p48, p48},
      {"swap 2^48+1", bounded_bytes, p48 + 1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rule(c.in), c.want) << c.what;
}

json payload_json(const SystemPayload& p) {
  std::string text;
  EXPECT_TRUE(append_system_payload(text, p));
  return json::parse(text);
}

TEST(SystemPayload, BlocksRatesAndProcesses) {
  using namespace sysattr;
  // The loads are given in the order total, user, system and nice, followed by the list for the
  // single processors.
  CpuLoads cpu{120.5, 80, 40, 0.5, json::array({1, 2})};
  // Purgeable pages (150) exceed internal ones (100) on purpose, as app memory is their difference
  // and must not go below 0. Cached files are the purgeable and external pages together, 150 + 5.
  // The wired pages are left out.
  SystemValues v = {{std::string(kFreePages), 10},         {std::string(kUsedPages), 20},
                    {std::string(kInternalPages), 100},    {std::string(kPurgeablePages), 150},
                    {std::string(kExternalPages), 5},      {std::string(kPhysicalMemory), 393216},
                    {std::string(kSwapUsage), 4096},       {std::string(kDiskBytesRead), 1000000},
                    {std::string(kDiskBytesWritten), 5000}};
  // The empty last argument stands for no earlier sample, and the null pointer for a process table
  // that has not arrived.
  json first = payload_json(convert_system_sample(1700000000, cpu, v, nullptr, {}));
  EXPECT_EQ(first["timeStamp"], 1700000000);
  EXPECT_EQ(first["processes"], nullptr) << "no rows yet";
  EXPECT_EQ(first["sysCPUInfo"]["type"], "sys_cpu");
  EXPECT_EQ(first["sysCPUInfo"]["totalLoad"], 120.5);
  EXPECT_EQ(first["sysCPUInfo"]["timeStamp"], 1700000000);
  const json& mem = first["sysMemInfo"];
  EXPECT_EQ(mem["type"], "sys_mem");
  EXPECT_EQ(mem["freeMemory"], 10 * 16384);
  EXPECT_EQ(mem["usedMemory"], 20 * 16384);
  EXPECT_EQ(mem["wiredMemory"], 0) << "not reported: 0";
  EXPECT_EQ(mem["appMemory"], 0) << "purgeable pages above internal ones";
  EXPECT_EQ(mem["cachedFiles"], 155 * 16384);
  EXPECT_EQ(mem["physMemSize"], 6442450944);
  EXPECT_EQ(mem["swapUsed"], 4096);
  EXPECT_EQ(first["sysDiskInfo"]["readOps"], 0) << "the first payload has no rates";
  EXPECT_EQ(first["sysDiskInfo"]["writeOps"], 0);
  EXPECT_EQ(first["sysDiskInfo"]["dataRead"], 1000000);

  // The counters must be taken before the next lines change v, since they are what the second
  // sample is measured against. The read counter then grows by 1065536 - 1000000 = 65536.
  SystemValues previous = disk_counters(v);
  v[std::string(kDiskBytesRead)] = 1065536;
  v[std::string(kDiskBytesWritten)] = 10;
  std::vector<json> rows = {{{"pid", 1}}};
  auto shared = std::make_shared<const std::vector<ProcessRow>>(process_rows(rows));
  json second = payload_json(convert_system_sample(1700000001, cpu, v, shared, previous));
  EXPECT_EQ(second["sysDiskInfo"]["readOps"], 65536);
  EXPECT_EQ(second["sysDiskInfo"]["writeOps"], 0) << "a counter that went back";
  EXPECT_EQ(second["processes"], json(rows));

  // A counter first reported later counts from 0.
  SystemValues none = disk_counters({});
  // Counters taken from an empty sample are not the same as no earlier sample: here the whole
  // 1065536 counts as growth, where the first payload reported 0.
  json third = payload_json(convert_system_sample(1700000002, cpu, v, shared, none));
  EXPECT_EQ(third["sysDiskInfo"]["readOps"], 1065536);
}

// A whole tick's text: the rows in key order among the blocks, identities
// merged into them, number forms and escapes as the records write them.
TEST(SystemPayload, EncodedTextOfATick) {
  using namespace sysattr;
  // Chosen for its number forms: 1e-7 needs exponent notation, the NaN among the single processors
  // becomes null, and negative zero keeps its sign.
  CpuLoads cpu{12.5, 0.1, 1e-7, 0, json::array({1.5, std::nan(""), -0.0})};
  SystemValues v = {{std::string(kFreePages), 2}, {std::string(kPhysicalMemory), 6442450944}};
  ProcessTable t;
  t[7] = identity("Notes", "com.a.notes");
  auto rows = process_rows({{{"pid", 7}, {"cpuUsage", 0.25}, {"name", "No&tes"}}, {{"pid", 8}, {"memAnon", 1e21}}});
  enrich_processes(rows, &t);
  SystemPayload p = convert_system_sample(1700000000, cpu, v, std::make_shared<const std::vector<ProcessRow>>(rows), {});
  std::string text;
  ASSERT_TRUE(append_system_payload(text, p));
  // The blocks follow key order, so processes comes first and the overall timeStamp last. Two free
  // pages give 2 * 16384 = 32768, the memory size is above 2^30 and is taken as bytes, and values
  // that were not reported appear as 0 instead of being left out.
  EXPECT_EQ(text,
            R"({"processes":[{"CFBundleIdentifier":"com.a.notes","Name":"Notes","cpuUsage":0.25,"name":"No\u0026tes",)"
            R"("pid":7},{"memAnon":1e+21,"pid":8}],)"
            R"("sysCPUInfo":{"niceLoad":0,"perCPU":[1.5,null,-0],"systemLoad":1e-7,"timeStamp":1700000000,)"
            R"("totalLoad":12.5,"type":"sys_cpu","userLoad":0.1},)"
            R"("sysDiskInfo":{"dataRead":0,"dataWritten":0,"readOps":0,"timeStamp":1700000000,"type":"sys_disk",)"
            R"("writeOps":0},)"
            R"("sysMemInfo":{"appMemory":0,"cachedFiles":0,"compressed":0,"freeMemory":32768,)"
            R"("physMemSize":6442450944,"swapUsed":0,"timeStamp":1700000000,"type":"sys_mem","usedMemory":0,)"
            R"("wiredMemory":0},"timeStamp":1700000000})");
  // A missing process list is still written, as null, so the key is present in each payload.
  p.processes = nullptr;
  text.clear();
  ASSERT_TRUE(append_system_payload(text, p));
  EXPECT_EQ(text.substr(0, 17), R"({"processes":null)");
}

TEST(NetworkTraffic, RunningTotalsBecomeIntervals) {
  using device::instruments::NetworkUpdate;
  NetworkTraffic t;
  // The values are received packets, received bytes, sent packets, sent bytes and the connection
  // serial. Connection 7 reaches 1500 received bytes in two updates and connection 8 adds another
  // 1500, which makes 3000.
  t.add(NetworkUpdate{1, 1000, 2, 50, 7, 0});
  t.add(NetworkUpdate{3, 1500, 2, 50, 7, 0});
  t.add(NetworkUpdate{1, 1500, 1, 50, 8, 0});  // a second connection with the same totals
  json a = t.take(10);
  EXPECT_EQ(a, (json{{"timeStamp", 10}, {"type", "network"}, {"rxBytes", 3000}, {"txBytes", 100},
                     {"rxPackets", 4}, {"txPackets", 3}}));
  t.add(NetworkUpdate{3, 200, 2, 50, 7, 0});  // went back: adds nothing
  // Reading the sample also starts the next interval, so each take() below sees only what was
  // added since the one before.
  EXPECT_EQ(t.take(11)["rxBytes"], 0);
  // 300 is still below the old peak of 1500, but it is measured from the 200 of the last update.
  t.add(NetworkUpdate{3, 300, 2, 50, 7, 0});
  EXPECT_EQ(t.take(12)["rxBytes"], 100) << "from the new baseline";
  EXPECT_EQ(t.take(13)["rxBytes"], 0) << "no traffic: zeros";
}

TEST(Energy, ReplyPids) {
  dtx::Dict reply;
  // The prefix and the closing brace are removed independently, so 812} is read as 812 as well.
  // The result keeps the order of the reply and does not merge repeats.
  for (const char* k : {"uint64{812}", "812}", "abc", "uint64{}", "77", "-3"}) reply.add(k, dtx::Dynamic(dtx::Dict{}));
  EXPECT_EQ(energy_reply_pids(reply), (std::vector<std::uint64_t>{812, 812, 77}));
}

TEST(Energy, EstimateFromCpuTime) {
  // Pid and CPU time are passed as dynamic values so that the calls below can vary their kinds:
  // signed, unsigned, float and text.
  auto row = [](dtx::Dynamic pid, dtx::Dynamic cpu) {
    dtx::Dict d;
    d.add("pid", std::move(pid));
    d.add(std::string(kCpuTimeAttribute), std::move(cpu));
    return d;
  };
  CpuTimeMarks marks;
  std::vector<std::uint64_t> wanted = {812, 9};
  // Process 812 is named by a float here and by integers later, and all of them must lead to the
  // same mark.
  auto out = estimate_energy_from_cpu({row(dtx::Dynamic(812.0), dtx::Dynamic(std::int64_t{5000000000})),
                                       row(dtx::Dynamic(std::uint64_t{3}), dtx::Dynamic(1.0))},
                                      wanted, 1.0, marks);
  EXPECT_TRUE(out.empty()) << "first sight only marks";
  EXPECT_FALSE(marks.contains(3)) << "an unwanted process leaves no mark";
  // 500000000 more over one second gives the cost expected below.
  out = estimate_energy_from_cpu({row(dtx::Dynamic(std::uint64_t{812}), dtx::Dynamic(std::uint64_t{5500000000}))},
                                 wanted, 2.0, marks);
  EXPECT_EQ(out, (json{{"812", {{"energy.version", 3}, {"energy.cost", 500000000.0}}}}));
  out = estimate_energy_from_cpu({row(dtx::Dynamic(std::int64_t{812}), dtx::Dynamic(std::int64_t{4}))}, wanted, 3.0,
                                 marks);
  EXPECT_TRUE(out.empty()) << "a counter that went back";
  EXPECT_EQ(marks.at(812).cpu, 4.0) << "and becomes the new mark";
  // The tick is again 3.0, so there is no interval to divide by. The mark still moves from 4 to
  // 10, which the last check depends on.
  out = estimate_energy_from_cpu({row(dtx::Dynamic(std::int64_t{812}), dtx::Dynamic(std::int64_t{10}))}, wanted, 3.0,
                                 marks);
  EXPECT_TRUE(out.empty()) << "no time passed";
  // A text is no CPU time, so the row is passed over before its mark is touched.
  out = estimate_energy_from_cpu({row(dtx::Dynamic(std::int64_t{812}), dtx::Dynamic("x"))}, wanted, 4.0, marks);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(marks.at(812).cpu, 10.0) << "a value of another kind leaves the mark";
}

}  // namespace
}  // namespace tobrin::services::monitor
