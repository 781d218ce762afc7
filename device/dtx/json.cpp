#include "device/dtx/json.h"

#include <cmath>

#include "base/strings.h"

namespace tobrin::device::dtx {
namespace {

template <class Json>
Json list_json(const List& items) {
  Json out = Json::array();
  for (const Dynamic& item : items) out.push_back(to_json_as<Json>(item));
  return out;
}

template <class Json>
Json dict_json(const Dict& d) {
  Json out = Json::object();
  for (std::size_t i = 0; i < d.size(); ++i) out[d.keys()[i]] = to_json_as<Json>(d.values()[i]);
  return out;
}

template <class Json>
Json strings_json(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

template <class Json>
Json real_json(double v) {
  return std::isfinite(v) ? Json(v) : Json(nullptr);
}

template <class Json>
Json identifier_json(const XCTTestIdentifier& id) {
  return Json{{"Components", strings_json<Json>(id.Components)}, {"Options", id.Options}};
}

template <class Json>
Json identifier_set_json(const XCTTestIdentifierSet& s) {
  Json out = Json::array();
  for (const auto& id : s.Identifiers) out.push_back(identifier_json<Json>(id));
  return Json{{"Identifiers", out}};
}

}  // namespace

template <class Json>
Json to_json_as(const Dynamic& v) {
  using K = Dynamic::Kind;
  switch (v.kind()) {
    case K::kAbsent: return nullptr;
    case K::kBool: return v.as<bool>();
    case K::kInt32: return v.as<std::int32_t>();
    case K::kInt64: return v.as<std::int64_t>();
    case K::kUint32: return v.as<std::uint32_t>();
    case K::kUint64: return v.as<std::uint64_t>();
    case K::kFloat32: return real_json<Json>(v.as<float>());
    case K::kFloat64: return real_json<Json>(v.as<double>());
    case K::kString: return v.as<std::string>();
    case K::kBytes: return hex_lower(v.as<Bytes>());
    case K::kList: return list_json<Json>(v.as<List>());
    case K::kDict: return dict_json<Json>(v.as<Dict>());
    case K::kUid: return Json{{"UID", v.as<PlistUID>().value}};
    case K::kStringList: return strings_json<Json>(v.as<StringList>().Values);
    case K::kNSError: {
      const auto& e = v.as<NSError>();
      return Json{{"ErrorCode", e.ErrorCode}, {"Domain", e.Domain}, {"UserInfo", dict_json<Json>(e.UserInfo)}};
    }
    case K::kNSDate: return v.as<NSDate>().text();
    case K::kNSUUID: return v.as<NSUUID>().text();
    case K::kNSURL: return Json{{"Path", v.as<NSURL>().Path}};
    case K::kNSValue: return Json{{"NSSpecial", v.as<NSValue>().NSSpecial}, {"NSRectval", v.as<NSValue>().NSRectval}};
    case K::kNSNull: return Json::object();
    case K::kArchiveArray: return Json{{"Values", list_json<Json>(v.as<ArchiveArray>().Values)}};
    case K::kArchiveValueList: return Json{{"Values", list_json<Json>(v.as<ArchiveValueList>().Values)}};
    case K::kArchiveObjectList: return Json{{"Objects", list_json<Json>(v.as<ArchiveObjectList>().Objects)}};
    case K::kArchiveDictionary: return Json{{"Dict", dict_json<Json>(v.as<ArchiveDictionary>().Dict)}};
    case K::kTapMessage: return Json{{"DTTapMessagePlist", dict_json<Json>(v.as<TapMessage>().DTTapMessagePlist)}};
    case K::kClusterInfo:
      return Json{{"ClusterID", v.as<ClusterInfo>().ClusterID}, {"ClusterFlags", v.as<ClusterInfo>().ClusterFlags}};
    case K::kXCTestConfiguration: {
      const auto& c = v.as<XCTestConfiguration>();
      return Json{{"SessionIdentifier", NSUUID{Bytes(c.SessionIdentifier.begin(), c.SessionIdentifier.end())}.text()},
                  {"ProductModuleName", c.ProductModuleName},
                  {"TestBundleURL", c.TestBundleURL},
                  {"TargetApplicationBundleID", c.TargetApplicationBundleID},
                  {"TargetApplicationPath", c.TargetApplicationPath},
                  {"InitializeForUITesting", c.InitializeForUITesting},
                  {"TestsToRun", strings_json<Json>(c.TestsToRun)},
                  {"TestsToSkip", strings_json<Json>(c.TestsToSkip)}};
    }
    case K::kXCTCapabilities:
      return Json{{"CapabilitiesDictionary", dict_json<Json>(v.as<XCTCapabilities>().CapabilitiesDictionary)}};
    case K::kXCTTestIdentifier: return identifier_json<Json>(v.as<XCTTestIdentifier>());
    case K::kXCTTestIdentifierSet: return identifier_set_json<Json>(v.as<XCTTestIdentifierSet>());
    case K::kTestIdentifierSelection: {
      const auto& s = v.as<TestIdentifierSelection>();
      return Json{{"IdentifiersToRun", s.IdentifiersToRun ? identifier_set_json<Json>(*s.IdentifiersToRun) : Json(nullptr)},
                  {"IdentifiersToSkip", s.IdentifiersToSkip ? identifier_set_json<Json>(*s.IdentifiersToSkip) : Json(nullptr)}};
    }
  }
  return nullptr;
}

template nlohmann::json to_json_as<nlohmann::json>(const Dynamic& v);
template nlohmann::ordered_json to_json_as<nlohmann::ordered_json>(const Dynamic& v);

}  // namespace tobrin::device::dtx
