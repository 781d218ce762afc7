#include "device/services/profile_service.h"

#include "device/services/open_service.h"
#include "device/services/plist_exchange.h"
#include "device/services/profile_service_words.h"

namespace tobrin::device::services {

namespace ps = profile_service;

const ErrorId kEmptyProfile{"profile service: empty profile"};

namespace {

const plist::Dictionary* dict_at(const plist::Dictionary& d, std::string_view key) {
  const plist::Value* v = d.find(key);
  return v == nullptr ? nullptr : v->get_if<plist::Dictionary>();
}

bool bool_at(const plist::Dictionary& d, std::string_view key) {
  const plist::Value* v = d.find(key);
  const auto* b = v == nullptr ? nullptr : v->get_if<plist::Boolean>();
  return b != nullptr && b->value;
}

std::uint64_t uint_at(const plist::Dictionary& d, std::string_view key) {
  const plist::Value* v = d.find(key);
  const auto* i = v == nullptr ? nullptr : v->get_if<plist::Integer>();
  return i == nullptr ? 0 : i->value;  // a signed value is taken by its bit pattern
}

plist::Value command(std::string_view word) { return plist::make_string(std::string(word)); }

}  // namespace

bool profile_status_ok(const plist::Dictionary& reply) { return string_at(reply, ps::kStatus) == ps::kAcknowledged; }

Result<std::unique_ptr<ProfileServiceClient>> ProfileServiceClient::open(const Context& ctx, const Device* device) {
  return open_client<ProfileServiceClient>(ctx, device, "profile service", ps::kServiceName);
}

Result<plist::Dictionary> ProfileServiceClient::round_trip(const Context& ctx, const plist::Value& request) {
  return request_reply(link_, ctx, "profile service", request);
}

Result<std::vector<ProfileInfo>> ProfileServiceClient::list(const Context& ctx) {
  plist::Dictionary reply = TRY(round_trip(ctx, dict({{ps::kRequestType, command(ps::kGetProfileList)}})));
  const plist::Value* ids = reply.find(ps::kOrderedIdentifiers);
  if (ids == nullptr) return fail("profile service: list reply without identifiers: " + describe(reply));
  const auto* items = ids->get_if<plist::Array>();
  if (items == nullptr) {
    return fail("profile service: identifier list is a " + std::string(ids->type_name()) + ", not an array");
  }
  static const plist::Dictionary kNone;
  const plist::Dictionary* states = dict_at(reply, ps::kProfileManifest);
  const plist::Dictionary* payloads = dict_at(reply, ps::kProfileMetadata);
  std::vector<ProfileInfo> out;
  out.reserve(items->items.size());
  for (const plist::Value& item : items->items) {
    const auto* id = item.get_if<plist::String>();
    if (id == nullptr) continue;
    ProfileInfo p;
    p.Identifier = id->value;
    if (const plist::Dictionary* s = dict_at(states ? *states : kNone, id->value)) {
      p.Description = string_at(*s, ps::kDescription);
      p.IsActive = bool_at(*s, ps::kIsActive);
    }
    if (const plist::Dictionary* m = dict_at(payloads ? *payloads : kNone, id->value)) {
      p.PayloadDescription = string_at(*m, ps::kPayloadDescription);
      p.PayloadDisplayName = string_at(*m, ps::kPayloadDisplayName);
      p.PayloadUUID = string_at(*m, ps::kPayloadUUID);
      p.PayloadVersion = uint_at(*m, ps::kPayloadVersion);
      p.PayloadRemovalDisallowed = bool_at(*m, ps::kPayloadRemovalDisallowed);
    }
    out.push_back(std::move(p));
  }
  return out;
}

Result<void> ProfileServiceClient::install(const Context& ctx, ByteView profile) {
  if (profile.empty()) return fail(Error(kEmptyProfile));
  plist::Dictionary reply =
      TRY(round_trip(ctx, dict({{ps::kRequestType, command(ps::kInstallProfile)},
                                {ps::kPayload, plist::make_data(Bytes(profile.begin(), profile.end()))}})));
  if (profile_status_ok(reply)) return {};
  return fail("profile service: install refused: " + describe(reply));
}

Result<void> ProfileServiceClient::remove(const Context& ctx, const std::string& identifier) {
  plist::Dictionary reply = TRY(round_trip(ctx, dict({{ps::kRequestType, command(ps::kRemoveProfile)},
                                                      {ps::kProfileIdentifier, plist::make_string(identifier)}})));
  if (profile_status_ok(reply)) return {};
  return fail("profile service: profile removal failed for " + identifier + ": " + describe(reply));
}

}  // namespace tobrin::device::services
