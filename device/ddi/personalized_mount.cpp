// The personalised mount: manifest, identifiers, nonce, identity, ticket,
// upload, status, trust cache, mount.
#include <fstream>

#include "base/log.h"
#include "base/file_reader.h"
#include "device/ddi/image_mounter.h"
#include "device/ddi/mounter_words.h"
#include "device/ddi/store.h"
#include "plist/message_codec.h"
#include "plist/plist.h"

namespace tobrin::device::ddi {

namespace fs = std::filesystem;
namespace mw = mounter;

namespace {

constexpr std::uintmax_t kMaxTrustCacheBytes = 64u << 20;

plist::Dictionary command(std::string_view name) {
  plist::Dictionary d;
  d.add(std::string(mw::kCommand), plist::make_string(std::string(name)));
  return d;
}

std::string describe_reply(const plist::Dictionary& d) {
  std::string out = "{";
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i > 0) out += ", ";
    out += d.entries[i].key.str() + ": " + std::string(d.entries[i].value.type_name());
    if (const auto* s = d.entries[i].value.get_if<plist::String>()) out += " \"" + s->value + "\"";
  }
  return out + "}";
}

Result<Bytes> read_whole(const fs::path& path, std::uintmax_t cap) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return fail("read " + path.string() + ": " + ec.message(), ErrorKind::kNotFound);
  if (size > cap) return fail("read " + path.string() + ": larger than " + std::to_string(cap) + " bytes");
  std::ifstream in(path, std::ios::binary);
  Bytes data(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!in) return fail("read " + path.string() + ": short read", ErrorKind::kIo);
  return data;
}

std::uint64_t unsigned_at(const plist::Dictionary& d, std::string_view key, bool* present = nullptr) {
  const plist::Value* v = d.find(key);
  const auto* i = v == nullptr ? nullptr : v->get_if<plist::Integer>();
  bool ok = i != nullptr && !i->is_signed;
  if (present != nullptr) *present = ok;
  return ok ? i->value : 0;
}

}  // namespace

bool image_path_exists(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

fs::path find_image_file(const fs::path& folder, std::string_view preferred, std::span<const std::string_view> candidates) {
  auto join = [&](std::string_view name) { return (folder / fs::path(name)).lexically_normal(); };
  if (!preferred.empty()) {
    if (auto p = join(preferred); image_path_exists(p)) return p;
    std::string base = fs::path(preferred).filename().string();
    if (!base.empty() && base != preferred) {
      if (auto p = join(base); image_path_exists(p)) return p;
    }
  }
  for (std::string_view c : candidates) {
    if (c.empty()) continue;
    if (auto p = join(c); image_path_exists(p)) return p;
  }
  return preferred.empty() ? folder.lexically_normal() : join(preferred);
}

Result<PersonalizationIdentifiers> ImageMounterClient::query_personalization_identifiers() {
  auto req = command(mw::kQueryPersonalizationIdentifiers);
  req.add(std::string(mw::kPersonalizedImageType), plist::make_string(std::string(mw::kDeveloperDiskImage)));
  auto reply = TRY(send_mounter_command(req));
  const plist::Value* v = reply.find(mw::kPersonalizationIdentifiers);
  const auto* ids = v == nullptr ? nullptr : v->get_if<plist::Dictionary>();
  if (ids == nullptr)
    return fail("image mounter: no personalization identifiers in reply " + describe_reply(reply), ErrorKind::kMalformed);
  PersonalizationIdentifiers out;
  for (std::size_t i = 0; i < ids->size(); ++i) {
    if (ids->entries[i].key.size() >= 3 && ids->entries[i].key.view().starts_with(mw::kApPrefix)) out.extra_entries.add(ids->entries[i].key, ids->entries[i].value);
  }
  out.board_id = unsigned_at(*ids, mw::kBoardId, &out.has_board_id);
  out.chip_id = unsigned_at(*ids, mw::kChipId, &out.has_chip_id);
  out.auxiliary_id = unsigned_at(*ids, mw::kSecurityDomain);
  return out;
}

Result<Bytes> ImageMounterClient::query_personalization_nonce() {
  auto req = command(mw::kQueryNonce);
  req.add(std::string(mw::kHostProcessName), plist::make_string(std::string(mw::kHostProcessNameValue)));
  req.add(std::string(mw::kPersonalizedImageType), plist::make_string(std::string(mw::kDeveloperDiskImage)));
  auto reply = TRY(send_mounter_command(req));
  const plist::Value* v = reply.find(mw::kPersonalizationNonce);
  if (const auto* d = v == nullptr ? nullptr : v->get_if<plist::Data>()) return d->value;
  return fail("image mounter: no personalization nonce in reply " + describe_reply(reply), ErrorKind::kMalformed);
}

Result<void> ImageMounterClient::send_personalized_mount_request(const Bytes& ticket, const Bytes& trust_cache) {
  auto req = command(mw::kMountImage);
  req.add(std::string(mw::kImageSignature), plist::make_data(ticket));
  req.add(std::string(mw::kImageType), plist::make_string(std::string(mw::kTypePersonalized)));
  req.add(std::string(mw::kImageTrustCache), plist::make_data(trust_cache));
  TRY_WRAP(write_request(req), "image mounter: send personalized mount");
  // The device's answer decides: a refusal is no mount.
  Bytes body = TRY_WRAP(read_mounter_reply(), "image mounter: personalized mount");
  auto reply = TRY_WRAP(plist::decode_plist_map(body), "image mounter: personalized mount");
  if (reply.find(mw::kError) != nullptr) {
    std::string detail;
    for (std::string_view k : {mw::kDetailedError, mw::kError}) {
      const plist::Value* v = reply.find(k);
      if (const auto* s = v == nullptr ? nullptr : v->get_if<plist::String>(); s != nullptr && !s->value.empty()) {
        detail = s->value;
        break;
      }
    }
    return fail("image mounter: personalized mount refused: " + (detail.empty() ? describe_reply(reply) : detail));
  }
  if (const plist::Value* s = reply.find(mw::kStatus)) {
    const auto* st = s->get_if<plist::String>();
    if (st == nullptr || st->value != mw::kComplete)
      return fail("image mounter: personalized mount not complete: " + describe_reply(reply));
  }
  hang_up();
  return {};
}

Result<void> ImageMounterClient::mount_personalized_image(const fs::path& folder, std::uint64_t ecid,
                                                          const TSSClientFactory& tss) {
  auto manifest = TRY_WRAP(read_build_manifest(folder / kBuildManifestName), "personalized mount: manifest");
  auto ids = TRY_WRAP(query_personalization_identifiers(), "personalized mount: identifiers");
  Bytes nonce = TRY_WRAP(query_personalization_nonce(), "personalized mount: nonce");
  BuildIdentity identity = TRY_WRAP(manifest.identity_for(ids), "personalized mount: identity");
  log::debug("image mounter: personalization identity chosen");
  TSSClient client = tss();
  Bytes ticket = TRY_WRAP(client.request_personalization_ticket(identity, ids, nonce, ecid),
                          "personalized mount: ticket");
  fs::path image = find_image_file(folder, identity.manifest.personalized_dmg.info.path, kImageCandidates);
  std::error_code ec;
  auto st = fs::status(image, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st))
    return fail("personalized mount: image " + image.string() + ": no such file", ErrorKind::kNotFound);
  auto length = static_cast<std::int64_t>(fs::file_size(image, ec));
  if (ec) return fail("personalized mount: image " + image.string() + ": " + ec.message(), ErrorKind::kIo);
  TRY(announce_image_upload(mw::kTypePersonalized, ticket, length));
  auto file = TRY_WRAP(FileReader::open(image), "personalized mount: image");
  log::debug("image mounter: upload personalized image", {{"bytes", std::to_string(length)}});
  auto [sent, uploaded] = upload_image_bytes(*file, length);
  (void)sent;
  TRY(std::move(uploaded));
  TRY_WRAP(wait_mounter_status(mw::kComplete), "personalized mount: upload");
  fs::path trust = find_image_file(folder, identity.manifest.loadable_trust_cache.info.path, kTrustCacheCandidates);
  Bytes trust_cache = TRY_WRAP(read_whole(trust, kMaxTrustCacheBytes), "personalized mount: trust cache");
  return send_personalized_mount_request(ticket, trust_cache);
}

}  // namespace tobrin::device::ddi
