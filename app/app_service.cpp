#include "app/app_service.h"

#include "i18n/catalogue.h"
#include "core/config.h"
#include "core/ui_context.h"
#include "base/log.h"
#include "server/versions.h"

namespace tobrin::app {
using core::ApiResult;

namespace {
constexpr auto kFirstRefreshWait = std::chrono::seconds(3);
}

AppService::AppService(std::shared_ptr<ServerClient> server) : server_(std::move(server)) {}

void AppService::apply_system_language(const platform::EnvLookup& env) {
  std::string locale = platform::preferred_locale(env);
  if (locale.empty()) return;
  (void)i18n::select_language(i18n::language_for_locale(locale));  // an unknown locale keeps the default language
}

void AppService::start_server_client() {
  auto store = core::config_store();
  server_->set_base_address(store ? store->get(core::kServerAddressKey) : "");
  server_->start_background_refresh(kVersionCodeText);
  std::string id = server_->installation_id();
  log::info("server client started", {{"server", server_->base_address()}, {"device", id}});
}

nlohmann::ordered_json AppService::build_version_info() const {
  RemoteConfigState s = server_->current();
  nlohmann::ordered_json j;
  j["currentVersion"] = kVersionCode;
  j["latest"] = "";
  j["min"] = "";
  j["url"] = "";
  j["notes"] = "";
  j["notesEn"] = "";
  j["pkgUrl"] = "";
  j["canSelfUpdate"] = false;
  j["needUpdate"] = false;
  j["forceUpdate"] = false;
  j["stale"] = false;
  j["loaded"] = false;
  j["online"] = false;
  // Why the update is not offered in place, in the user's words ("" when it is).
  j["selfUpdateNote"] = "";
  if (!s.loaded) return j;
  const RemoteConfig& c = s.config;
  j["latest"] = c.latest;
  j["min"] = c.min;
  j["url"] = c.url;
  j["notes"] = c.notes;
  j["notesEn"] = c.notes_en;
  j["pkgUrl"] = server::windows_package_info(c).url;
  auto self_update = server_->self_update_check(c);
  j["canSelfUpdate"] = self_update.has_value();
  if (!self_update) j["selfUpdateNote"] = core::error_result(self_update.error()).Data;
  j["needUpdate"] = !c.latest.empty() && server::compare_versions(kVersionCodeText, c.latest) < 0;
  j["forceUpdate"] = !c.min.empty() && server::compare_versions(kVersionCodeText, c.min) < 0;
  j["stale"] = s.stale;
  j["loaded"] = true;
  return j;
}

ApiResult AppService::get_version_info() {
  server_->wait_first_refresh(kFirstRefreshWait);
  return core::ok(build_version_info());
}

ApiResult AppService::check_update() {
  bool online = server_->refresh_and_wait();
  auto info = build_version_info();
  info["online"] = online;
  return core::ok(info);
}

ApiResult AppService::log_event(std::string_view name, const nlohmann::json& detail) {
  server_->log_usage_event(name, detail.is_string() ? detail.get<std::string>() : std::string());
  return core::ok();
}

ApiResult AppService::set_language(std::string_view tag) {
  auto r = i18n::select_language(tag);
  if (!r) return core::error_result(r.error());
  // The language is set; a window title that cannot change (no window) is no failure of it.
  if (auto ui = core::ui_context()) (void)ui->set_title(i18n::localize("application_title"));
  return core::ok();
}

ApiResult AppService::start_update() {
  auto r = server_->start_update();
  if (!r) return core::error_result(r.error());
  return core::ok();
}

Result<void> AppService::bind(MethodTable& t) {
  TRY(t.bind("CheckUpdate", 0, [this](const nlohmann::json&) -> Result<ApiResult> { return check_update(); }));
  TRY(t.bind("GetVersionInfo", 0, [this](const nlohmann::json&) -> Result<ApiResult> { return get_version_info(); }));
  TRY(t.bind("LogEvent", 2, [this](const nlohmann::json& a) -> Result<ApiResult> {
    auto name = TRY(arg_string(a, 0));
    return log_event(name, a.at(1));
  }));
  TRY(t.bind("StartUpdate", 0, [this](const nlohmann::json&) -> Result<ApiResult> { return start_update(); }));
  TRY(t.bind("SetLanguage", 1, [this](const nlohmann::json& a) -> Result<ApiResult> {
    return set_language(TRY(arg_string(a, 0)));
  }));
  return {};
}

}  // namespace tobrin::app
