#include "device/dtx/xctest.h"

#include <gtest/gtest.h>

#include <set>

#include "device/dtx/dtx_words.h"
#include "device/dtx/testing/print.h"
#include "device/dtx/testing/raw_archive.h"

namespace tobrin::device::dtx {
namespace {

using testing::RawArchive;
using testing::uid;
using testing::uids;

struct Table {
  std::vector<plist::Value> entries;
  const plist::Dictionary& at(std::uint64_t i) const { return entries.at(i).as<plist::Dictionary>(); }
  std::string class_of(std::uint64_t i) const {
    const auto cls = at(i).find("$class")->as<plist::Uid>().value;
    return at(cls).find("$classname")->as<plist::String>().value;
  }
  std::uint64_t ref(std::uint64_t i, std::string_view key) const { return at(i).find(key)->as<plist::Uid>().value; }
};

Table table_of(const Dynamic& v) {
  const plist::Value root = MUST(plist::decode_plist(MUST(archive(v))));
  return Table{root.as<plist::Dictionary>().find("$objects")->as<plist::Array>().items};
}

std::set<std::string> keys_of(const plist::Dictionary& d) {
  std::set<std::string> keys;
  for (const auto& e : d) keys.insert(e.key);
  return keys;
}

XCTestConfiguration full_configuration() {
  XCTestConfiguration c;
  c.SessionIdentifier = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  c.ProductModuleName = "AppUITests";
  c.TestBundleURL = "/private/var/containers/Bundle/Application/X/Runner.app/PlugIns/AppUITests.xctest";
  c.TargetApplicationBundleID = "com.example.app";
  c.TargetApplicationPath = "/private/var/containers/Bundle/Application/Y/App.app";
  c.InitializeForUITesting = true;
  c.TestsToRun = {"AppUITests/testLogin", "AppUITests"};
  c.TestsToSkip = {"AppUITests/testSlow()"};
  return c;
}

TEST(XCTestConfiguration, MinimalObjectHas26Keys) {
  const Table t = table_of(XCTestConfiguration{});
  const auto& o = t.at(1);
  EXPECT_EQ(o.size(), 26u);
  std::set<std::string> want = {"$class", "sessionIdentifier", "testBundleURL", "initializeForUITesting",
                                "IDECapabilities", "aggregateStatisticsBeforeCrash", "formatVersion"};
  for (auto k : words::kConfigurationTrueKeys) want.emplace(k);
  for (auto k : words::kConfigurationFalseKeys) want.emplace(k);
  for (auto k : words::kConfigurationNumberKeys) want.emplace(k);
  for (auto k : words::kConfigurationNullKeys) want.emplace(k);
  EXPECT_EQ(keys_of(o), want);
  EXPECT_EQ(t.class_of(1), "XCTestConfiguration");
  EXPECT_EQ(t.class_of(t.ref(1, "sessionIdentifier")), "NSUUID");
  EXPECT_EQ(t.at(t.ref(1, "sessionIdentifier")).find("NS.uuidbytes")->as<plist::Data>().value, Bytes(16, 0));
  const auto url = t.ref(1, "testBundleURL");
  EXPECT_EQ(t.entries[t.ref(url, "NS.relative")].as<plist::String>().value, "file://");
  EXPECT_FALSE(o.find("initializeForUITesting")->as<plist::Boolean>().value);
  EXPECT_EQ(o.find("formatVersion")->as<plist::Integer>().value, 2u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(o.find(words::kConfigurationNumberKeys[i])->as<plist::Integer>().value,
              words::kConfigurationNumberValues[i]);
  }
  for (auto k : words::kConfigurationTrueKeys) EXPECT_TRUE(o.find(k)->as<plist::Boolean>().value) << k;
  for (auto k : words::kConfigurationFalseKeys) EXPECT_FALSE(o.find(k)->as<plist::Boolean>().value) << k;
  for (auto k : words::kConfigurationNullKeys) EXPECT_EQ(o.find(k)->as<plist::Uid>().value, 0u) << k;
  for (const auto& e : t.entries) {
    if (const auto* d = e.get_if<plist::Dictionary>(); d && d->find("$class")) {
      const std::string cls = t.entries[d->find("$class")->as<plist::Uid>().value]
                                  .as<plist::Dictionary>()
                                  .find("$classname")
                                  ->as<plist::String>()
                                  .value;
      EXPECT_TRUE(cls != "XCTTestIdentifierSet" && cls != "NSSet" && cls != "XCTTestIdentifierSelection") << cls;
    }
  }
}

TEST(XCTestConfiguration, EveryOptionalFieldGives35Keys) {
  const Table t = table_of(full_configuration());
  const auto& o = t.at(1);
  EXPECT_EQ(o.size(), 35u);
  for (const char* k : {"automationFrameworkPath", "productModuleName", "targetApplicationBundleID",
                        "targetApplicationPath", "testsToRun", "testIdentifiersToRun", "testsToSkip",
                        "testIdentifiersToSkip", "testIdentifierSelection"}) {
    EXPECT_TRUE(o.find(k) != nullptr) << k;
  }
  EXPECT_EQ(t.entries[t.ref(1, "automationFrameworkPath")].as<plist::String>().value,
            "/Developer/Library/PrivateFrameworks/XCTAutomationSupport.framework");
  EXPECT_EQ(t.class_of(t.ref(1, "testsToRun")), "NSSet");
  EXPECT_EQ(t.class_of(t.ref(1, "testIdentifiersToRun")), "XCTTestIdentifierSet");
  const auto selection = t.ref(1, "testIdentifierSelection");
  EXPECT_EQ(t.class_of(selection), "XCTTestIdentifierSelection");
  EXPECT_EQ(t.class_of(t.ref(selection, "identifiersToRun")), "XCTTestIdentifierSet");
  EXPECT_EQ(t.class_of(t.ref(selection, "identifiersToSkip")), "XCTTestIdentifierSet");
  // The run identifiers appear twice: under their key and inside the selection.
  std::size_t run_sets = 0;
  for (std::uint64_t i = 0; i < t.entries.size(); ++i) {
    const auto* d = t.entries[i].get_if<plist::Dictionary>();
    if (d && d->find("$class") && t.class_of(i) == "XCTTestIdentifier") {
      const auto comps = t.at(t.ref(i, "c")).find("NS.objects")->as<plist::Array>().items;
      if (comps.size() == 2 && t.entries[comps[1].as<plist::Uid>().value].as<plist::String>().value == "testLogin") {
        ++run_sets;
      }
    }
  }
  EXPECT_EQ(run_sets, 4u);  // two identifiers (options 2 and 1), each twice
}

TEST(XCTestConfiguration, ConditionalKeys) {
  struct Row {
    const char* name;
    XCTestConfiguration c;
    std::vector<std::string> present, absent;
  };
  XCTestConfiguration ui;
  ui.InitializeForUITesting = true;
  XCTestConfiguration bundle_only;
  bundle_only.TargetApplicationBundleID = "com.example.app";
  XCTestConfiguration path_only;
  path_only.TargetApplicationPath = "/App.app";
  XCTestConfiguration skip_only;
  skip_only.TestsToSkip = {"Suite/testA"};
  const Row rows[] = {
      {"ui testing", ui, {"automationFrameworkPath"}, {"productModuleName"}},
      {"bundle without path", bundle_only, {}, {"targetApplicationBundleID", "targetApplicationPath"}},
      {"path without bundle", path_only, {}, {"targetApplicationBundleID", "targetApplicationPath"}},
      {"skip only", skip_only, {"testsToSkip", "testIdentifiersToSkip", "testIdentifierSelection"},
       {"testsToRun", "testIdentifiersToRun"}},
  };
  for (const Row& r : rows) {
    const Table t = table_of(r.c);
    EXPECT_EQ(t.at(1).size(), 26u + r.present.size()) << r.name;
    for (const auto& k : r.present) EXPECT_TRUE(t.at(1).find(k)) << r.name << " " << k;
    for (const auto& k : r.absent) EXPECT_FALSE(t.at(1).find(k)) << r.name << " " << k;
  }
  const Table t = table_of(skip_only);
  const auto selection = t.ref(1, "testIdentifierSelection");
  EXPECT_EQ(t.ref(selection, "identifiersToRun"), 0u);
  EXPECT_EQ(t.class_of(t.ref(selection, "identifiersToSkip")), "XCTTestIdentifierSet");
}

TEST(XCTestConfiguration, CapabilitiesAndFixedDictionary) {
  const Table t = table_of(XCTestConfiguration{});
  const auto caps = t.ref(1, "IDECapabilities");
  EXPECT_EQ(t.class_of(caps), "XCTCapabilities");
  const auto dict = t.ref(caps, "capabilities-dictionary");
  EXPECT_EQ(t.class_of(dict), "NSDictionary");
  const auto& keys = t.at(dict).find("NS.keys")->as<plist::Array>().items;
  const auto& values = t.at(dict).find("NS.objects")->as<plist::Array>().items;
  ASSERT_EQ(keys.size(), 10u);
  std::set<std::string> names;
  for (std::size_t i = 0; i < 10; ++i) {
    names.insert(t.entries[keys[i].as<plist::Uid>().value].as<plist::String>().value);
    EXPECT_TRUE(t.entries[values[i].as<plist::Uid>().value].as<plist::Boolean>().value);
  }
  EXPECT_EQ(names, std::set<std::string>(words::kTestCapabilityNames.begin(), words::kTestCapabilityNames.end()));

  const auto fixed = t.ref(1, "aggregateStatisticsBeforeCrash");
  const auto& fk = t.at(fixed).find("NS.keys")->as<plist::Array>().items;
  ASSERT_EQ(fk.size(), 1u);
  EXPECT_EQ(t.entries[fk[0].as<plist::Uid>().value].as<plist::String>().value, "XCSuiteRecordsKey");
  const auto inner = t.at(fixed).find("NS.objects")->as<plist::Array>().items[0].as<plist::Uid>().value;
  EXPECT_TRUE(t.at(inner).find("NS.keys")->as<plist::Array>().items.empty());
  EXPECT_TRUE(t.at(inner).find("NS.objects")->as<plist::Array>().items.empty());
}

TEST(XCTTestIdentifier, LayoutAndOptionFlags) {
  const Table t = table_of(XCTTestIdentifier{{"A", "b"}, 2});
  ASSERT_EQ(t.entries.size(), 7u);
  EXPECT_EQ(keys_of(t.at(1)), (std::set<std::string>{"o", "a", "ocm", "$class", "c"}));
  EXPECT_EQ(t.ref(1, "c"), 3u);
  EXPECT_EQ(t.class_of(3), "NSArray");
  EXPECT_EQ(t.entries[5].as<plist::String>().value, "A");
  EXPECT_EQ(t.entries[6].as<plist::String>().value, "b");

  const std::pair<std::uint64_t, std::set<std::string>> rows[] = {
      {0, {}}, {1, {"oc"}}, {2, {"ocm"}}, {3, {"oc", "ocm"}}, {6, {"ocm", "os"}}, {8, {}},
  };
  for (const auto& [options, flags] : rows) {
    const Table id = table_of(XCTTestIdentifier{{"S"}, options});
    std::set<std::string> want = {"o", "a", "$class", "c"};
    want.insert(flags.begin(), flags.end());
    EXPECT_EQ(keys_of(id.at(1)), want) << options;
    EXPECT_EQ(id.at(1).find("o")->as<plist::Integer>().value, options);
    for (const auto& f : flags) EXPECT_TRUE(id.at(1).find(f)->as<plist::Boolean>().value);
  }
  const Table empty = table_of(XCTTestIdentifier{{}, 0});
  EXPECT_TRUE(empty.at(empty.ref(1, "c")).find("NS.objects")->as<plist::Array>().items.empty());
}

TEST(TestIdentifierSelection, AbsentSetsAreNullReferences) {
  const Table t = table_of(TestIdentifierSelection{});
  EXPECT_EQ(t.entries.size(), 3u);
  EXPECT_EQ(t.ref(1, "identifiersToRun"), 0u);
  EXPECT_EQ(t.ref(1, "identifiersToSkip"), 0u);
  EXPECT_EQ(t.ref(1, "tagsToRun"), 0u);
  EXPECT_EQ(t.ref(1, "tagsToSkip"), 0u);
}

TEST(ParseTestIdentifiers, Table) {
  using Ids = std::vector<XCTTestIdentifier>;
  struct Row {
    std::string name;
    Ids run, skip;
  };
  const Row rows[] = {
      {"Suite", {{{"Suite"}, 3}, {{"Suite"}, 1}}, {{{"Suite"}, 3}, {{"Suite"}, 1}}},
      {"/Suite/testA/",
       {{{"Suite", "testA"}, 2}, {{"Suite", "testA"}, 1}},
       {{{"Suite", "testA"}, 6}, {{"Suite", "testA"}, 2}, {{"Suite", "testA"}, 1}}},
      {"Suite/testA()",
       {{{"Suite", "testA()"}, 0}, {{"Suite", "testA"}, 2}},
       {{{"Suite", "testA()"}, 0}, {{"Suite", "testA"}, 6}, {{"Suite", "testA"}, 2}}},
      {"Suite/test(x)", {{{"Suite", "test(x)"}, 0}}, {{{"Suite", "test(x)"}, 0}}},
      {"A/B/c()", {{{"A", "B", "c()"}, 0}}, {{{"A", "B", "c()"}, 0}}},
      {"Suite/()", {{{"Suite", "()"}, 0}}, {{{"Suite", "()"}, 0}}},
      {"testA()", {{{"testA()"}, 0}}, {{{"testA()"}, 0}}},
      {"A//B",
       {{{"A", "", "B"}, 2}, {{"A", "", "B"}, 1}},
       {{{"A", "", "B"}, 6}, {{"A", "", "B"}, 2}, {{"A", "", "B"}, 1}}},
      {"", {{{""}, 3}, {{""}, 1}}, {{{""}, 3}, {{""}, 1}}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(parse_test_identifiers({r.name}, TestListMode::kRun), r.run) << r.name;
    EXPECT_EQ(parse_test_identifiers({r.name}, TestListMode::kSkip), r.skip) << r.name;
  }
  const auto several = parse_test_identifiers({"B", "A/x"}, TestListMode::kRun);
  ASSERT_EQ(several.size(), 4u);
  EXPECT_EQ(several[0].Components, (std::vector<std::string>{"B"}));
  EXPECT_EQ(several[2].Components, (std::vector<std::string>{"A", "x"}));
}

TEST(XCTCapabilities, DecodesWhatItCanAndIsEmptyOtherwise) {
  XCTCapabilities caps;
  caps.CapabilitiesDictionary.add("test iterations", true);
  EXPECT_EQ(MUST(unarchive(MUST(archive(caps)))), (List{Dynamic(caps)}));

  auto decode_with = [](std::function<plist::Value(RawArchive&)> member) {
    RawArchive a;
    plist::Value m = member(a);
    std::vector<std::pair<std::string, plist::Value>> members;
    if (!m.is<plist::Dictionary>() || !m.as<plist::Dictionary>().empty()) {
      members.emplace_back("capabilities-dictionary", m);
    }
    a.set_root(a.add_object("XCTCapabilities", members));
    return MUST(unarchive(a.bytes())).front();
  };
  const Dynamic empty(XCTCapabilities{});
  EXPECT_EQ(decode_with([](RawArchive&) { return plist::Value(plist::Dictionary{}); }), empty);  // key missing
  EXPECT_EQ(decode_with([](RawArchive&) { return testing::str("caps"); }), empty);
  EXPECT_EQ(decode_with([](RawArchive&) { return uid(500); }), empty);
  EXPECT_EQ(decode_with([](RawArchive& a) { return uid(a.add(testing::str("not an object"))); }), empty);
}

}  // namespace
}  // namespace tobrin::device::dtx
