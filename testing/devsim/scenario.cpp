/*
 * Turns YAML text into a Scenario along one path, whether the text comes from a file or from the
 * built-in default. parse_scenario walks the devices and the timeline, parse_device reads one
 * device, and yaml_to_plist converts the value trees beneath it, calling itself for nested nodes
 * and scalar_to_plist for leaves. Failed checks travel up as a failed Result, while exceptions of
 * the YAML library are caught in parse_scenario, so parse_device relies on being called from
 * there.
 */
#include "testing/devsim/scenario.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/io.h"

namespace tobrin::devsim {
namespace {

// Parsed like any scenario file, so the quotes decide types: ProductVersion "16.5" stays text
// where a plain 16.5 would become a real, and DeviceColor "1" would become an integer.
// BuildVersion 20F66 needs no quotes because it is not all digits.
const char kDefaultScenario[] = R"(
devices:
  - udid: 00008110-000A1C2E3F40801E
    connection: USB
    device_id: 1
    product_id: 4776
    values:
      "":
        DeviceName: Simulated iPhone
        DeviceClass: iPhone
        ProductType: iPhone14,2
        ProductVersion: "16.5"
        BuildVersion: 20F66
        HardwareModel: D63AP
        ModelNumber: MLTP3
        RegionInfo: LL/A
        SerialNumber: F2LZK0ABCDEF
        UniqueDeviceID: 00008110-000A1C2E3F40801E
        UniqueChipID: 2850324123418654
        ChipID: 33040
        CPUArchitecture: arm64e
        WiFiAddress: "a4:c3:37:10:20:30"
        BluetoothAddress: "a4:c3:37:10:20:31"
        EthernetAddress: "a4:c3:37:10:20:32"
        PhoneNumber: "+1 555 0100"
        ActivationState: Activated
        TimeZone: Europe/Berlin
        TimeZoneOffsetFromUTC: 3600.0
        ProductName: iPhone OS
        HardwarePlatform: t8110
        FirmwareVersion: iBoot-8422.141.2
        BasebandVersion: "2.60.02"
        MLBSerialNumber: F2L2345678901ABCD
        InternationalMobileEquipmentIdentity: "356789101234567"
        DeviceColor: "1"
        DeviceEnclosureColor: "1"
        BoardId: 14
        PasswordProtected: true
        ProductionSOC: true
        HostAttached: true
      com.apple.disk_usage:
        TotalDiskCapacity: 128000000000
        TotalDataCapacity: 110000000000
        TotalDataAvailable: 64000000000
        AmountDataAvailable: 64000000000
        TotalSystemCapacity: 18000000000
        TotalSystemAvailable: 2000000000
      com.apple.mobile.battery:
        BatteryCurrentCapacity: 87
        BatteryIsCharging: false
        ExternalConnected: true
        FullyCharged: false
      com.apple.mobile.wireless_lockdown:
        EnableWifiConnections: false
      com.apple.international:
        Language: en
        Locale: en_US
      com.apple.mobile.backup:
        WillEncrypt: false
)";

// False when nothing is left to check from the given index, so a lone "-" is not taken for a
// number.
bool all_digits(const std::string& s, std::size_t from) {
  if (from >= s.size()) return false;
  for (std::size_t i = from; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The order of the tests decides the type: the tag first, then the two boolean words, integer,
// real, and text as the fallback.
Result<plist::Value> scalar_to_plist(const YAML::Node& node) {
  const std::string& s = node.Scalar();
  if (node.Tag() == "tag:yaml.org,2002:binary") {
    YAML::Binary b = node.as<YAML::Binary>();
    return plist::make_data(Bytes(b.data(), b.data() + b.size()));
  }
  if (node.Tag() == "!") return plist::make_string(s);  // quoted
  if (s == "true") return plist::make_bool(true);
  if (s == "false") return plist::make_bool(false);
  // The sign is skipped only for the digit check; from_chars reads it itself. Leading zeros are
  // lost, so 007 becomes 7. from_chars turns down a 19-digit value beyond the range of long long,
  // such as 9999999999999999999, which then ends as text.
  if (all_digits(s, s.starts_with('-') ? 1 : 0) && s.size() < 20) {
    long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && end == s.data() + s.size()) return plist::make_int(v);
  }
  // A leading digit or minus and a dot are both required: 3600.0 becomes a real, but .5 and 1e5
  // stay text.
  if (!s.empty() && (s[0] == '-' || (s[0] >= '0' && s[0] <= '9')) && s.find('.') != std::string::npos) {
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    // strtod must have consumed the whole text: on 1.2.3 it stops at the second dot, and the value
    // stays text.
    if (end != nullptr && *end == '\0') return plist::make_real(d);
  }
  return plist::make_string(s);
}

// Returns the raw characters of any scalar without typing them, so an all-digit udid keeps its
// leading zeros. A missing key fails just as a list or mapping does.
Result<std::string> need_text(const YAML::Node& n, const char* what) {
  if (!n || !n.IsScalar()) return fail(std::string("devsim scenario: ") + what + " must be text");
  return n.Scalar();
}

// Only udid is required. The other fields are assigned only when their key is present, so a
// missing key leaves the default of SimDeviceConfig.
Result<SimDeviceConfig> parse_device(const YAML::Node& n) {
  if (!n.IsMap()) return fail("devsim scenario: a device must be a mapping");
  SimDeviceConfig c;
  c.udid = TRY(need_text(n["udid"], "udid"));
  if (c.udid.empty()) return fail("devsim scenario: udid is empty");
  if (auto v = n["connection"]) c.connection_type = v.as<std::string>();
  if (auto v = n["device_id"]) c.device_id = v.as<std::uint32_t>();
  if (auto v = n["product_id"]) c.product_id = v.as<std::int64_t>();
  if (auto v = n["location_id"]) c.location_id = v.as<std::int64_t>();
  // The YAML library's own boolean reading applies to these flags, so yes and on work here,
  // whereas under values they stay text.
  if (auto v = n["attached"]) c.attached = v.as<bool>();
  if (auto v = n["paired"]) c.paired = v.as<bool>();
  if (auto v = n["password_protected"]) c.password_protected = v.as<bool>();
  if (auto v = n["tls_max"]) c.tls_max = v.as<std::string>();
  if (auto v = n["lockdown_fault"]) c.lockdown_fault = v.as<std::string>();
  if (auto values = n["values"]) {
    if (!values.IsMap()) return fail("devsim scenario: values must be a mapping of domains");
    for (const auto& dom : values) {
      // A domain with nothing after its colon is a null node, which converts to an empty
      // dictionary and so passes the check below.
      plist::Value v = TRY(yaml_to_plist(dom.second));
      auto* d = v.get_if<plist::Dictionary>();
      if (d == nullptr) return fail("devsim scenario: domain \"" + dom.first.Scalar() + "\" must be a mapping");
      c.values[dom.first.Scalar()] = std::move(*d);
    }
  }
  if (auto keys = n["session_only"]) {
    if (!keys.IsSequence()) return fail("devsim scenario: session_only must be a list of keys");
    for (const auto& k : keys) c.session_only.push_back(k.as<std::string>());
  }
  // Without the key c.services is left untouched, while an empty list or mapping still assigns an
  // empty map.
  if (auto services = n["services"]) {
    std::map<std::string, YAML::Node> out;
    if (services.IsSequence()) {
      // The list form carries no options, so each name gets a null node; a name listed twice gives
      // one entry.
      for (const auto& s : services) out[s.as<std::string>()] = YAML::Node();
    } else if (services.IsMap()) {
      for (const auto& s : services) out[s.first.as<std::string>()] = s.second;
    } else {
      return fail("devsim scenario: services must be a list or a mapping");
    }
    c.services = std::move(out);
  }
  return c;
}

}  // namespace

// The first child that fails ends the whole conversion. Mapping keys are taken as raw text, so a
// key 1 stays "1".
Result<plist::Value> yaml_to_plist(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      return scalar_to_plist(node);
    case YAML::NodeType::Sequence: {
      plist::Array a;
      for (const auto& item : node) a.items.push_back(TRY(yaml_to_plist(item)));
      return plist::Value(std::move(a));
    }
    case YAML::NodeType::Map: {
      plist::Dictionary d;
      for (const auto& kv : node) d.add(kv.first.Scalar(), TRY(yaml_to_plist(kv.second)));
      return plist::Value(std::move(d));
    }
    case YAML::NodeType::Null:
      return plist::Value(plist::Dictionary{});
    default:
      return fail("devsim scenario: unsupported YAML node");
  }
}

// Stops at the first error and returns no partial scenario. A missing devices or timeline key
// gives an empty list, but empty text fails because its root is null and not a mapping.
Result<Scenario> parse_scenario(const std::string& yaml_text) {
  try {
    YAML::Node root = YAML::Load(yaml_text);
    Scenario s;
    if (!root.IsMap()) return fail("devsim scenario: the document must be a mapping");
    for (const auto& d : root["devices"]) s.devices.push_back(TRY(parse_device(d)));
    for (const auto& e : root["timeline"]) {
      TimelineEvent ev;
      // A missing or unreadable number becomes 0 through the fallback. Entries keep the order of
      // the text; nothing here sorts them by time.
      ev.at_ms = e["at_ms"].as<int>(0);
      // When an entry has both keys, attach wins and detach is ignored.
      if (e["attach"]) {
        ev.attach = true;
        ev.udid = e["attach"].as<std::string>();
      } else if (e["detach"]) {
        ev.udid = e["detach"].as<std::string>();
      } else {
        return fail("devsim scenario: a timeline entry needs attach or detach");
      }
      s.timeline.push_back(std::move(ev));
    }
    return s;
  } catch (const YAML::Exception& e) {
    return fail(std::string("devsim scenario: ") + e.what(), ErrorKind::kMalformed);
  }
}

// Any failure to open the file is reported as kNotFound; errors in its content come from
// parse_scenario and do not carry the path.
Result<Scenario> load_scenario(const std::string& path) {
  std::ifstream in(path);
  if (!in) return fail("devsim scenario: cannot open \"" + path + "\"", ErrorKind::kNotFound);
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_scenario(ss.str());
}

// Parses afresh on each call, so a caller may change its copy freely.
Scenario default_scenario() { return MUST(parse_scenario(kDefaultScenario)); }

}  // namespace tobrin::devsim
