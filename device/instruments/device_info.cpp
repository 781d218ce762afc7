#include "device/instruments/device_info.h"

#include "device/dtx/connection.h"
#include "device/instruments/instruments_words.h"
#include "device/instruments/values.h"

namespace tobrin::device::instruments {

DeviceInfo::DeviceInfo(InstrumentsConnection& conn)
    : channel_(conn.request_channel(words::kDeviceInfoChannel,
                                    std::make_shared<dtx::AckDispatcher>(conn.conn().transport()))) {}

std::vector<RunningProcess> parse_process_entries(const dtx::List& elements) {
  std::vector<RunningProcess> out;
  out.reserve(elements.size());
  for (const dtx::Dynamic& element : elements) {
    const dtx::Dict* d = element.get_if<dtx::Dict>();
    if (d == nullptr) continue;
    RunningProcess p;
    if (const dtx::Dynamic* v = d->find(words::kIsApplicationKey); v && v->is<bool>()) p.IsApplication = v->as<bool>();
    if (const dtx::Dynamic* v = d->find(words::kNameKey); v && v->is<std::string>()) p.Name = v->as<std::string>();
    if (const dtx::Dynamic* v = d->find(words::kPidKey)) p.Pid = to_uint64(*v).value_or(0);
    if (const dtx::Dynamic* v = d->find(words::kRealAppNameKey); v && v->is<std::string>()) {
      p.RealAppName = v->as<std::string>();
    }
    if (const dtx::Dynamic* v = d->find(words::kStartDateKey); v && v->is<dtx::NSDate>()) {
      p.StartDate = std::chrono::floor<std::chrono::microseconds>(v->as<dtx::NSDate>().Timestamp);
    }
    out.push_back(std::move(p));
  }
  return out;
}

Result<dtx::Dict> parse_info_map(const dtx::Message& reply) {
  if (reply.Payload.size() != 1) {
    return fail("instruments: the reply holds " + std::to_string(reply.Payload.size()) +
                " payload objects, not one");
  }
  const dtx::Dict* d = reply.Payload[0].get_if<dtx::Dict>();
  if (d == nullptr) return fail("instruments: the reply is " + describe(reply.Payload[0]) + ", not a dictionary");
  return *d;
}

Result<std::vector<RunningProcess>> DeviceInfo::process_list() {
  const dtx::Message reply = TRY(channel_->method_call(words::kRunningProcessesSelector));
  if (reply.Payload.empty()) return std::vector<RunningProcess>{};
  const dtx::List* list = reply.Payload[0].get_if<dtx::List>();
  if (list == nullptr) {
    return fail("instruments: the process list is " + describe(reply.Payload[0]) + ", not a list");
  }
  return parse_process_entries(*list);
}

Result<dtx::Dict> DeviceInfo::hardware_information() {
  return parse_info_map(TRY(channel_->method_call(words::kHardwareInformationSelector)));
}

Result<dtx::Dict> DeviceInfo::network_information() {
  return parse_info_map(TRY(channel_->method_call(words::kNetworkInformationSelector)));
}

Result<dtx::List> DeviceInfo::attributes(std::string_view selector, std::string_view what) {
  const dtx::Message reply = TRY(channel_->method_call(selector));
  if (reply.Payload.empty()) return fail("instruments: the reply holds no " + std::string(what) + " attribute list");
  const dtx::List* list = reply.Payload[0].get_if<dtx::List>();
  if (list == nullptr) {
    return fail("instruments: the " + std::string(what) + " attribute list is " + describe(reply.Payload[0]) +
                ", not a list");
  }
  return *list;
}

Result<dtx::List> DeviceInfo::system_attributes() { return attributes(words::kSystemAttributesSelector, "system"); }

Result<dtx::List> DeviceInfo::process_attributes() {
  return attributes(words::kProcessAttributesSelector, "process");
}

Result<std::vector<std::string>> DeviceInfo::directory_listing(std::string_view path) {
  const dtx::Message reply = TRY(channel_->method_call(words::kDirectoryListingSelector, {dtx::Dynamic(path)}));
  std::vector<std::string> names;
  if (reply.Payload.empty()) return names;
  const dtx::List* list = reply.Payload[0].get_if<dtx::List>();
  if (list == nullptr) return names;
  for (const dtx::Dynamic& v : *list) {
    if (const std::string* s = v.get_if<std::string>()) names.push_back(*s);
  }
  return names;
}

}  // namespace tobrin::device::instruments
