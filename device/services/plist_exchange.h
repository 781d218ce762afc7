// One request/reply exchange of a property-list service client, bound to the
// caller's Context: the request goes out as one MessageCodec frame (XML), and
// replies are read frame by frame and decoded as dictionaries (any form).
//
// An exchange that is left before finish() after its request went out marks
// the link broken (a reply may still be on its way). Each failure is wrapped
// in the client's fixed text for that step ("<service>: send request",
// "<service>: read reply", "<service>: decode reply"); an ended context is
// returned as the context's own error, unwrapped.
#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "device/plist_fields.h"
#include "device/services/service_link.h"
#include "plist/message_codec.h"
#include "plist/record.h"
#include "plist/value.h"

namespace tobrin::device::services {

class PlistExchange {
 public:
  // `service` prefixes every error text, e.g. "installation proxy".
  PlistExchange(ServiceLink& link, const Context& ctx, std::string service);
  ~PlistExchange();
  PlistExchange(const PlistExchange&) = delete;
  PlistExchange& operator=(const PlistExchange&) = delete;

  // Fails without sending when the link is broken or the context has ended.
  Result<void> send(const plist::Value& request);
  // Checks the context, reads one frame, decodes it.
  Result<plist::Dictionary> receive();
  // Checks the context, reads one frame, decodes it into a mapped record.
  template <class T>
  Result<void> receive_into(T& target) {
    Bytes body = TRY(read_frame());
    TRY_WRAP(plist::decode_plist(body, target), service_ + ": decode reply");
    return {};
  }
  // The exchange is complete: nothing more of it is on the wire.
  void finish() { finished_ = true; }

 private:
  Result<Bytes> read_frame();

  ServiceLink& link_;
  const Context& ctx_;
  std::string service_;
  ServiceLink::Scope scope_;
  bool sent_ = false;
  bool finished_ = false;
};

// One request, exactly one reply: send, receive, finish.
Result<plist::Dictionary> request_reply(ServiceLink& link, const Context& ctx, std::string service,
                                        const plist::Value& request);

// Small builders for request dictionaries.
plist::Value dict(std::initializer_list<std::pair<std::string_view, plist::Value>> entries);
plist::Value string_array(const std::vector<std::string>& items);
// A printable form of a reply for error texts (XML without indentation
// would be long; keys and kinds are enough).
std::string describe(const plist::Dictionary& d);

}  // namespace tobrin::device::services
