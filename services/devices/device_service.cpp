#include "services/devices/device_service.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/call_scope.h"
#include "i18n/catalogue.h"
#include "core/events.h"
#include "core/guarded.h"
#include "core/safe_task.h"
#include "core/ui_context.h"
#include "base/log.h"
#include "services/devices/model_table.h"
#include "services/devices/device_access.h"
#include "services/devices/registry.h"

namespace tobrin::services::devices {
namespace {

using core::ApiResult;
using core::guarded;

// usbmux device id -> UDID of every attached connection seen.
std::mutex g_known_mu;
std::map<std::int64_t, std::string>& known_devices() {
  static std::map<std::int64_t, std::string> m;
  return m;
}

// One loop per process.
std::mutex g_running_mu;
bool g_running = false;

bool try_start_listener() {
  std::lock_guard lock(g_running_mu);
  if (g_running) return false;
  g_running = true;
  return true;
}
void listener_stopped() {
  std::lock_guard lock(g_running_mu);
  g_running = false;
}

// The model's name for the picker, else its product type ("" when unknown).
std::string model_label(const std::string& product_type) {
  if (product_type.empty()) return {};
  auto model = lookup_device_model(product_type);
  return model && !model->name.empty() ? model->name : product_type;
}

// The answer of an automatic pick that did not store: the selection made
// elsewhere, or, while a request of the user's is under way, superseded.
ApiResult selection_as_it_stands(const SelectionState& selection) {
  if (DeviceEntryPtr entry = selection.snapshot().entry) return core::ok(entry->to_json());
  return core::error_result(Error(std::string(kErrSelectionSuperseded)));
}

void emit_listen_error(std::string_view key) {
  core::emit_event(core::events::kDeviceListenError, nlohmann::json::array({i18n::localize(key)}));
}

}  // namespace

// The loop's stop signal and a wake-up for its sleeps.
struct DeviceService::Listener {
  std::mutex mu;
  std::condition_variable_any cv;
  std::jthread thread;
};

void announce_selection(const SelectionState& selection) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  DeviceEntryPtr entry = selection.snapshot().entry;
  core::emit_event(core::events::kDeviceSelected, entry ? entry->to_json() : nlohmann::ordered_json());
}

bool find_listed_device(const DeviceRegistry& registry, const std::string& udid, std::int64_t device_id) {
  if (udid.empty()) return false;
  auto all = registry.manager().list();
  if (!all) return false;
  for (const auto& d : *all)
    if (d->udid == udid && d->device_id != device_id) return true;
  return false;
}

nlohmann::ordered_json listen_message(const device::Device& d, bool detach) {
  DeviceListEntry e = to_device_list_entry(d, detach ? kDetachMessageType : kAttachMessageType);
  nlohmann::ordered_json j = e.to_json();
  return {{"MessageType", j["MessageType"]}, {"DeviceID", j["DeviceID"]}, {"Properties", j["Properties"]}};
}

DeviceService::DeviceService(DeviceAccessPtr access, DeviceServiceOptions options)
    : access_(std::move(access)), options_(options) {}
DeviceService::~DeviceService() { stop_listener(); }

ApiResult DeviceService::DeviceInfo() { return device_info(*access_, options_.sheet); }
ApiResult DeviceService::DeviceInfoMore() { return device_info_more(*access_, options_.sheet); }

ApiResult DeviceService::ListDevices() {
  return guarded("device list", [&]() -> ApiResult {
    auto registry = access_->registry();
    if (!registry) {
      log::error("device list: cannot make the device registry", {{"error", registry.error().text()}});
      return core::error_result(registry.error());
    }
    auto devices = registry->list_fresh(Context::background());
    if (!devices) {
      log::error("device list: cannot list the devices", {{"error", devices.error().text()}});
      return core::error_result(devices.error());
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& listed : *devices) {
      DeviceListEntry e = to_device_list_entry(*listed.device);
      if (e.Properties.DeviceName.empty()) continue;
      e.Properties.DeviceModel = model_label(listed.device->properties.product_type);
      e.Properties.DeviceState = std::string(device_state_word(listed.state));
      list.push_back(e.to_json());
    }
    return core::ok(nlohmann::ordered_json{{"DeviceList", std::move(list)}});
  });
}

ApiResult DeviceService::SelectDeviceById(std::int64_t id) {
  return guarded("device selection", [&]() -> ApiResult {
    // Whatever the outcome, every page then shows the selection as it stands.
    SelectionState& selection = access_->selection();
    struct Announce {
      const SelectionState& selection;
      ~Announce() { announce_selection(selection); }
    } announce{selection};
    const bool automatic = current_call().automatic;
    const std::string shown = current_call().shown_device.value_or("");
    if (automatic && selection.snapshot().udid() != shown) return selection_as_it_stands(selection);
    std::uint64_t generation = automatic ? selection.generation() : selection.bump_generation();
    CancelScope scope(Context::background().with_timeout(options_.select_limit));
    auto registry = access_->registry();
    if (!registry) return core::error_result(registry.error());
    auto dev = registry->get_by_id(scope.context(), id);
    if (!dev) {
      log::error("device selection: device not available", {{"error", dev.error().text()}, {"device_id", std::to_string(id)}});
      return core::error_result(dev.error());
    }
    DeviceEntryPtr entry =
        automatic ? selection.store_if_shown(*dev, generation, shown) : selection.store(*dev, generation);
    if (!entry && automatic) return selection_as_it_stands(selection);
    if (!entry) {
      log::info("device selection superseded by a newer request", {{"udid", (*dev)->udid}});
      return core::error_result(Error(std::string(kErrSelectionSuperseded)));
    }
    log::info("device selected: " + (*dev)->udid);
    access_->prefetch_icons((*dev)->udid);
    return core::ok(entry->to_json());
  });
}

ApiResult DeviceService::StartDeviceListener() {
  return guarded("device listener", [&]() -> ApiResult {
    if (!try_start_listener()) {
      log::info("device listener already running");
      return core::ok();
    }
    // A loop that ended on its own (its registry could not be made) is joined
    // before the next one starts.
    if (listener_ && listener_->thread.joinable()) listener_->thread.join();
    auto l = std::make_shared<Listener>();
    listener_ = l;
    auto delay = options_.listener.retry_delay;
    l->thread = std::jthread([l, delay, access = access_](std::stop_token token) {
      core::run_guarded("device listener", [&] {
        auto sleep = [&] {
          std::unique_lock lock(l->mu);
          l->cv.wait_for(lock, token, delay, [] { return false; });
        };
        auto registry = access->registry();
        if (!registry) {
          emit_listen_error(kListenRegistryErrorKey);
          return;
        }
        bool reported = false;
        while (!token.stop_requested()) {
          auto sub = registry->manager().subscribe(Context(token, Clock::time_point::max()));
          if (!sub) {
            if (!reported) {
              emit_listen_error(kListenSubscribeErrorKey);
              reported = true;
            }
            sleep();
            continue;
          }
          Context wait(token, Clock::time_point::max());
          while (auto ev = (*sub)->events().pop(wait)) {
            if (!ev->device) continue;
            const device::Device& d = *ev->device;
            bool detach = ev->kind == device::DeviceEventKind::kDetached;
            std::string udid = d.udid;
            if (detach) {
              {
                std::lock_guard lock(g_known_mu);
                auto it = known_devices().find(d.device_id);
                if (udid.empty() && it != known_devices().end()) udid = it->second;
                if (it != known_devices().end()) known_devices().erase(it);
              }
              if (!find_listed_device(*registry, udid, d.device_id)) {
                access->tunnels().drop(udid);
                access->properties().forget(udid);
                access->selection().clear_if_detached(udid);
                announce_selection(access->selection());
              }
            } else if (!d.udid.empty() && d.device_id != 0) {
              std::lock_guard lock(g_known_mu);
              known_devices()[d.device_id] = d.udid;
            }
            auto payload = listen_message(d, detach);
            log::info("device event", {{"message_type", std::string(detach ? kDetachMessageType : kAttachMessageType)},
                                       {"device_id", std::to_string(d.device_id)},
                                       {"connection_type", d.properties.connection_type},
                                       {"device", d.udid}});
            core::emit_event(core::events::kDeviceListenMessage, payload);
          }
          (*sub)->stop();
          if (token.stop_requested()) break;
          sleep();
          reported = false;
        }
      });
      listener_stopped();
    });
    return core::ok();
  });
}

void DeviceService::stop_listener() {
  auto l = listener_;
  if (!l) return;
  l->thread.request_stop();
  l->cv.notify_all();
  if (l->thread.joinable()) l->thread.join();
  listener_.reset();
}

bool DeviceService::listener_running() const {
  std::lock_guard lock(g_running_mu);
  return g_running;
}

}  // namespace tobrin::services::devices
