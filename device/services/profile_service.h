// Client of the device's configuration profile service: list, install and
// remove profiles. One request and one reply per call, each bounded by the
// caller's Context; an abandoned exchange marks the client broken. No lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "device/manager.h"
#include "device/services/service_link.h"
#include "plist/value.h"

namespace tobrin::device::services {

// One installed profile; the same keys in JSON and property lists.
struct ProfileInfo {
  std::string Identifier;
  std::string Description;
  bool IsActive = false;
  std::string PayloadDescription;
  std::string PayloadDisplayName;
  std::string PayloadUUID;
  std::uint64_t PayloadVersion = 0;
  bool PayloadRemovalDisallowed = false;
  friend bool operator==(const ProfileInfo&, const ProfileInfo&) = default;
};

extern const ErrorId kEmptyProfile;

class ProfileServiceClient {
 public:
  explicit ProfileServiceClient(std::unique_ptr<Stream> conn) : link_(std::move(conn)) {}
  // ctx bounds the opening. kNoDevice without a device.
  static Result<std::unique_ptr<ProfileServiceClient>> open(const Context& ctx, const Device* device);
  void close() { link_.close(); }

  // In the device's order. A reply without the identifier list (or with one
  // of another kind) fails quoting it; missing tables and fields are empty.
  Result<std::vector<ProfileInfo>> list(const Context& ctx);
  // The bytes go as they are; kEmptyProfile for none (nothing sent). A
  // status other than the success word fails quoting the reply.
  Result<void> install(const Context& ctx, ByteView profile);
  // Fails quoting the identifier and the reply unless acknowledged.
  Result<void> remove(const Context& ctx, const std::string& identifier);

 private:
  Result<plist::Dictionary> round_trip(const Context& ctx, const plist::Value& request);
  ServiceLink link_;
};

// True when "Status" is the success word.
bool profile_status_ok(const plist::Dictionary& reply);

}  // namespace tobrin::device::services
