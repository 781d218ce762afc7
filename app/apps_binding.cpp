#include "app/apps_binding.h"

#include "services/apps/app_icons.h"
#include "services/apps/app_service.h"
#include "services/apps/icon_cache.h"
#include "services/apps/profile_service.h"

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

Result<void> bind_app_services(MethodTable& t, services::devices::DeviceAccessPtr access) {
  using services::apps::DeviceAppService;
  using services::apps::DeviceProfileService;
  TRY(t.bind("GetAppIcons", 2, [access](J a) -> Result<ApiResult> {
    return DeviceAppService(access).GetAppIcons(TRY(arg_strings(a, 0)), TRY(arg_bool(a, 1)));
  }));
  TRY(t.bind("GetUserAppSizes", 0, [access](J) -> Result<ApiResult> { return DeviceAppService(access).GetUserAppSizes(); }));
  TRY(t.bind("InstallApp", 1, [access](J a) -> Result<ApiResult> { return DeviceAppService(access).InstallApp(TRY(arg_string(a, 0))); }));
  TRY(t.bind("KillApp", 1, [access](J a) -> Result<ApiResult> { return DeviceAppService(access).KillApp(TRY(arg_uint(a, 0))); }));
  TRY(t.bind("LaunchApp", 1, [access](J a) -> Result<ApiResult> { return DeviceAppService(access).LaunchApp(TRY(arg_string(a, 0))); }));
  TRY(t.bind("ListApp", 1, [access](J a) -> Result<ApiResult> { return DeviceAppService(access).ListApp(TRY(arg_string(a, 0))); }));
  TRY(t.bind("ListProcessDetail", 1,
             [access](J a) -> Result<ApiResult> { return DeviceAppService(access).ListProcessDetail(TRY(arg_bool(a, 0))); }));
  TRY(t.bind("UninstallApp", 1,
             [access](J a) -> Result<ApiResult> { return DeviceAppService(access).UninstallApp(TRY(arg_string(a, 0))); }));
  TRY(t.bind("CheckProFile", 1,
             [access](J a) -> Result<ApiResult> { return DeviceProfileService(access).CheckProFile(TRY(arg_string(a, 0))); }));
  TRY(t.bind("GetProFileList", 0, [access](J) -> Result<ApiResult> { return DeviceProfileService(access).GetProFileList(); }));
  TRY(t.bind("InstallProFile", 1,
             [access](J a) -> Result<ApiResult> { return DeviceProfileService(access).InstallProFile(TRY(arg_string(a, 0))); }));
  TRY(t.bind("InstallProfile", 1,
             [access](J a) -> Result<ApiResult> { return DeviceProfileService(access).InstallProfile(TRY(arg_string(a, 0))); }));
  TRY(t.bind("RemoveProFile", 1,
             [access](J a) -> Result<ApiResult> { return DeviceProfileService(access).RemoveProFile(TRY(arg_strings(a, 0))); }));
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
