#include "app/apps_binding.h"

#include "services/apps/app_icons.h"
#include "services/apps/app_service.h"
#include "services/apps/icon_cache.h"
#include "services/apps/profile_service.h"
#include "services/devices/neighbours.h"

namespace tobrin::app {

namespace {

using J = const nlohmann::json&;
using core::ApiResult;

Result<std::uint64_t> arg_uint(J args, std::size_t i) {
  const auto& v = args.at(i);
  if (v.is_null()) return std::uint64_t{0};
  if (!v.is_number_integer() || (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0)) {
    return fail("argument " + std::to_string(i + 1) + " is not a process id", ErrorKind::kMalformed);
  }
  return v.get<std::uint64_t>();
}

}  // namespace

Result<void> bind_app_services(MethodTable& t) {
  using services::apps::DeviceAppService;
  using services::apps::DeviceProfileService;
  // Selecting a device starts its icon prefetch; the device service knows it
  // only as a neighbour.
  services::devices::set_icon_prefetcher(services::apps::prefetch_device_icons);
  TRY(t.bind("GetAppIcons", 2, [](J a) -> Result<ApiResult> {
    return DeviceAppService().GetAppIcons(TRY(arg_strings(a, 0)), TRY(arg_bool(a, 1)));
  }));
  TRY(t.bind("GetUserAppSizes", 0, [](J) -> Result<ApiResult> { return DeviceAppService().GetUserAppSizes(); }));
  TRY(t.bind("InstallApp", 1, [](J a) -> Result<ApiResult> { return DeviceAppService().InstallApp(TRY(arg_string(a, 0))); }));
  TRY(t.bind("KillApp", 1, [](J a) -> Result<ApiResult> { return DeviceAppService().KillApp(TRY(arg_uint(a, 0))); }));
  TRY(t.bind("LaunchApp", 1, [](J a) -> Result<ApiResult> { return DeviceAppService().LaunchApp(TRY(arg_string(a, 0))); }));
  TRY(t.bind("ListApp", 1, [](J a) -> Result<ApiResult> { return DeviceAppService().ListApp(TRY(arg_string(a, 0))); }));
  TRY(t.bind("ListProcessDetail", 1,
             [](J a) -> Result<ApiResult> { return DeviceAppService().ListProcessDetail(TRY(arg_bool(a, 0))); }));
  TRY(t.bind("UninstallApp", 1,
             [](J a) -> Result<ApiResult> { return DeviceAppService().UninstallApp(TRY(arg_string(a, 0))); }));
  TRY(t.bind("CheckProFile", 1,
             [](J a) -> Result<ApiResult> { return DeviceProfileService().CheckProFile(TRY(arg_string(a, 0))); }));
  TRY(t.bind("GetProFileList", 0, [](J) -> Result<ApiResult> { return DeviceProfileService().GetProFileList(); }));
  TRY(t.bind("InstallProFile", 1,
             [](J a) -> Result<ApiResult> { return DeviceProfileService().InstallProFile(TRY(arg_string(a, 0))); }));
  TRY(t.bind("InstallProfile", 1,
             [](J a) -> Result<ApiResult> { return DeviceProfileService().InstallProfile(TRY(arg_string(a, 0))); }));
  TRY(t.bind("RemoveProFile", 1,
             [](J a) -> Result<ApiResult> { return DeviceProfileService().RemoveProFile(TRY(arg_strings(a, 0))); }));
  return {};
}

platform::Middleware icon_middleware() {
  return [](std::string_view path) -> std::optional<platform::HttpAnswer> {
    auto a = services::apps::icon_http_answer(path);
    if (!a) return std::nullopt;
    return platform::HttpAnswer{a->status, std::move(a->content_type), std::move(a->body), std::move(a->headers)};
  };
}

}  // namespace tobrin::app
