// Client of the lockdown service (device port 62078) over one ServiceConn:
// sessions under TLS from the pair record, device values, service starts.
//
// Blocking: every call is one request and one reply, bounded by the
// deadline from set_deadline() / bind() (none by default). A client carries
// one request at a time and is used from one thread at a time. The owner
// closes it on every path; it never closes itself after a failure.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "device/pair_record.h"
#include "device/service_conn.h"
#include "device/tls.h"
#include "device/usbmux.h"
#include "plist/plist.h"
#include "plist/record.h"
#include "plist/value.h"

namespace tobrin::device {

// The Error value of a device reply, found in a chain with e.find<LockdownError>().
struct LockdownError {
  std::string text;
};
// "lockdown error: <text>".
Error lockdown_error(std::string text);
// The device's text when `e` holds a LockdownError, else nullptr.
const std::string* lockdown_error_text(const Error& e);

struct StartedService {
  std::string service;
  std::uint16_t port = 0;
  bool tls = false;
};

class LockdownClient {
 public:
  // Asks the daemon for port 62078 of the device; sends nothing to lockdown.
  // On failure `mux` keeps its connection (the caller closes it).
  static Result<std::unique_ptr<LockdownClient>> connect(UsbmuxConn& mux, std::uint32_t device_id);
  explicit LockdownClient(ServiceConnPtr conn) : conn_(std::move(conn)) {}
  ~LockdownClient();

  void close();
  // Bounds the next requests; Clock::time_point::max() clears it.
  void set_deadline(Clock::time_point t);
  // The context's deadline becomes the deadline; its stop closes the connection.
  void bind(const Context& ctx);

  // Presents HostID and SystemBUID; switches to TLS when the device asks.
  // Failures read "lockdown: start session: <cause>".
  Result<void> start_session(const PairRecord& record);
  // The device's value, exactly as it sent it. Empty domain or key are left out.
  Result<plist::Value> get_value(const std::string& domain, const std::string& key);
  // The value stored into any mapped type (plist/record.h).
  template <class T>
  Result<void> get_value(const std::string& domain, const std::string& key, T& destination) {
    plist::Value v = TRY(get_value(domain, key));
    return plist::from_plist(v, destination);
  }
  Result<plist::Dictionary> get_all_values();
  Result<void> set_value(const std::string& domain, const std::string& key, plist::Value value);
  // Failures read "lockdown: start service \"<name>\": <cause>".
  Result<StartedService> start_service(const std::string& name);

  const std::string& session_id() const { return session_id_; }
  const PairRecord& pair_record() const { return record_; }
  // The TLS configuration the session switched with; nullopt without TLS.
  const std::optional<TlsConfig>& session_tls() const { return session_tls_; }
  ServiceConn& conn() { return *conn_; }

 private:
  // One request and its reply, decoded once; a reply with a non-empty Error
  // is a LockdownError.
  template <class Req>
  Result<plist::Decoded> exchange(const Req& request);
  Result<void> open_session(const PairRecord& record);
  Result<StartedService> request_service(const std::string& name);

  ServiceConnPtr conn_;
  std::string session_id_;
  PairRecord record_;
  std::optional<TlsConfig> session_tls_;
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

}  // namespace tobrin::device
