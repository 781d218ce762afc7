#include "services/tools/pc_file_service.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>

#include "base/strings.h"
#include "base/sys_call.h"
#include "core/data_folders.h"
#include "services/devices/device_access.h"

namespace tobrin::services::tools {

using core::ApiResult;
using core::error_result;
using core::ok;
namespace fs = std::filesystem;

namespace {

// A new name may hold neither a character no file name may hold nor DEL.
bool refused_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return true;
  return std::ranges::any_of(name, [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return forbidden_in_file_name(c) || c == 0x7f;
  });
}

bool kept_in_segment(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

// A regular file (not a link) directly inside one device folder of the
// screenshot folder.
Result<void> require_screenshot_file(const std::string& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec) return fail("examine " + path + ": " + ec.message(), ErrorKind::kIo);
  if (!fs::is_regular_file(st)) return fail(std::string(kErrNotAScreenshot) + ": " + path);
  auto root = fs::weakly_canonical(core::screenshot_dir(), ec);
  if (ec) return fail(std::string(kErrNotAScreenshot) + ": " + path);
  auto folder = fs::weakly_canonical(fs::absolute(path).parent_path(), ec);
  if (ec || folder.parent_path() != root) return fail(std::string(kErrNotAScreenshot) + ": " + path);
  return {};
}

}  // namespace

void install_selected_device_provider(devices::DeviceAccessPtr access) {
  core::set_selected_device_provider([access = std::move(access)]() -> std::optional<std::string> {
    auto d = access->selection().selected_device();
    if (!d) return std::nullopt;
    return d->udid;
  });
}

std::string to_file_url_path(std::string_view path) {
  std::string p(path);
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) p.erase(1, 1);
  std::replace(p.begin(), p.end(), '\\', '/');
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : p) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '/' || kept_in_segment(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (!out.starts_with('/')) out.insert(0, "/");
  return out;
}

ApiResult PcFileService::ListPCDir(const std::string& given) {
  std::string folder = given;
  if (folder.empty()) {
    auto f = core::selected_device_screenshot_folder();
    if (!f) return error_result(f.error());
    folder = *f;
  }
  std::error_code ec;
  if (!fs::exists(folder, ec) && !ec) {
    fs::create_directories(folder, ec);
    if (ec) return error_result(Error("create " + folder + ": " + ec.message(), ErrorKind::kIo));
  }
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) return error_result(Error("read folder " + folder + ": " + ec.message(), ErrorKind::kIo));
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  auto rows = nlohmann::ordered_json::array();
  for (const auto& e : entries) {
    std::error_code fec;
    bool dir = e.is_directory(fec);
    std::uintmax_t size = dir ? 0 : e.file_size(fec);
    if (fec) continue;  // gone or unreadable since the listing: not shown
    std::string path = fs::absolute(e.path(), fec).string();
    rows.push_back({{"Name", e.path().filename().string()},
                    {"IsDir", dir},
                    {"Size", static_cast<std::int64_t>(size)},
                    {"Path", path},
                    {"RPath", to_file_url_path(path)}});
  }
  return ok(std::move(rows));
}

ApiResult PcFileService::DeleteScreenshot(const std::string& path) {
  if (auto r = require_screenshot_file(path); !r) return error_result(r.error());
  std::error_code ec;
  if (!fs::remove(path, ec) || ec) return error_result(Error("remove " + path + ": " + ec.message(), ErrorKind::kIo));
  return ok();
}

ApiResult PcFileService::RenameScreenshot(const std::string& path, const std::string& new_name) {
  std::string name(trim(new_name));
  if (refused_name(name)) {
    return error_result(Error(std::string(kErrNameInvalid) + ": \"" + name + "\""));
  }
  if (auto r = require_screenshot_file(path); !r) return error_result(r.error());
  fs::path target = fs::path(path).parent_path() / name;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    std::error_code eq;
    if (!fs::equivalent(path, target, eq) || eq) return error_result(Error(std::string(kErrNameExists) + ": " + name));
    // The same file under another letter case: renamed in place below.
  }
  // The kernel refuses to replace an existing target, so a file that
  // appeared since the check is never overwritten.
  unsigned flags = fs::equivalent(path, target, ec) ? 0 : RENAME_NOREPLACE;
  auto r = sys_call("rename " + path, [&] { return ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), flags); });
  if (!r) {
    if (sys_error_number(r.error()) == EEXIST) return error_result(Error(std::string(kErrNameExists) + ": " + name));
    return error_result(r.error());
  }
  return ok();
}

}  // namespace tobrin::services::tools
