/*
 * Answers the requests of one lockdown connection in a loop: read a message, pick a handler by its
 * request name, write one reply. The handlers only build replies; serve_lockdown does the reading
 * and writing through Session::io(), so a switch to TLS applies to everything after it.
 * start_session sets the session id that set_value, remove_value and start_service require and
 * that makes get_value show session-only keys; a stop request clears it.
 */
#include "testing/devsim/lockdown_service.h"

#include <algorithm>

#include "device/lockdown_protocol.h"
#include "device/plist_fields.h"
#include "testing/devsim/certs.h"
#include "testing/devsim/sim_tls.h"
#include "testing/devsim/wire.h"

namespace tobrin::devsim {
namespace {

namespace ld = device::lockdown;
using device::put;

// An empty session_id means that no session is open. tls, once set, stays for the rest of the
// connection, even after the id is cleared, so test the id and not tls to learn whether a session
// is active.
struct Session {
  SimDevice& device;
  Stream& plain;
  std::unique_ptr<SimTlsStream> tls;
  std::string session_id;
  Stream& io() { return tls ? static_cast<Stream&>(*tls) : plain; }
};

plist::Dictionary reply_for(std::string_view request) {
  plist::Dictionary d;
  put(d, ld::kKeyRequest, request);
  return d;
}

plist::Dictionary error_reply(std::string_view request, std::string_view error) {
  plist::Dictionary d = reply_for(request);
  put(d, ld::kKeyError, error);
  return d;
}

// A missing key and a value that is not text both give an empty string, so the handlers treat them
// like an empty field.
std::string text(const plist::Dictionary& d, std::string_view key) {
  auto v = device::text_field(d, key);
  return v ? *v : std::string();
}

plist::Dictionary get_value(Session& s, const plist::Dictionary& req) {
  std::string domain = text(req, ld::kKeyDomain);
  std::string key = text(req, ld::kKeyKey);
  auto v = s.device.get_value(domain, key);
  if (!v) return error_reply(ld::kGetValue, ld::kErrMissingValue);
  const auto& hidden = s.device.config().session_only;
  // Hiding applies only before a session and only to requests without a domain. A hidden key asked
  // for by name is reported as missing, just like one that does not exist; a request for all
  // values gets the dictionary without it.
  if (s.session_id.empty() && domain.empty() && !hidden.empty()) {
    auto is_hidden = [&](const std::string& k) { return std::find(hidden.begin(), hidden.end(), k) != hidden.end(); };
    if (!key.empty() && is_hidden(key)) return error_reply(ld::kGetValue, ld::kErrMissingValue);
    if (auto* all = key.empty() ? v->get_if<plist::Dictionary>() : nullptr) {
      // Built separately and assigned at the end, because all points into *v.
      plist::Dictionary visible;
      for (std::size_t i = 0; i < all->size(); ++i)
        if (!is_hidden(all->entries[i].key)) visible.add(all->entries[i].key, all->entries[i].value);
      *v = plist::Value(std::move(visible));
    }
  }
  plist::Dictionary d = reply_for(ld::kGetValue);
  if (!domain.empty()) put(d, ld::kKeyDomain, domain);
  if (!key.empty()) put(d, ld::kKeyKey, key);
  put(d, ld::kKeyValue, std::move(*v));
  return d;
}

plist::Dictionary set_value(Session& s, const plist::Dictionary& req) {
  if (s.session_id.empty()) return error_reply(ld::kSetValue, ld::kErrSessionInactive);
  const plist::Value* v = req.find(ld::kKeyValue);
  std::string key = text(req, ld::kKeyKey);
  // The domain may be empty, but a key and a value are required.
  if (v == nullptr || key.empty()) return error_reply(ld::kSetValue, ld::kErrInvalidRequest);
  s.device.set_value(text(req, ld::kKeyDomain), key, *v);
  return reply_for(ld::kSetValue);
}

plist::Dictionary remove_value(Session& s, const plist::Dictionary& req) {
  if (s.session_id.empty()) return error_reply(ld::kRemoveValue, ld::kErrSessionInactive);
  if (!s.device.remove_value(text(req, ld::kKeyDomain), text(req, ld::kKeyKey)))
    return error_reply(ld::kRemoveValue, ld::kErrMissingValue);
  return reply_for(ld::kRemoveValue);
}

// Returns the reply and whether to switch to TLS after sending it.
std::pair<plist::Dictionary, bool> start_session(Session& s, const plist::Dictionary& req) {
  const SimDeviceConfig& c = s.device.config();
  // The order of the checks decides the error: an unpaired device or a wrong host id is reported
  // before password protection, and that before a second start over TLS.
  if (!c.paired || text(req, ld::kKeyHostID) != s.device.host().host_id)
    return {error_reply(ld::kStartSession, ld::kErrInvalidHostID), false};
  if (c.password_protected) return {error_reply(ld::kStartSession, ld::kErrPasswordProtected), false};
  if (s.tls) return {error_reply(ld::kStartSession, ld::kErrInvalidRequest), false};
  // Set only once all checks have passed, so a refused request leaves the current id alone.
  s.session_id = random_uuid();
  plist::Dictionary d = reply_for(ld::kStartSession);
  put(d, ld::kKeySessionID, s.session_id);
  put(d, ld::kKeyEnableSessionSSL, plist::make_bool(true));
  return {std::move(d), true};
}

plist::Dictionary start_service(Session& s, const plist::Dictionary& req) {
  if (s.session_id.empty()) return error_reply(ld::kStartService, ld::kErrSessionInactive);
  std::string name = text(req, ld::kKeyService);
  // Noted before the lookup, so names that are then refused are recorded too.
  s.device.note_service_request(name);
  auto spec = s.device.services().find(name);
  // A service reachable only through the tunnel gets the same error as an unknown one.
  if (!spec || spec->tunnel_only) return error_reply(ld::kStartService, ld::kErrInvalidService);
  plist::Dictionary d = reply_for(ld::kStartService);
  put(d, ld::kKeyService, name);
  put(d, ld::kKeyPort, plist::make_uint(s.device.open_service_port(name)));
  if (spec->tls) put(d, ld::kKeyEnableServiceSSL, plist::make_bool(true));
  return d;
}

}  // namespace

void serve_lockdown(SimDevice& device, Stream& plain, const Context& ctx) {
  // This fault ends the connection before a request is read.
  if (device.config().lockdown_fault == "close") return;
  Session s{device, plain, nullptr, {}};
  while (!ctx.done()) {
    auto req = read_service_message(s.io());
    if (!req) return;
    device.note_lockdown_request();
    // The request is read and counted but gets no reply, and the connection stays open.
    if (device.config().lockdown_fault == "silent") continue;
    std::string request = text(*req, ld::kKeyRequest);
    bool to_tls = false;
    plist::Dictionary reply;
    if (request == ld::kQueryType) {
      reply = reply_for(request);
      put(reply, ld::kKeyType, ld::kTypeLockdown);
    } else if (request == ld::kGetValue) {
      reply = get_value(s, *req);
    } else if (request == ld::kSetValue) {
      reply = set_value(s, *req);
    } else if (request == ld::kRemoveValue) {
      reply = remove_value(s, *req);
    } else if (request == ld::kStartSession) {
      std::tie(reply, to_tls) = start_session(s, *req);
    } else if (request == ld::kStopSession) {
      reply = reply_for(request);
      // The reply carries the old id, so it must be filled in before the id is cleared.
      put(reply, ld::kKeySessionID, s.session_id);
      s.session_id.clear();
    } else if (request == ld::kStartService) {
      reply = start_service(s, *req);
    } else {
      reply = error_reply(request, ld::kErrInvalidRequest);
    }
    // The reply that announces TLS must leave in plain form, so the handshake comes after this
    // write. Setting s.tls earlier would send the reply through a stream the client does not
    // expect yet.
    if (!write_service_message(s.io(), reply)) return;
    if (to_tls) {
      auto tls = SimTlsStream::accept(plain, device.tls());
      // After a failed handshake the connection ends; there is no way back to plain messages.
      if (!tls) return;
      s.tls = std::move(*tls);
    }
  }
}

}  // namespace tobrin::devsim
