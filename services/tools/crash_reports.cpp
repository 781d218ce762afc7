/*
 * Fetches crash reports from the device over AFC connections. pull_crash_report tries the path as
 * given and, if that fails for a reason other than a denied permission, has
 * resolve_crash_report_path find the real file through its link or its "-latest" name. It then
 * pulls that file over a second connection, the first being closed by then. Entries that must not
 * be read end in kErrReportSkipped, which callers can tell from a failure. read_report_head serves
 * callers that need only a report's first line.
 */
#include "services/tools/crash_reports.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/paths.h"
#include "base/strings.h"
#include "device/services/afc_packet.h"
#include "device/services/afc_words.h"
#include "services/devices/afc_shares.h"
#include "services/devices/registry.h"
#include "services/tools/file_service.h"
#include "services/tools/paths.h"

namespace tobrin::services::tools {

using device::services::AfcClient;
using device::services::AfcFileInfo;
namespace afc = device::services::afc;

const ErrorId kErrReportSkipped{"crash report skipped: the entry is not to be read"};

namespace {

constexpr std::array<std::string_view, 7> kViewableExtensions = {kJsonReportExtension, ".log", ".txt", ".crash",
                                                                 ".panic", ".plist", ".synced"};
constexpr std::string_view kLatest = "-latest";

std::string folder_of(std::string_view p) {
  std::size_t slash = p.rfind('/');
  std::string dir = slash == std::string_view::npos ? "." : clean_path(p.substr(0, slash + 1));
  // The root becomes ".", the same folder as for a name without any slash.
  return dir == "/" ? "." : dir;
}

// The text from the last "." of a name, searched back only to the last "/".
std::string name_extension(std::string_view name) {
  for (std::size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(name.substr(i - 1));
  }
  return "";
}

Error skipped() { return Error(kErrReportSkipped); }

}  // namespace

// Unlike name_extension, this also stops at a backslash. "a.b/c" has no extension, because the
// slash is met before the dot.
std::string report_extension(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

// The match is exact, so "x.log" is viewable and "x.LOG" is not.
bool is_viewable_report(std::string_view path) {
  std::string ext = report_extension(path);
  return std::find(kViewableExtensions.begin(), kViewableExtensions.end(), ext) != kViewableExtensions.end();
}

Result<std::unique_ptr<AfcClient>> open_crash_report_afc(const devices::DeviceAccess& access, const Context& ctx) {
  auto d = TRY(access.current_device(ctx));
  return access.dial_crash_report_afc(ctx, *d);
}

Result<std::string> resolve_crash_report_path(const Context& ctx, AfcClient& client, std::string_view path) {
  std::string p = clean_device_path(path);
  if (devices::is_synced_marker(p)) return fail(skipped());
  std::string dir = folder_of(p);
  std::string base = last_path_element(p);
  // A failed stat does not end the search, since a "-latest" name can still be matched against the
  // folder. Its error is kept for the end.
  auto st = client.stat(ctx, p);
  if (st && st->type == afc::ifmt::kLink && !st->link_target.empty()) {
    std::string target = st->link_target;
    std::replace(target.begin(), target.end(), '\\', '/');
    if (target.starts_with('/')) return fail(skipped());
    std::string candidate = join_path(dir, target);
    // The link's target counts only if it exists; otherwise the search by name below gets its
    // turn.
    if (client.stat(ctx, candidate)) return candidate;
  }
  std::size_t at = base.find(kLatest);
  if (at != std::string::npos) {
    std::string prefix = base.substr(0, at);
    auto list = TRY(client.list_files_detail(ctx, dir, "*"));
    const AfcFileInfo* best = nullptr;
    for (const auto& e : list) {
      // For "foo-latest.log" the prefix is "foo", so "foo-2.log" qualifies, while folders and the
      // "-latest" entry itself do not.
      if (e.type == afc::ifmt::kDir || e.name == base || !e.name.starts_with(prefix)) continue;
      if (name_extension(e.name) != ".log") continue;
      // The newest wins, and on equal times the one listed first. `best` points into `list`, which
      // must stay alive and unchanged until the return.
      if (best == nullptr || e.mtime_ns > best->mtime_ns) best = &e;
    }
    if (best != nullptr) return join_path(dir, best->name);
  }
  if (!st) return fail(st.error());
  return fail(std::string(at != std::string::npos ? kErrLatestUnresolved : kErrReportUnresolved) + ": " + p,
              ErrorKind::kNotFound);
}

Result<std::string> read_report_head(const Context& ctx, AfcClient& client, std::string_view path,
                                     std::size_t limit) {
  auto f = TRY(client.open(ctx, path, afc::OpenMode::kReadOnly));
  std::string head;
  // A read error is held here so that the file is closed before it is returned.
  Result<void> result;
  std::array<std::uint8_t, 4096> buf{};
  // Stops at the first line feed or at the limit, so the result may run past the first line. With
  // a limit of 5000 the reads ask for at most 4096 and then, after a full one, 904 bytes.
  while (head.size() < limit && head.find('\n') == std::string::npos) {
    std::size_t want = std::min(buf.size(), limit - head.size());
    auto n = f.read(ctx, std::span<std::uint8_t>(buf.data(), want));
    if (!n) {
      if (!n.error().is_end_of_stream()) result = fail(std::move(n).error());
      break;
    }
    head.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  (void)f.close(ctx);  // a read-only handle: what was read stays valid
  if (!result) return fail(std::move(result).error());
  return head;
}

Result<void> pull_crash_report(const devices::DeviceAccess& access, const Context& ctx, std::string_view path,
                               const std::string& local) {
  std::string p = clean_device_path(path);
  if (devices::is_synced_marker(p)) return fail(skipped());
  auto a = TRY(open_crash_report_afc(access, ctx));
  auto first = a->pull_single_file(ctx, p, local);
  if (first) {
    a->close();
    return {};
  }
  if (afc::has_status(first.error(), afc::status::kPermissionDenied)) {
    a->close();
    return fail(skipped());
  }
  auto resolved = resolve_crash_report_path(ctx, *a, p);
  a->close();
  auto b = open_crash_report_afc(access, ctx);
  // If no second connection can be had, the first pull's error is returned, as it is below when no
  // other file is found.
  if (!b) return first;
  // A resolution that failed on the first connection gets one more try on the new one.
  if (!resolved) resolved = resolve_crash_report_path(ctx, **b, p);
  if (!resolved) {
    (*b)->close();
    // An absolute link or a marker found on the way is a skip, not a failure.
    if (resolved.error().is(kErrReportSkipped)) return fail(skipped());
    return first;
  }
  auto second = (*b)->pull_single_file(ctx, *resolved, local);
  (*b)->close();
  return second;
}

}  // namespace tobrin::services::tools
