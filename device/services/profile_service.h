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

// Carried by the error of a refused install: the descriptions of the
// reply's error chain, as the device worded them.
struct ProfileRefusal {
  std::string description;
};

// The removal request's identifier: the bytes of the property list
// {PayloadType: "Configuration", PayloadIdentifier, PayloadUUID,
// PayloadVersion}, the last three from the profile's metadata entry (the
// identifier itself where the entry has no PayloadIdentifier).
Result<Bytes> profile_removal_identifier(const std::string& identifier, const plist::Dictionary& metadata);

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
  // status other than the success word fails with the reply's error chain
  // (a ProfileRefusal detail), else quoting the reply.
  Result<void> install(const Context& ctx, ByteView profile);
  // Lists first for the profile's metadata (a profile the device does not
  // list fails, nothing removed), then removes it. Fails naming the
  // identifier and the refusal unless acknowledged.
  Result<void> remove(const Context& ctx, const std::string& identifier);

 private:
  Result<plist::Dictionary> round_trip(const Context& ctx, const plist::Value& request);
  Result<plist::Dictionary> list_reply(const Context& ctx);
  ServiceLink link_;
};

// True when "Status" is the success word.
bool profile_status_ok(const plist::Dictionary& reply);

}  // namespace tobrin::device::services
