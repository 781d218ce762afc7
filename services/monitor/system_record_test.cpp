// What a recorded sample turns into: the NaN clean-up, the compact system
// sample and the process identities the session keeps.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "services/monitor/system_record.h"

namespace tobrin::services::monitor {
namespace {

using nlohmann::json;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SanitizeForJson, NaNBecomesNullInPlace) {
  // "c" nests an object in an array in an object, so the NaN under "e" is reached only if the
  // clean-up recurses through both kinds of container.
  json v = {{"a", kNaN}, {"b", json::array({1.5, kNaN})}, {"c", {{"d", json::array({json{{"e", kNaN}}})}}},
            {"inf", std::numeric_limits<double>::infinity()}, {"s", "NaN"}};
  json& out = sanitize_for_json(v);
  EXPECT_EQ(&out, &v) << "the same value comes back";
  EXPECT_EQ(v["a"], nullptr);
  EXPECT_EQ(v["b"], json::array({1.5, nullptr}));
  EXPECT_EQ(v["c"]["d"][0]["e"], nullptr);
  EXPECT_TRUE(std::isinf(v["inf"].get<double>())) << "infinities stay; the encoder writes them as null";
  EXPECT_EQ(v["s"], "NaN");
  // A NaN that is itself the whole value has no container around it and must be replaced through
  // the reference.
  json top = kNaN;
  EXPECT_EQ(sanitize_for_json(top), nullptr);
}

TEST(IsZeroValue, Table) {
  struct Case {
    json v;
    bool zero;
  };
  // The zeros cover signed, unsigned and both signs of floating zero. The text "0", false and
  // empty containers look empty but must count as values, or compacting would drop them.
  std::vector<Case> cases = {{nullptr, true},  {0, true},         {std::uint64_t{0}, true}, {0.0, true},
                             {-0.0, true},     {1, false},        {-1, false},              {0.5, false},
                             {kNaN, false},    {"0", false},      {false, false},           {json::array(), false},
                             {json::object(), false}};
  for (const auto& c : cases) EXPECT_EQ(is_zero_value(c.v), c.zero) << c.v.dump();
}

TEST(CompactProcessRow, Table) {
  struct Case {
    const char* name;
    json row;
    json want;
  };
  // "name" and "memAnon" stand for attributes outside the recorded list: they are present in the
  // input and missing from the wanted row.
  std::vector<Case> cases = {
      {"pid and attributes", {{"pid", 7}, {"name", "x"}, {"cpuUsage", 1.5}, {"physFootprint", 100}, {"memAnon", 3}},
       {{"pid", 7}, {"cpuUsage", 1.5}, {"physFootprint", 100}}},
      {"Pid when pid is missing", {{"Pid", 8}, {"threadCount", 4}}, {{"pid", 8}, {"threadCount", 4}}},
      {"pid wins over Pid", {{"pid", 1}, {"Pid", 2}}, {{"pid", 1}}},
      {"zero and null values dropped", {{"pid", 9}, {"cpuUsage", 0.0}, {"physFootprint", 0}, {"memResidentSize", nullptr}},
       {{"pid", 9}}},
      {"NaN is not zero", {{"pid", 9}, {"cpuUsage", kNaN}}, {{"pid", 9}, {"cpuUsage", kNaN}}},
      {"no id at all", {{"cpuUsage", 2}}, {{"cpuUsage", 2}}},
      {"all four attributes", {{"pid", 1}, {"cpuUsage", 1}, {"physFootprint", 2}, {"memResidentSize", 3}, {"threadCount", 4}},
       {{"pid", 1}, {"cpuUsage", 1}, {"physFootprint", 2}, {"memResidentSize", 3}, {"threadCount", 4}}},
  };
  for (const auto& c : cases) {
    // dump writes NaN as null, so the NaN case compares {"cpuUsage":null,"pid":9} on both sides; a
    // dropped key would still show up as a difference.
    json got = compact_process_row(c.row);
    // NaN never equals itself: compare the texts.
    EXPECT_EQ(got.dump(), c.want.dump()) << c.name;
  }
}

TEST(CompactSystemSample, OnlyTheProcessRowsChange) {
  // The second row has only "Pid", so the result must show it under "pid", while the first must
  // lose its name.
  json sample = {{"timeStamp", 1700000000},
                 {"sysCPUInfo", {{"totalLoad", 12.5}}},
                 {"processes", json::array({{{"pid", 1}, {"name", "launchd"}, {"cpuUsage", 0.5}}, {{"Pid", 2}}})}};
  json compact = compact_system_sample(sample);
  EXPECT_EQ(compact["timeStamp"], 1700000000);
  EXPECT_EQ(compact["sysCPUInfo"], sample["sysCPUInfo"]);
  EXPECT_EQ(compact["processes"], json::array({{{"pid", 1}, {"cpuUsage", 0.5}}, {{"pid", 2}}}));
  EXPECT_EQ(sample["processes"][0]["name"], "launchd") << "the full sample still goes to the page";
  // Three samples that must come back unchanged: a null list, a list of numbers and no list at
  // all.
  for (json other : {json{{"processes", nullptr}}, json{{"processes", json::array({1, 2})}}, json{{"a", 1}}}) {
    EXPECT_EQ(compact_system_sample(other), other) << other.dump();
  }
}

// Builds a payload from raw rows. Enriching has to happen before the rows move into the shared
// vector, which is const from then on. Without a table, nullptr is passed on to enrich_processes.
SystemPayload payload_of(std::vector<json> rows, const ProcessTable* table = nullptr) {
  auto r = process_rows(std::move(rows));
  enrich_processes(r, table);
  return {{{"timeStamp", 1700000000}, {"sysCPUInfo", {{"totalLoad", 12.5}}}},
          std::make_shared<const std::vector<ProcessRow>>(std::move(r))};
}

// The payload's compact form is that of its full JSON text.
TEST(CompactSystemSample, PayloadAsItsText) {
  ProcessTable table;
  auto id = std::make_shared<ProcessIdentity>();
  // Only the first two texts are filled. The table is keyed by process id, so this identity
  // belongs to the row with pid 1.
  id->texts = {"Notes", "com.a.notes", "", "", "", ""};
  table[1] = id;
  // In order: ordinary rows with an identity, a map next to a null (so nothing is compacted), a
  // lone number, an empty list, and no list, which must become null and not an empty array.
  const std::vector<SystemPayload> payloads = {
      payload_of({{{"pid", 1}, {"name", "launchd"}, {"cpuUsage", 0.5}, {"threadCount", 0}}, {{"Pid", 2}}}, &table),
      payload_of({{{"pid", 1}, {"cpuUsage", 0.5}}, json(nullptr)}),
      payload_of({json(3)}, &table),
      payload_of({}),
      {{{"timeStamp", 1}}, nullptr},
  };
  for (const auto& p : payloads) {
    std::string text;
    ASSERT_TRUE(append_system_payload(text, p));
    // The left side reads the rows directly, the right side goes through the written text and the
    // JSON overload. Comparing them keeps the two overloads from drifting apart.
    EXPECT_EQ(compact_system_sample(p), compact_system_sample(json::parse(text))) << text;
  }
}

TEST(ProcessIdentities, KeysOfEachRow) {
  ProcessTable table;
  auto id = std::make_shared<ProcessIdentity>();
  id->texts = {"Notes", "com.a.notes", "", "", "", ""};
  table[1] = id;
  // The row carries both spellings of id and name plus cpuUsage, which is not an identity key and
  // must not appear in the result.
  SystemPayload p = payload_of({{{"pid", 1}, {"name", "a"}, {"cpuUsage", 3}, {"CFBundleIdentifier", "com.x"},
                                 {"CFBundleDisplayName", "X"}, {"Pid", 1}, {"Name", "a"}},
                                {{"pid", 2}}},
                               &table);
  auto ids = process_identities(p);
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 2u);
  // "Name" changes from "a" to "Notes" and the bundle identifier to com.a.notes, while lower-case
  // "name" stays "a". The display name stays "X" because the identity's text for it is empty.
  EXPECT_EQ((*ids)[0], (json{{"pid", 1}, {"name", "a"}, {"CFBundleIdentifier", "com.a.notes"},
                             {"CFBundleDisplayName", "X"}, {"Pid", 1}, {"Name", "Notes"}}))
      << "the identity's texts over the row's own, its empty ones not";
  // No table entry exists for pid 2, so only the row's own key is left.
  EXPECT_EQ((*ids)[1], (json{{"pid", 2}}));
  // Each way to have no identities gives nullopt and not an empty list: no rows, no row pointer,
  // and a row that is not a map.
  EXPECT_FALSE(process_identities(payload_of({})));
  EXPECT_FALSE(process_identities({{{"timeStamp", 1}}, nullptr}));
  EXPECT_FALSE(process_identities(payload_of({json(1)})));
}

}  // namespace
}  // namespace tobrin::services::monitor
