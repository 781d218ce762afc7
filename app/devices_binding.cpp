#include "app/devices_binding.h"

#include "services/devices/driver_check.h"

namespace tobrin::app {

Result<void> bind_device_service(MethodTable& table, services::devices::DeviceService& device) {
  namespace dv = services::devices;
  using J = const nlohmann::json&;
  auto* d = &device;
  TRY(table.bind("CheckDirve", 0, [](J) -> Result<core::ApiResult> { return dv::check_driver(); }));
  TRY(table.bind("DeviceInfo", 0, [d](J) -> Result<core::ApiResult> { return d->DeviceInfo(); }));
  TRY(table.bind("DeviceInfoMore", 0, [d](J) -> Result<core::ApiResult> { return d->DeviceInfoMore(); }));
  TRY(table.bind("ListDevices", 0, [d](J) -> Result<core::ApiResult> { return d->ListDevices(); }));
  TRY(table.bind("SelectDeviceById", 1, [d](J args) -> Result<core::ApiResult> {
    const auto& id = args.at(0);
    if (!id.is_number_integer() && !id.is_null()) return fail("argument 1 is not a device id", ErrorKind::kMalformed);
    return d->SelectDeviceById(id.is_null() ? 0 : id.get<std::int64_t>());
  }));
  TRY(table.bind("StartDeviceListener", 0, [d](J) -> Result<core::ApiResult> { return d->StartDeviceListener(); }));
  return {};
}

}  // namespace tobrin::app
