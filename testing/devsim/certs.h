// Certificates the simulator makes at start: one pairing root and host
// identity for "the host that paired", and one certificate per device signed
// by that root, as pairing leaves them. Keys are RSA 1024 like older devices,
// which a default TLS security level refuses.
#pragma once

#include <string>

#include "base/result.h"

namespace tobrin::devsim {

struct KeyCert {
  std::string key_pem;   // PKCS#8 private key
  std::string cert_pem;  // X.509 certificate
};

struct HostIdentity {
  KeyCert root;
  KeyCert host;
  std::string host_id;      // upper-case UUID
  std::string system_buid;  // upper-case UUID
};

Result<HostIdentity> generate_host_identity();
// A device certificate for `udid`, signed by `root`.
Result<KeyCert> generate_device_cert(const KeyCert& root, const std::string& udid);
// A fresh self-signed pair (for tests that need a stranger's certificate).
Result<KeyCert> generate_self_signed(const std::string& common_name);
// A random upper-case UUID text.
std::string random_uuid();

}  // namespace tobrin::devsim
