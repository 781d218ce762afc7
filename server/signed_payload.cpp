/*
 * Turns envelope text into a payload or a RemoteConfig through steps that each rely on the one
 * before. Blanks go, base64 is decoded, the object is split into members, a root key checks ic,
 * the key inside ic checks p, and then the expiry rule and the configuration decoder run. No field
 * of ic or p is used before the signature over it has verified. The root keys are shared through
 * RootKeys and load when the first envelope gets as far as the key lookup.
 */
#include "server/signed_payload.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/base64.h"
#include "base/strings.h"
#include "base/json_record.h"
#include "server/json_members.h"

namespace tobrin::server {

// The header's extern declarations give these constants external linkage; a namespace-level const
// without one is private to its source file.
const ErrorId kErrEnvelopeEmpty{"signed payload: envelope is empty"};
const ErrorId kErrMalformed{"signed payload: malformed"};
const ErrorId kErrUnknownRootKey{"signed payload: unknown root key"};
const ErrorId kErrIntermediateInvalid{"signed payload: intermediate key invalid"};
const ErrorId kErrIntermediateExpired{"signed payload: intermediate key expired"};
const ErrorId kErrSignatureInvalid{"signed payload: signature invalid"};

namespace {

constexpr int kFormat = 2;
// One day in seconds. It softens only the comparison with the current time, not those with iat or
// the clock floor.
constexpr std::int64_t kExpiryGrace = 86400;
constexpr std::string_view kKeySuffix = ".pem";

// All refusals carry the same kind, so callers must tell them apart by id.
std::unexpected<Error> refuse(const ErrorId& id) { return std::unexpected<Error>(Error(id, ErrorKind::kMalformed)); }

std::string openssl_error(std::string_view what) {
  // Takes the oldest entry of the thread's error queue; the rest is cleared below so that a later
  // call does not report a stale error.
  unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return std::string(what) + ": " + buf;
}

// False covers a wrong signature and every failure on the way. EVP_DigestVerify can return a
// negative value on error, which would pass as true in a plain test, hence the comparison with 1.
bool ed25519_verify(const PublicKey& key, ByteView message, ByteView signature) {
  if (signature.size() != 64) return false;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (pkey == nullptr) {
    ERR_clear_error();
    return false;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // No digest and no context: plain Ed25519 over the message itself.
  bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
  // Accepts null, so a failed allocation takes the same way out.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  ERR_clear_error();
  return ok;
}

// A member that must be text; JSON null counts as empty, as absence does.
bool text_member(const std::vector<JsonMember>& members, std::string_view key, std::string& out) {
  const JsonMember* m = find_member(members, key);
  // An absent member leaves `out` untouched, so the caller's initial value serves as the default.
  if (m == nullptr) return true;
  nlohmann::json v = nlohmann::json::parse(m->raw, nullptr, false);
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool integer_member(const std::vector<JsonMember>& members, std::string_view key, std::int64_t& out) {
  const JsonMember* m = find_member(members, key);
  if (m == nullptr) return true;
  nlohmann::json v = nlohmann::json::parse(m->raw, nullptr, false);
  return v.is_null() || json_int64(v, out);
}

std::string_view raw_member(const std::vector<JsonMember>& members, std::string_view key) {
  // A JSON value has at least one character, so an empty view can only mean that the member is
  // absent.
  const JsonMember* m = find_member(members, key);
  return m == nullptr ? std::string_view() : m->raw;
}

// The payload's issue time for the expiry rule; 0 when it has none.
std::int64_t payload_iat(std::string_view payload) {
  nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
  std::int64_t iat = 0;
  // A payload without a usable iat is not refused here: 0 lies below any positive iexp, so that
  // comparison simply has no effect.
  if (!j.is_object()) return 0;
  JsonFieldReader r(j);
  r.integer("iat", iat);
  return r.ok() ? iat : 0;
}

// Absent fields keep their defaults. A missing iexp stays 0, which switches the expiry rule off; a
// missing ipub stays empty and is refused later for its length.
struct IntermediateKey {
  std::string ipub;
  std::string ikid;  // carried, not checked
  std::int64_t iexp = 0;
};

Result<IntermediateKey> decode_intermediate(std::string_view ic) {
  auto members = object_members(ic);
  if (!members) return refuse(kErrIntermediateInvalid);
  // A repeated key is reported as malformed, unlike the other defects of this record, just as it
  // is for the envelope itself.
  if (has_duplicate_key(*members)) return refuse(kErrMalformed);
  IntermediateKey k;
  if (!text_member(*members, "ipub", k.ipub) || !text_member(*members, "ikid", k.ikid) ||
      !integer_member(*members, "iexp", k.iexp))
    return refuse(kErrIntermediateInvalid);
  return k;
}

}  // namespace

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Result<Bytes> decode_base64(std::string_view text) {
  if (auto padded = base64_decode(text)) return padded;
  // When both attempts fail, the caller gets the error of this second one.
  return base64_decode_unpadded(text);
}

// An envelope's k must equal this text, because the root keys are looked up by it.
std::string public_key_id(const PublicKey& key) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(key.data(), key.size(), digest);
  return hex_lower(ByteView(digest, 6));
}

Result<PublicKey> parse_public_key_pem(std::string_view pem) {
  // The BIO reads `pem` in place without a copy, so the text must stay valid until BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return fail(openssl_error("public key"));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long len = 0;
  int got = PEM_read_bio(bio, &name, &header, &der, &len);
  BIO_free(bio);
  // OPENSSL_free accepts null, so these calls need no check when no block was found.
  OPENSSL_free(name);
  OPENSSL_free(header);
  if (got != 1) {
    ERR_clear_error();
    return refuse(kErrMalformed);
  }
  // d2i_PUBKEY moves the pointer it is given past the data it read. It gets a copy, so `der` still
  // marks the start of the allocation to free.
  const unsigned char* p = der;
  EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, len);
  OPENSSL_free(der);
  if (pkey == nullptr) return fail(openssl_error("x509: parse public key"), ErrorKind::kMalformed);
  PublicKey key{};
  std::size_t key_len = key.size();
  // Other key types, such as EC, also parse as PKIX and are turned away here. key_len goes in as
  // the buffer's size and comes back as the length written.
  bool ed25519 = EVP_PKEY_get_base_id(pkey) == EVP_PKEY_ED25519 &&
                 EVP_PKEY_get_raw_public_key(pkey, key.data(), &key_len) == 1 && key_len == key.size();
  EVP_PKEY_free(pkey);
  ERR_clear_error();
  if (!ed25519) return refuse(kErrMalformed);
  return key;
}

RootKeyMap load_verification_keys(const KeyFolder& folder, std::string_view folder_name) {
  RootKeyMap keys;
  int skipped = 0;
  auto entries = folder.list();
  if (!entries) {
    log::error("root keys: cannot list the keys folder", {{"dir", std::string(folder_name)}, {"error", entries.error().text()}});
    return keys;
  }
  for (const auto& entry : *entries) {
    // A folder named like a key file is passed over silently and does not count as skipped.
    if (entry.is_folder || !entry.name.ends_with(kKeySuffix)) continue;
    auto content = folder.read(entry.name);
    if (!content) {
      log::warn("root keys: key file skipped", {{"file", entry.name}, {"error", content.error().text()}});
      ++skipped;
      continue;
    }
    auto key = parse_public_key_pem(*content);
    if (!key) {
      log::warn("root keys: key file skipped", {{"file", entry.name}, {"error", key.error().text()}});
      ++skipped;
      continue;
    }
    keys[public_key_id(*key)] = *key;
  }
  // An error rather than a warning, since without a root key every envelope that reaches the
  // lookup is refused.
  if (keys.empty()) {
    log::error("no root public key embedded",
               {{"dir", std::string(folder_name)},
                {"skipped", std::to_string(skipped)},
                {"fix", "put the deployment's root public key (PKIX PEM, ending in .pem) into server/" +
                            std::string(folder_name) + " and rebuild"}});
  }
  return keys;
}

const RootKeyMap& RootKeys::get() {
  // An empty result is kept too: call_once is done after any normal return, so key files added
  // later need a new RootKeys object.
  std::call_once(once_, [this] { keys_ = load_verification_keys(*folder_, name_); });
  return keys_;
}

// Only a reference to `roots` is kept, so it must outlive this object. In ServerRuntime the member
// order, roots_ before payloads_, provides for that.
SignedPayloads::SignedPayloads(RootKeys& roots, std::function<std::int64_t()> now)
    : roots_(roots), now_(std::move(now)) {}

Result<VerifiedEnvelope> SignedPayloads::verify_envelope_signature(std::string_view text) const {
  std::string compact;
  compact.reserve(text.size());
  // Line breaks and blanks from wrapped text must go first, because decode_base64 refuses them.
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
  }
  if (compact.empty()) return refuse(kErrEnvelopeEmpty);
  auto decoded = decode_base64(compact);
  if (!decoded) return refuse(kErrMalformed);
  std::string envelope(as_chars(*decoded));
  auto members = object_members(envelope);
  // A member given twice would leave open which of its values was signed.
  if (!members || has_duplicate_key(*members)) return refuse(kErrMalformed);

  std::string s, k, is;
  std::int64_t f = 0;
  if (!text_member(*members, "s", s) || !text_member(*members, "k", k) || !text_member(*members, "is", is) ||
      !integer_member(*members, "f", f))
    return refuse(kErrMalformed);
  // Taken as raw bytes because the signatures cover them as written. Parsing and encoding again
  // would turn 2.50 into 2.5, and a good signature would no longer match.
  std::string_view p = raw_member(*members, "p");
  std::string_view ic = raw_member(*members, "ic");
  // A missing f is still 0 and fails here as well.
  if (f != kFormat || p.empty() || ic.empty()) return refuse(kErrMalformed);

  const RootKeyMap& roots = roots_.get();
  auto root = roots.find(k);
  if (root == roots.end()) return refuse(kErrUnknownRootKey);
  auto root_signature = decode_base64(is);
  if (!root_signature || !ed25519_verify(root->second, as_bytes(ic), *root_signature))
    return refuse(kErrIntermediateInvalid);
  IntermediateKey inter = TRY(decode_intermediate(ic));
  auto ipub = decode_base64(inter.ipub);
  // Must come before the copy: inter_key holds 32 bytes, and a longer ipub would be written past
  // its end.
  if (!ipub || ipub->size() != PublicKey().size()) return refuse(kErrIntermediateInvalid);
  PublicKey inter_key;
  std::copy(ipub->begin(), ipub->end(), inter_key.begin());
  auto signature = decode_base64(s);
  if (!signature || !ed25519_verify(inter_key, as_bytes(p), *signature)) return refuse(kErrSignatureInvalid);
  return VerifiedEnvelope{std::string(p), inter.iexp};
}

Result<std::string> SignedPayloads::open_signed_payload(std::string_view text, std::int64_t clock_floor) const {
  VerifiedEnvelope v = TRY(verify_envelope_signature(text));
  if (v.iexp != 0) {
    std::int64_t iat = payload_iat(v.payload);
    // All three comparisons are strict. With now at 1,800,000,000 the last limit is 1,799,913,600:
    // an iexp equal to it passes, one second less is refused.
    if (v.iexp < iat || v.iexp < clock_floor || v.iexp < now_() - kExpiryGrace) return refuse(kErrIntermediateExpired);
  }
  // The explicit move is needed because a member of a local is not moved implicitly on return.
  return std::move(v.payload);
}

Result<RemoteConfig> SignedPayloads::parse_remote_config(std::string_view text, std::int64_t clock_floor) const {
  std::string payload = TRY(open_signed_payload(text, clock_floor));
  auto config = decode_remote_config(payload);
  // The decoder's own error is replaced, so the caller still sees one of the six ids.
  if (!config) return refuse(kErrMalformed);
  return std::move(*config);
}

}  // namespace tobrin::server
