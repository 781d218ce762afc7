#include "device/dtx/json.h"

#include <cmath>

#include "base/strings.h"

namespace tobrin::device::dtx {
namespace {

using nlohmann::json;

json list_json(const List& items) {
  json out = json::array();
  for (const Dynamic& item : items) out.push_back(to_json(item));
  return out;
}

json dict_json(const Dict& d) {
  json out = json::object();
  for (std::size_t i = 0; i < d.size(); ++i) out[d.keys()[i]] = to_json(d.values()[i]);
  return out;
}

json strings_json(const std::vector<std::string>& items) {
  json out = json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

json real_json(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

json identifier_json(const XCTTestIdentifier& id) {
  return json{{"Components", strings_json(id.Components)}, {"Options", id.Options}};
}

json identifier_set_json(const XCTTestIdentifierSet& s) {
  json out = json::array();
  for (const auto& id : s.Identifiers) out.push_back(identifier_json(id));
  return json{{"Identifiers", out}};
}

}  // namespace

json to_json(const Dynamic& v) {
  using K = Dynamic::Kind;
  switch (v.kind()) {
    case K::kAbsent: return nullptr;
    case K::kBool: return v.as<bool>();
    case K::kInt32: return v.as<std::int32_t>();
    case K::kInt64: return v.as<std::int64_t>();
    case K::kUint32: return v.as<std::uint32_t>();
    case K::kUint64: return v.as<std::uint64_t>();
    case K::kFloat32: return real_json(v.as<float>());
    case K::kFloat64: return real_json(v.as<double>());
    case K::kString: return v.as<std::string>();
    case K::kBytes: return hex_lower(v.as<Bytes>());
    case K::kList: return list_json(v.as<List>());
    case K::kDict: return dict_json(v.as<Dict>());
    case K::kUid: return json{{"UID", v.as<PlistUID>().value}};
    case K::kStringList: return strings_json(v.as<StringList>().Values);
    case K::kNSError: {
      const auto& e = v.as<NSError>();
      return json{{"ErrorCode", e.ErrorCode}, {"Domain", e.Domain}, {"UserInfo", dict_json(e.UserInfo)}};
    }
    case K::kNSDate: return v.as<NSDate>().text();
    case K::kNSUUID: return v.as<NSUUID>().text();
    case K::kNSURL: return json{{"Path", v.as<NSURL>().Path}};
    case K::kNSValue: return json{{"NSSpecial", v.as<NSValue>().NSSpecial}, {"NSRectval", v.as<NSValue>().NSRectval}};
    case K::kNSNull: return json::object();
    case K::kArchiveArray: return json{{"Values", list_json(v.as<ArchiveArray>().Values)}};
    case K::kArchiveValueList: return json{{"Values", list_json(v.as<ArchiveValueList>().Values)}};
    case K::kArchiveObjectList: return json{{"Objects", list_json(v.as<ArchiveObjectList>().Objects)}};
    case K::kArchiveDictionary: return json{{"Dict", dict_json(v.as<ArchiveDictionary>().Dict)}};
    case K::kTapMessage: return json{{"DTTapMessagePlist", dict_json(v.as<TapMessage>().DTTapMessagePlist)}};
    case K::kClusterInfo:
      return json{{"ClusterID", v.as<ClusterInfo>().ClusterID}, {"ClusterFlags", v.as<ClusterInfo>().ClusterFlags}};
    case K::kXCTestConfiguration: {
      const auto& c = v.as<XCTestConfiguration>();
      return json{{"SessionIdentifier", NSUUID{Bytes(c.SessionIdentifier.begin(), c.SessionIdentifier.end())}.text()},
                  {"ProductModuleName", c.ProductModuleName},
                  {"TestBundleURL", c.TestBundleURL},
                  {"TargetApplicationBundleID", c.TargetApplicationBundleID},
                  {"TargetApplicationPath", c.TargetApplicationPath},
                  {"InitializeForUITesting", c.InitializeForUITesting},
                  {"TestsToRun", strings_json(c.TestsToRun)},
                  {"TestsToSkip", strings_json(c.TestsToSkip)}};
    }
    case K::kXCTCapabilities:
      return json{{"CapabilitiesDictionary", dict_json(v.as<XCTCapabilities>().CapabilitiesDictionary)}};
    case K::kXCTTestIdentifier: return identifier_json(v.as<XCTTestIdentifier>());
    case K::kXCTTestIdentifierSet: return identifier_set_json(v.as<XCTTestIdentifierSet>());
    case K::kTestIdentifierSelection: {
      const auto& s = v.as<TestIdentifierSelection>();
      return json{{"IdentifiersToRun", s.IdentifiersToRun ? identifier_set_json(*s.IdentifiersToRun) : json(nullptr)},
                  {"IdentifiersToSkip", s.IdentifiersToSkip ? identifier_set_json(*s.IdentifiersToSkip) : json(nullptr)}};
    }
  }
  return nullptr;
}

}  // namespace tobrin::device::dtx
