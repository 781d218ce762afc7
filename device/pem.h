// Owning handles for OpenSSL objects and PEM parsing from memory, shared by
// the host's TLS and the device simulator's (generic plumbing only: each side
// keeps its own TLS rules).
//
// The readers take the first block of their kind; nullptr when there is none
// or it does not parse, the reason left on OpenSSL's error queue for the
// caller to report.
#pragma once

#include <memory>
#include <string_view>

#include "base/bytes.h"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct bio_st BIO;

namespace tobrin::device::ossl {

struct Free {
  void operator()(X509* p) const;
  void operator()(EVP_PKEY* p) const;
  void operator()(BIO* p) const;
};
using X509Ptr = std::unique_ptr<X509, Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;

X509Ptr read_pem_certificate(ByteView pem);
inline X509Ptr read_pem_certificate(std::string_view pem) { return read_pem_certificate(as_bytes(pem)); }
PkeyPtr read_pem_private_key(ByteView pem);
inline PkeyPtr read_pem_private_key(std::string_view pem) { return read_pem_private_key(as_bytes(pem)); }

}  // namespace tobrin::device::ossl
