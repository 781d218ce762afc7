#include "services/devices/info_sheet.h"

#include <cinttypes>
#include <cstdio>
#include <regex>

#include "base/closing.h"
#include "base/log.h"
#include "core/guarded.h"
#include "base/strings.h"
#include "device/plist_fields.h"
#include "device/services/afc_client.h"
#include "services/devices/device_access.h"
#include "services/devices/json_value.h"
#include "services/devices/model_table.h"
#include "services/devices/part_notes.h"
#include "services/devices/registry.h"
#include "services/devices/sheet_keys.h"

namespace tobrin::services::devices {
namespace {

using Json = nlohmann::ordered_json;
using device::services::DiagnosticsRelayClient;
namespace reg = registry;

Result<plist::Dictionary> query_class(const Context& ctx, DiagnosticsRelayClient& diag, std::string_view cls) {
  return diag.ioreg_entry_query(ctx, cls);
}

std::vector<std::string> keys_of(const plist::Dictionary* d) {
  if (d == nullptr) return {};
  return d->keys();
}

std::string join(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
  return out + "]";
}

const plist::Dictionary* dict_member(const plist::Dictionary& d, std::string_view key) {
  const plist::Value* v = d.find(key);
  return v == nullptr ? nullptr : v->get_if<plist::Dictionary>();
}

void afc_disk_info(const Context& ctx, Json& sheet, const device::Device& dev) {
  auto afc = device::services::AfcClient::open(ctx, &dev);
  if (!afc) {
    log::warn("device information: file service unavailable", {{"error", afc.error().text()}});
    return;
  }
  auto info = (*afc)->device_info(ctx);
  (*afc)->close();
  if (!info) {
    log::warn("device information: file service figures unavailable", {{"error", info.error().text()}});
    return;
  }
  sheet[sheet_key::kTotalBytes] = info->total_bytes;
  sheet[sheet_key::kFreeSpace] = format_bytes(static_cast<std::int64_t>(info->free_bytes));
  sheet[sheet_key::kUsedSpace] = format_bytes(static_cast<std::int64_t>(info->total_bytes - info->free_bytes));
  sheet[sheet_key::kTotalSpace] = format_bytes(static_cast<std::int64_t>(info->total_bytes));
}

}  // namespace

std::string format_bytes(std::int64_t b) {
  char buf[64];
  if (b < 1000) {
    std::snprintf(buf, sizeof buf, "%" PRId64 "B", b);
    return buf;
  }
  std::int64_t div = 1000;
  int exp = 0;
  for (std::int64_t n = b / 1000; n >= 1000; n /= 1000) {
    div *= 1000;
    ++exp;
  }
  std::snprintf(buf, sizeof buf, "%.1f%cB", static_cast<double>(b) / static_cast<double>(div), "kMGTPE"[exp]);
  return buf;
}

std::string clean_registry_text(const std::string& s) {
  // Compiled on each use, as the collectors are not on a hot path.
  std::regex re{std::string(reg::kCleanPattern)};
  return std::regex_replace(s, re, "");
}

const plist::Dictionary* registry_properties(const plist::Dictionary& result) {
  return dict_member(result, reg::kPropertiesMember);
}

std::optional<std::string> registry_text(const plist::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (const auto* d = v->get_if<plist::Data>()) return std::string(d->value.begin(), d->value.end());
  if (const auto* s = v->get_if<plist::String>()) return s->value;
  if (const auto* b = v->get_if<plist::Boolean>()) return std::string(b->value ? "true" : "false");
  if (const auto* i = v->get_if<plist::Integer>())
    return i->is_signed ? std::to_string(i->as_signed()) : std::to_string(i->value);
  if (const auto* r = v->get_if<plist::Real>()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", r->value);
    return std::string(buf);
  }
  return plist_to_json(*v).dump();
}

void fill_missing_lockdown_value(device::LockdownClient& client, plist::Dictionary& values) {
  const std::string name(kMissingLockdownValue);
  if (const plist::Value* v = values.find(name)) {
    if (const auto* s = v->get_if<plist::String>(); s != nullptr && !s->value.empty()) return;
  }
  auto got = client.get_value("", name);
  if (!got) return;
  if (const auto* s = got->get_if<plist::String>(); s != nullptr && trim(s->value).empty()) return;
  if (const auto* d = got->get_if<plist::Dictionary>(); d != nullptr && d->size() == 0) return;  // no value
  if (plist::Value* old = values.find(name)) {
    *old = std::move(*got);
  } else {
    values.add(name, std::move(*got));
  }
}

std::vector<std::string> mobile_gestalt_keys() {
  std::vector<std::string> keys;
  for (const auto& g : kGestaltCopies) keys.emplace_back(g.gestalt_key);
  return keys;
}

Result<BatteryInfo> read_battery_info(const Context& ctx, DiagnosticsRelayClient& diag) {
  auto result = query_class(ctx, diag, reg::kBatteryClass);
  if (!result) {
    log::error("device information: battery registry query failed", {{"error", result.error().text()}});
    return fail(std::move(result).error());
  }
  BatteryInfo b;
  plist::Dictionary wrapper;
  wrapper.add(std::string(reg::kReplyEntry), plist::Value(*result));
  TRY(b.analyze_battery_data(wrapper));
  bool missing = false;
  b.BatteryHealth = battery_health(b, &missing);
  if (missing) {
    const plist::Dictionary* props = registry_properties(*result);
    const plist::Dictionary* data = props == nullptr ? nullptr : dict_member(*props, reg::kBatteryData);
    log::warn("device information: battery reports no capacities and no health",
              {{"keys", join(keys_of(props))}, {"battery_data_keys", join(keys_of(data))}});
  }
  return b;
}

Json read_camera_serials(const Context& ctx, DiagnosticsRelayClient& diag) {
  Json camera = Json::object();
  for (int n = reg::kCameraClassFirst; n <= reg::kCameraClassLast; ++n) {
    std::string cls = std::string(reg::kCameraClassPrefix) + std::to_string(n) + std::string(reg::kCameraClassSuffix);
    auto result = query_class(ctx, diag, cls);
    if (!result) continue;
    const plist::Dictionary* props = registry_properties(*result);
    if (props == nullptr) continue;
    for (std::string_view key : {sheet_key::kBackCamera, sheet_key::kFrontCamera}) {
      const plist::Value* v = props->find(key);
      camera[std::string(key)] = v == nullptr ? Json() : plist_to_json(*v);
    }
    return camera;
  }
  return camera;
}

std::string first_registry_text(const Context& ctx, DiagnosticsRelayClient& diag) {
  for (std::string_view cls : reg::kPanelClasses) {
    auto result = query_class(ctx, diag, cls);
    if (!result) continue;
    const plist::Dictionary* props = registry_properties(*result);
    if (props == nullptr) continue;
    if (std::string text = device::string_at(*props, reg::kPanelProperty); !text.empty()) return text;
  }
  return {};
}

Json read_nand_info(const Context& ctx, DiagnosticsRelayClient& diag) {
  for (std::string_view cls : reg::kStorageClasses) {
    auto result = query_class(ctx, diag, cls);
    if (!result) continue;
    const plist::Dictionary* props = registry_properties(*result);
    const plist::Dictionary* storage = props == nullptr ? nullptr : dict_member(*props, reg::kStorageMember);
    if (storage == nullptr) continue;
    Json d = Json::object();
    for (const auto& c : reg::kStorageCopies) {
      auto text = registry_text(storage->find(c.property));
      if (!text) continue;
      std::string t(trim(valid_utf8(*text)));
      if (!t.empty()) d[std::string(c.member)] = t;
    }
    if (!d.empty()) return d;
  }
  return nullptr;
}

Result<Json> read_root_entry_info(const Context& ctx, DiagnosticsRelayClient& diag) {
  auto result = diag.ioreg_entry_query_name(ctx, reg::kRootEntryName);
  if (!result) return fail(std::move(result).error());
  Json r = Json::object();
  const plist::Dictionary* props = registry_properties(*result);
  if (props == nullptr) return r;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& c = reg::kRootCopies[i];
    auto text = registry_text(props->find(c.property));
    if (text) r[std::string(c.member)] = valid_utf8(clean_registry_text(*text));
  }
  const auto& last = reg::kRootCopies[3];
  auto text = registry_text(props->find(last.property));
  if (!text || text->empty()) return r;
  r[std::string(last.member)] = valid_utf8(clean_registry_text(*text));
  return r;
}

Json build_info_sheet(const plist::Dictionary& values, const plist::Dictionary& answers, const BatteryInfo* battery,
                      const Json& camera, const device::Device& dev) {
  Json sheet = Json::object();
  for (std::size_t i = 0; i < values.size(); ++i) sheet[valid_utf8(values.entries[i].key)] = plist_to_json(values.entries[i].value);
  for (const auto& g : kGestaltCopies) {
    const plist::Value* v = answers.find(g.gestalt_key);
    sheet[std::string(g.sheet_name)] = v == nullptr ? Json() : plist_to_json(*v);
  }
  sheet[sheet_key::kBattery] = battery == nullptr ? Json() : battery->to_json();
  sheet[sheet_key::kCamera] = camera;
  if (auto services = dev.list_services()) {
    Json s = Json::object();
    for (const auto& [name, port] : *services) s[name] = port;
    sheet[sheet_key::kTunnelServices] = s;
  } else {
    sheet[sheet_key::kTunnelServices] = nullptr;
  }
  model_hardware_info(sheet);
  return sheet;
}

core::ApiResult device_info(const DeviceAccess& access, const SheetOptions& options) {
  return core::guarded("device information", [&]() -> core::ApiResult {
    if (auto r = access.require_device(); !r) return core::error_result(r.error());
    CancelScope scope(Context::background().with_timeout(options.call_limit));
    const Context& ctx = scope.context();
    // One registry, one lockdown session: the services below start through it.
    auto registry = access.registry();
    if (!registry) return core::error_result(registry.error());
    auto dev = access.current_device(ctx, *registry);
    if (!dev) return core::error_result(dev.error());
    auto session = registry->manager().open_session(ctx, **dev);
    if (!session) {
      log::error("device information: cannot open lockdown", {{"error", session.error().text()}});
      return core::error_result(session.error());
    }
    Closing closing_session{*session};
    device::LockdownClient& lockdown = (*session)->lockdown();
    lockdown.bind(ctx);
    auto values = lockdown.get_all_values();
    if (!values) {
      log::error("device information: cannot read the device values", {{"error", values.error().text()}});
      return core::error_result(values.error());
    }
    fill_missing_lockdown_value(lockdown, *values);
    device::DevicePtr in_session = (*session)->device();
    auto diag = DiagnosticsRelayClient::open(ctx, in_session.get());
    if (!diag) {
      log::error("device information: cannot open the diagnostics relay", {{"error", diag.error().text()}});
      return core::error_result(diag.error());
    }
    Closing closing_diag{*diag};
    DiagnosticsRelayClient& dg = **diag;

    plist::Dictionary answers;
    if (auto g = dg.mobile_gestalt(ctx, mobile_gestalt_keys())) {
      answers = std::move(*g);
    } else if (!g.error().is(device::services::kGestaltUnavailable)) {
      log::warn("device information: MobileGestalt failed", {{"error", g.error().text()}});
    }
    auto battery = read_battery_info(ctx, dg);
    if (!battery) log::warn("device information: no battery record", {{"error", battery.error().text()}});
    Json camera = read_camera_serials(ctx, dg);
    Json sheet = build_info_sheet(*values, answers, battery ? &*battery : nullptr, camera, **dev);
    if (std::string panel = first_registry_text(ctx, dg); !panel.empty())
      sheet[sheet_key::kDisplayPanelId] = valid_utf8(panel);
    if (Json nand = read_nand_info(ctx, dg); nand.is_object() && !nand.empty())
      sheet[sheet_key::kNandInfo] = std::move(nand);
    part_notes(sheet);
    afc_disk_info(ctx, sheet, *in_session);
    auto root = read_root_entry_info(ctx, dg);
    if (!root) log::warn("device information: root registry entry unavailable", {{"error", root.error().text()}});
    sheet[sheet_key::kRegistryInfo] = root ? *root : Json();
    auto current = sheet.find(reg::kFillInSheetName);
    bool has_text = current != sheet.end() && current->is_string() && !current->get_ref<const std::string&>().empty();
    if (!has_text && root && root->is_object()) {
      auto m = root->find(reg::kFillInMember);
      if (m != root->end() && m->is_string() && !m->get_ref<const std::string&>().empty())
        sheet[std::string(reg::kFillInSheetName)] = *m;
    }
    return core::ok(std::move(sheet));
  });
}

core::ApiResult device_info_more(const DeviceAccess& access, const SheetOptions& options) {
  return core::guarded("device information (instruments)", [&]() -> core::ApiResult {
    if (auto r = access.require_device(); !r) return core::error_result(r.error());
    CancelScope scope(Context::background().with_timeout(options.call_limit));
    const Context& ctx = scope.context();
    auto dev = access.current_device(ctx);
    if (!dev) return core::error_result(dev.error());
    auto conn = access.open_instruments(ctx, **dev);
    if (!conn) {
      log::error("device information: cannot open the instruments service", {{"error", conn.error().text()}});
      return core::error_result(conn.error());
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (auto n = (*conn)->network_information(ctx)) out["NetworkInformation"] = *n;
    if (auto h = (*conn)->hardware_information(ctx)) out["HardwareInformation"] = *h;
    (*conn)->close();
    return core::ok(std::move(out));
  });
}

}  // namespace tobrin::services::devices
