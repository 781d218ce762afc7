#include "device/services/profile_service.h"

#include "device/services/open_service.h"
#include "device/services/plist_exchange.h"
#include "device/services/profile_service_words.h"
#include "plist/plist.h"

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

// The descriptions of a refusal's error chain, joined; empty without one.
std::string error_chain_text(const plist::Dictionary& reply) {
  const plist::Value* chain = reply.find(ps::kErrorChain);
  const auto* items = chain == nullptr ? nullptr : chain->get_if<plist::Array>();
  if (items == nullptr) return {};
  std::string out;
  for (const plist::Value& item : items->items) {
    const auto* e = item.get_if<plist::Dictionary>();
    if (e == nullptr) continue;
    std::string text = string_at(*e, ps::kLocalizedDescription);
    if (text.empty()) continue;
    out += (out.empty() ? "" : " ") + text;
  }
  return out;
}

// The raw text of a refusal: the chain's descriptions with the first
// entry's domain and code, or the reply itself.
std::string refusal_text(const plist::Dictionary& reply, const std::string& chain) {
  if (chain.empty()) return describe(reply);
  const auto* items = reply.find(ps::kErrorChain)->get_if<plist::Array>();
  const auto* first = items->items.empty() ? nullptr : items->items.front().get_if<plist::Dictionary>();
  if (first == nullptr) return chain;
  std::string where = string_at(*first, ps::kErrorDomain);
  if (const plist::Value* code = first->find(ps::kErrorCode); code && code->get_if<plist::Integer>()) {
    where += (where.empty() ? "" : " ") + std::to_string(static_cast<std::int64_t>(code->get_if<plist::Integer>()->value));
  }
  return where.empty() ? chain : chain + " (" + where + ")";
}

}  // namespace

Result<Bytes> profile_removal_identifier(const std::string& identifier, const plist::Dictionary& metadata) {
  std::string payload_id = string_at(metadata, ps::kPayloadIdentifier);
  if (payload_id.empty()) payload_id = identifier;
  plist::Dictionary d;
  d.add(std::string(ps::kPayloadType), plist::make_string(std::string(ps::kPayloadTypeConfiguration)));
  d.add(std::string(ps::kPayloadIdentifier), plist::make_string(std::move(payload_id)));
  d.add(std::string(ps::kPayloadUUID), plist::make_string(string_at(metadata, ps::kPayloadUUID)));
  const plist::Value* version = metadata.find(ps::kPayloadVersion);
  d.add(std::string(ps::kPayloadVersion),
        version != nullptr && version->get_if<plist::Integer>() ? *version : plist::make_int(0));
  return plist::encode_plist(plist::Value(std::move(d)), plist::Encoding::kXml);
}

bool profile_status_ok(const plist::Dictionary& reply) { return string_at(reply, ps::kStatus) == ps::kAcknowledged; }

Result<std::unique_ptr<ProfileServiceClient>> ProfileServiceClient::open(const Context& ctx, const Device* device) {
  return open_client<ProfileServiceClient>(ctx, device, "profile service", ps::kServiceName);
}

Result<plist::Dictionary> ProfileServiceClient::round_trip(const Context& ctx, const plist::Value& request) {
  return request_reply(link_, ctx, "profile service", request);
}

Result<plist::Dictionary> ProfileServiceClient::list_reply(const Context& ctx) {
  return round_trip(ctx, dict({{ps::kRequestType, command(ps::kGetProfileList)}}));
}

Result<std::vector<ProfileInfo>> ProfileServiceClient::list(const Context& ctx) {
  plist::Dictionary reply = TRY(list_reply(ctx));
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
  std::string chain = error_chain_text(reply);
  Error e("profile service: install refused: " + refusal_text(reply, chain));
  if (chain.empty()) return fail(std::move(e));
  return fail(std::move(e).with_detail(ProfileRefusal{std::move(chain)}));
}

Result<void> ProfileServiceClient::remove(const Context& ctx, const std::string& identifier) {
  const std::string failed = "profile service: profile removal failed for " + identifier;
  plist::Dictionary listed = TRY(list_reply(ctx));
  const plist::Dictionary* tables = dict_at(listed, ps::kProfileMetadata);
  const plist::Dictionary* metadata = tables == nullptr ? nullptr : dict_at(*tables, identifier);
  if (metadata == nullptr) return fail(failed + ": the device does not list it");
  Bytes id = TRY_WRAP(profile_removal_identifier(identifier, *metadata), failed);
  plist::Dictionary reply = TRY(round_trip(ctx, dict({{ps::kRequestType, command(ps::kRemoveProfile)},
                                                      {ps::kProfileIdentifier, plist::make_data(std::move(id))}})));
  if (profile_status_ok(reply)) return {};
  return fail(failed + ": " + refusal_text(reply, error_chain_text(reply)));
}

}  // namespace tobrin::device::services
