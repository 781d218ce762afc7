// Signed documents of the application's server. The envelope text is base64
// of a JSON object {p, s, k, f, ic, is}: a root key (named by k) signs the
// intermediate key record ic, the intermediate key signs the payload p; both
// signatures are plain Ed25519 over the members' bytes exactly as they stand
// in the envelope. Every refusal is one of six error values, tested with
// Error::is(); nothing here logs except the loading of the root keys.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "server/key_folder.h"
#include "server/remote_config.h"

namespace tobrin::server {

extern const ErrorId kErrEnvelopeEmpty;
extern const ErrorId kErrMalformed;
extern const ErrorId kErrUnknownRootKey;
extern const ErrorId kErrIntermediateInvalid;
extern const ErrorId kErrIntermediateExpired;
extern const ErrorId kErrSignatureInvalid;

using PublicKey = std::array<std::uint8_t, 32>;  // raw Ed25519
using RootKeyMap = std::map<std::string, PublicKey>;

// Standard base64 with its "=" padding, or else without any.
Result<Bytes> decode_base64(std::string_view text);
// SHA-256 of the raw key, first 6 bytes, 12 lower-case hex digits.
std::string public_key_id(const PublicKey& key);
// The first PEM block (any type line) as a PKIX public key, which must be
// Ed25519 (kErrMalformed otherwise, and when there is no block).
Result<PublicKey> parse_public_key_pem(std::string_view pem);
// Every "*.pem" file of the folder (exact lower-case suffix), by key id; a
// later file with the same id replaces an earlier one. Never fails: files
// that do not load are logged and skipped, an empty result is logged.
RootKeyMap load_verification_keys(const KeyFolder& folder, std::string_view folder_name);

// The root keys, loaded from their folder on first use, once per object
// (concurrent first users wait for the one load).
class RootKeys {
 public:
  RootKeys(std::shared_ptr<const KeyFolder> folder, std::string folder_name)
      : folder_(std::move(folder)), name_(std::move(folder_name)) {}
  const RootKeyMap& get();

 private:
  std::shared_ptr<const KeyFolder> folder_;
  std::string name_;
  std::once_flag once_;
  RootKeyMap keys_;
};

struct VerifiedEnvelope {
  std::string payload;  // the bytes of p
  std::int64_t iexp = 0;
};

class SignedPayloads {
 public:
  // `now`: the system clock in Unix seconds (the expiry rule's own clock).
  SignedPayloads(RootKeys& roots, std::function<std::int64_t()> now);

  Result<VerifiedEnvelope> verify_envelope_signature(std::string_view text) const;
  // Also the expiry rule: an intermediate key with iexp != 0 is refused when
  // iexp lies below the payload's iat, below `clock_floor` or more than a
  // day before now.
  Result<std::string> open_signed_payload(std::string_view text, std::int64_t clock_floor) const;
  Result<RemoteConfig> parse_remote_config(std::string_view text, std::int64_t clock_floor) const;

 private:
  RootKeys& roots_;
  std::function<std::int64_t()> now_;
};

// Unix seconds of the system clock.
std::int64_t unix_now();

}  // namespace tobrin::server
