#include "device/pem.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace tobrin::device::ossl {

void Free::operator()(X509* p) const { X509_free(p); }
void Free::operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
void Free::operator()(BIO* p) const { BIO_free(p); }

namespace {
BioPtr memory_bio(ByteView pem) { return BioPtr(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))); }
}  // namespace

X509Ptr read_pem_certificate(ByteView pem) {
  BioPtr b = memory_bio(pem);
  return X509Ptr(b ? PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr) : nullptr);
}

PkeyPtr read_pem_private_key(ByteView pem) {
  BioPtr b = memory_bio(pem);
  return PkeyPtr(b ? PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr) : nullptr);
}

}  // namespace tobrin::device::ossl
