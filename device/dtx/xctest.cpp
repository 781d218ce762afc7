#include "device/dtx/xctest.h"

#include <array>

#include "device/dtx/dtx_words.h"

namespace tobrin::device::dtx {
namespace {

using plist::Value;

constexpr std::array<std::string_view, 2> kConfigurationChain = {words::kTestConfigurationClass, words::kBaseClass};
constexpr std::array<std::string_view, 2> kCapabilitiesChain = {words::kCapabilitiesClass, words::kBaseClass};
constexpr std::array<std::string_view, 2> kIdentifierChain = {words::kTestIdentifierClass, words::kBaseClass};
constexpr std::array<std::string_view, 2> kIdentifierSetChain = {words::kTestIdentifierSetClass, words::kBaseClass};
constexpr std::array<std::string_view, 2> kSelectionChain = {words::kTestSelectionClass, words::kBaseClass};

Value uid(PlistUID u) { return Value(u); }
Value null_uid() { return Value(PlistUID{0}); }

void add(plist::Dictionary& object, std::string_view key, Value v) { object.add(std::string(key), std::move(v)); }

Result<void> add_encoded(plist::Dictionary& object, std::string_view key, const Dynamic& v, ObjectTable& t) {
  add(object, key, uid(TRY(encode_archive_value(v, t))));
  return {};
}

List string_values(const std::vector<std::string>& names) { return List(names.begin(), names.end()); }

XCTTestIdentifierSet identifier_set(const std::vector<std::string>& names, TestListMode mode) {
  return XCTTestIdentifierSet{parse_test_identifiers(names, mode)};
}

XCTCapabilities ide_capabilities() {
  XCTCapabilities caps;
  for (std::string_view name : words::kTestCapabilityNames) caps.CapabilitiesDictionary.add(std::string(name), true);
  return caps;
}

// Components of a test name: outer "/" cut, split at every "/".
std::vector<std::string> components_of(std::string_view name) {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  std::vector<std::string> parts;
  for (;;) {
    const auto slash = name.find('/');
    parts.emplace_back(name.substr(0, slash));
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

std::vector<XCTTestIdentifier> parse_test_identifiers(const std::vector<std::string>& names, TestListMode mode) {
  std::vector<XCTTestIdentifier> out;
  out.reserve(names.size() * 3);
  const bool skip = mode == TestListMode::kSkip;
  for (const std::string& name : names) {
    std::vector<std::string> parts = components_of(name);
    const std::string& last = parts.back();
    if (last.ends_with(')')) {
      out.push_back({parts, 0});
      if (last.ends_with("()") && parts.size() == 2 && last.size() > 2) {
        std::vector<std::string> short_form = {parts[0], last.substr(0, last.size() - 2)};
        if (skip) out.push_back({short_form, 6});
        out.push_back({std::move(short_form), 2});
      }
    } else if (parts.size() == 1) {
      out.push_back({parts, 3});
      out.push_back({std::move(parts), 1});
    } else {
      if (skip) out.push_back({parts, 6});
      out.push_back({parts, 2});
      out.push_back({std::move(parts), 1});
    }
  }
  return out;
}

Result<PlistUID> encode_xctest_configuration(const Dynamic& value, ObjectTable& t) {
  const XCTestConfiguration& c = value.as<XCTestConfiguration>();
  const PlistUID n = begin_object(t, kConfigurationChain);
  plist::Dictionary o = object_start(n);
  TRY(add_encoded(o, words::kSessionIdentifierKey, NSUUID{uuid_bytes(c.SessionIdentifier)}, t));
  TRY(add_encoded(o, words::kTestBundleUrlKey, NSURL{c.TestBundleURL}, t));
  add(o, words::kInitializeForUiTestingKey, Value(plist::Boolean{c.InitializeForUITesting}));
  if (c.InitializeForUITesting) {
    TRY(add_encoded(o, words::kAutomationFrameworkPathKey, Dynamic(words::kAutomationFrameworkPath), t));
  }
  if (!c.ProductModuleName.empty()) TRY(add_encoded(o, words::kProductModuleNameKey, c.ProductModuleName, t));
  if (!c.TargetApplicationBundleID.empty() && !c.TargetApplicationPath.empty()) {
    TRY(add_encoded(o, words::kTargetApplicationBundleIdKey, c.TargetApplicationBundleID, t));
    TRY(add_encoded(o, words::kTargetApplicationPathKey, c.TargetApplicationPath, t));
  }
  TRY(add_encoded(o, words::kIdeCapabilitiesKey, ide_capabilities(), t));
  Dict aggregate;
  aggregate.add(std::string(words::kSuiteRecordsKey), Dict{});
  TRY(add_encoded(o, words::kAggregateStatisticsKey, std::move(aggregate), t));
  add(o, words::kFormatVersionKey, Value(plist::Integer::from_unsigned(words::kFormatVersion)));
  if (!c.TestsToRun.empty()) {
    TRY(add_encoded(o, words::kTestsToRunKey, ArchiveObjectList{string_values(c.TestsToRun)}, t));
    TRY(add_encoded(o, words::kTestIdentifiersToRunKey, identifier_set(c.TestsToRun, TestListMode::kRun), t));
  }
  if (!c.TestsToSkip.empty()) {
    TRY(add_encoded(o, words::kTestsToSkipKey, ArchiveObjectList{string_values(c.TestsToSkip)}, t));
    TRY(add_encoded(o, words::kTestIdentifiersToSkipKey, identifier_set(c.TestsToSkip, TestListMode::kSkip), t));
  }
  if (!c.TestsToRun.empty() || !c.TestsToSkip.empty()) {
    TestIdentifierSelection selection;
    if (!c.TestsToRun.empty()) selection.IdentifiersToRun = identifier_set(c.TestsToRun, TestListMode::kRun);
    if (!c.TestsToSkip.empty()) selection.IdentifiersToSkip = identifier_set(c.TestsToSkip, TestListMode::kSkip);
    TRY(add_encoded(o, words::kTestSelectionKey, std::move(selection), t));
  }
  for (std::string_view key : words::kConfigurationTrueKeys) add(o, key, Value(plist::Boolean{true}));
  for (std::string_view key : words::kConfigurationFalseKeys) add(o, key, Value(plist::Boolean{false}));
  for (std::size_t i = 0; i < words::kConfigurationNumberKeys.size(); ++i) {
    add(o, words::kConfigurationNumberKeys[i],
        Value(plist::Integer::from_unsigned(words::kConfigurationNumberValues[i])));
  }
  for (std::string_view key : words::kConfigurationNullKeys) add(o, key, null_uid());
  t.set(n, Value(std::move(o)));
  return n;
}

Result<PlistUID> encode_xct_capabilities(const Dynamic& value, ObjectTable& t) {
  const PlistUID n = begin_object(t, kCapabilitiesChain);
  plist::Dictionary o = object_start(n);
  TRY(add_encoded(o, words::kCapabilitiesDictionaryKey, value.as<XCTCapabilities>().CapabilitiesDictionary, t));
  t.set(n, Value(std::move(o)));
  return n;
}

Result<PlistUID> encode_xct_test_identifier(const Dynamic& value, ObjectTable& t) {
  const XCTTestIdentifier& id = value.as<XCTTestIdentifier>();
  const PlistUID n = begin_object(t, kIdentifierChain);
  plist::Dictionary o = object_start(n);
  add(o, words::kIdentifierOptionsKey, Value(plist::Integer::from_unsigned(id.Options)));
  add(o, words::kIdentifierNullKey, null_uid());
  if (id.Options & XCTTestIdentifier::kOptionFlag1) add(o, words::kIdentifierFlag1Key, Value(plist::Boolean{true}));
  if (id.Options & XCTTestIdentifier::kOptionFlag2) add(o, words::kIdentifierFlag2Key, Value(plist::Boolean{true}));
  if (id.Options & XCTTestIdentifier::kOptionFlag4) add(o, words::kIdentifierFlag4Key, Value(plist::Boolean{true}));
  add(o, words::kIdentifierComponentsKey, uid(TRY(encode_array(string_values(id.Components), t))));
  t.set(n, Value(std::move(o)));
  return n;
}

Result<PlistUID> encode_xct_test_identifier_set(const Dynamic& value, ObjectTable& t) {
  const PlistUID n = begin_object(t, kIdentifierSetChain);
  plist::Dictionary o = object_start(n);
  const auto& ids = value.as<XCTTestIdentifierSet>().Identifiers;
  add(o, words::kIdentifierSetKey, uid(TRY(encode_value_list(List(ids.begin(), ids.end()), t))));
  t.set(n, Value(std::move(o)));
  return n;
}

Result<PlistUID> encode_test_identifier_selection(const Dynamic& value, ObjectTable& t) {
  const TestIdentifierSelection& s = value.as<TestIdentifierSelection>();
  const PlistUID n = begin_object(t, kSelectionChain);
  plist::Dictionary o = object_start(n);
  for (std::string_view key : words::kSelectionNullKeys) add(o, key, null_uid());
  const std::pair<std::string_view, const std::optional<XCTTestIdentifierSet>*> sets[] = {
      {words::kSelectionRunKey, &s.IdentifiersToRun}, {words::kSelectionSkipKey, &s.IdentifiersToSkip}};
  for (const auto& [key, set] : sets) {
    if (set->has_value()) {
      TRY(add_encoded(o, key, **set, t));
    } else {
      add(o, key, null_uid());
    }
  }
  t.set(n, Value(std::move(o)));
  return n;
}

Dynamic decode_xct_capabilities(const plist::Dictionary& object, ArchiveReader& r) {
  XCTCapabilities caps;
  const plist::Value* v = object.find(words::kCapabilitiesDictionaryKey);
  const auto* u = v ? v->get_if<plist::Uid>() : nullptr;
  if (u != nullptr && u->value < r.table().items.size()) {
    if (const auto* entry = r.table().items[u->value].get_if<plist::Dictionary>()) {
      if (auto d = r.decode_dictionary(*entry)) caps.CapabilitiesDictionary = std::move(*d);
    }
  }
  return caps;
}

}  // namespace tobrin::device::dtx
