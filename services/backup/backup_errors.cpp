#include "services/backup/backup_errors.h"

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/strings.h"
#include "base/sys_call.h"
#include "i18n/catalogue.h"

namespace tobrin::services::backup {
namespace {

std::string lower_text(const Error& e) { return ascii_lower(e.text()); }

bool has(std::string_view text, std::string_view fragment) { return text.find(fragment) != std::string_view::npos; }

// Our streams report the end of the peer's data as "end of stream"; the
// rules below pair it with the context it happened in, as they pair "eof".
bool has_eof(std::string_view text) { return has(text, "eof") || has(text, "end of stream"); }

// Wordings of a full disk: the system's texts for ENOSPC and EDQUOT, the
// device file service's status 18, and a device's own report.
constexpr std::array<std::string_view, 4> kDiskFull = {"no space left on device", "disk quota exceeded",
                                                       "afc: no space left", "not enough free space"};

}  // namespace

bool is_disk_full_error(const Error* e) {
  if (e == nullptr) return false;
  int number = sys_error_number(*e);
  if (number == ENOSPC || number == EDQUOT) return true;
  std::string t = lower_text(*e);
  for (auto f : kDiskFull)
    if (has(t, f)) return true;
  return false;
}

bool is_device_disconnect_error(const Error* e) {
  if (e == nullptr) return false;
  std::string t = lower_text(*e);
  return (has(t, "device link: ") && has_eof(t)) ||           // the conversation ended mid-request
         has(t, "usbmux: cannot reach the daemon") ||        // the daemon went away
         (has(t, "open backup service") && has_eof(t)) ||    // the service ended while opening
         has(t, "connection reset by peer") ||               // the socket was torn down
         (has(t, "usbmux") && has(t, "connect")) ||          // the daemon refused the device
         has(t, "device is no longer attached") ||           // the device left the list
         (has(t, "dial") && has(t, "unix") && has_eof(t));   // the daemon's socket ended
}

bool is_connection_drop_error(const Error* e) {
  if (e == nullptr) return false;
  if (e->is_end_of_stream()) return true;
  std::string t = lower_text(*e);
  for (std::string_view f : {"broken pipe", "wsarecv", "wsasend", "connection reset by peer", "unexpected end of stream",
                             "transport endpoint is not connected"})
    if (has(t, f)) return true;
  return has(t, "message codec: read") && (has_eof(t) || has(t, "connection closed"));
}

core::ApiResult backup_error_result(const Error& e) {
  log::warn("backup: operation failed", {{"error", e.text()}});
  if (is_disk_full_error(&e)) {
    core::ApiResult r;
    r.Status = core::kStatusFailed;
    r.Data = i18n::localize("backup_disk_full");
    r.Error = e.text();
    return r;
  }
  if (is_device_disconnect_error(&e)) return core::message_failure("backup_device_disconnected");
  return core::error_result(e);
}

core::ApiResult refused_result(std::string text) {
  core::ApiResult r;
  r.Status = core::kStatusFailed;
  r.Data = text;
  r.Error = std::move(text);
  return r;
}

}  // namespace tobrin::services::backup
