#include "services/devices/process_match.h"

#include "base/log.h"

namespace tobrin::services::devices {

namespace {

std::string last_element(std::string_view path) {
  if (path.empty()) return ".";
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  path = path.substr(0, end + 1);
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool unusable(const std::string& k) { return k.empty() || k == "." || k == "/"; }

}  // namespace

std::string executable_key(const AppRecord& app) {
  if (!app.bundle_executable.empty()) return app.bundle_executable;
  std::string k = last_element(app.path);
  if (k.size() >= 4 && k.ends_with(".app")) k.resize(k.size() - 4);
  return k;
}

ExecutableIndex index_apps_by_executable(const std::vector<AppRecord>& apps) {
  ExecutableIndex index;
  for (const auto& a : apps) {
    std::string key = executable_key(a);
    if (unusable(key)) continue;
    auto [it, fresh] = index.try_emplace(key, AppMatch{&a, false});
    if (!fresh && it->second.app->bundle_id != a.bundle_id) it->second.ambiguous = true;
  }
  return index;
}

std::string strip_path_prefix(std::string_view path) {
  if (path.starts_with(kPathPrefix)) path.remove_prefix(kPathPrefix.size());
  return std::string(path);
}

const AppRecord* app_for_process_path(const std::vector<AppRecord>& apps, std::string_view path) {
  if (path.find('/') == std::string_view::npos) return nullptr;
  std::string p = strip_path_prefix(path);
  const AppRecord* kept = nullptr;
  std::size_t kept_len = 0;
  for (const auto& app : apps) {
    if (app.path.empty()) continue;
    std::string a = strip_path_prefix(app.path);
    if (a.empty()) continue;
    std::string joined = a + "/" + executable_key(app);
    bool match = p == a || p.starts_with(a + "/") || joined.find(p) != std::string::npos;
    if (match && a.size() > kept_len) {
      kept = &app;
      kept_len = a.size();
    }
  }
  return kept;
}

const AppRecord* find_app_for_process(const std::vector<AppRecord>& apps, const ExecutableIndex& index,
                                      const RunningProcess& p) {
  if (p.RealAppName.find('/') != std::string::npos) return app_for_process_path(apps, p.RealAppName);
  for (const std::string& candidate : {last_element(p.RealAppName), p.Name}) {
    if (unusable(candidate)) continue;
    auto it = index.find(candidate);
    if (it == index.end()) continue;
    if (it->second.ambiguous) {
      log::warn("apps: executable name shared by several apps",
                {{"pid", std::to_string(p.Pid)}, {"exec", candidate}, {"path", p.RealAppName}});
      return nullptr;
    }
    return it->second.app;
  }
  return nullptr;
}

std::string process_executable(const RunningProcess& p) {
  std::string e = last_element(p.RealAppName);
  return (e == "." || e == "/") ? p.Name : e;
}

nlohmann::json process_details(const std::vector<RunningProcess>& processes,
                                       const std::vector<AppRecord>& apps) {
  ExecutableIndex index = index_apps_by_executable(apps);
  auto rows = nlohmann::json::array();
  for (const auto& p : processes) {
    const AppRecord* app = find_app_for_process(apps, index, p);
    nlohmann::json row = p.to_json();
    auto field = [&](const char* key, const std::string AppRecord::*member) {
      row[key] = app == nullptr ? std::string() : app->*member;
    };
    field("CFBundleDisplayName", &AppRecord::bundle_display_name);
    field("CFBundleName", &AppRecord::bundle_name);
    field("CFBundleIdentifier", &AppRecord::bundle_id);
    field("CFBundleShortVersionString", &AppRecord::bundle_short_version);
    field("Container", &AppRecord::container);
    row["CFBundleExecutable"] = process_executable(p);
    field("ApplicationType", &AppRecord::application_type);
    if (app == nullptr && p.IsApplication) {
      log::warn("apps: no installed app for a running application",
                {{"pid", std::to_string(p.Pid)}, {"name", p.Name}, {"path", p.RealAppName}});
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tobrin::services::devices
