/*
 * Makes RSA keys and X.509 certificates in memory with OpenSSL and hands them out as PEM text. A
 * self-signed CA pair comes first; issue then parses that pair back from PEM and signs a leaf
 * certificate with it, so host and device certificates made from one root chain to the same
 * issuer. Nothing is kept between calls, and the first failing step returns its error through TRY.
 */
#include "testing/devsim/certs.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

#include "device/pem.h"

namespace tobrin::devsim {
namespace {

constexpr int kKeyBits = 1024;

using KeyPtr = device::ossl::PkeyPtr;
using CertPtr = device::ossl::X509Ptr;
using BioPtr = device::ossl::BioPtr;

// Reports the oldest error in OpenSSL's per-thread queue, then empties the queue so that a later
// failure can't pick up a leftover. Call it right after the call that failed.
Error ssl_error(std::string what) {
  char buf[256] = {0};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  ERR_clear_error();
  return Error("devsim: " + what + ": " + buf);
}

// The memory belongs to the BIO and has no terminating null, so the text is copied by length while
// the BIO is still alive.
std::string bio_text(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

Result<std::string> key_pem(EVP_PKEY* k) {
  BioPtr b(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr))
    return fail(ssl_error("write key"));
  return bio_text(b.get());
}

Result<std::string> cert_pem(X509* c) {
  BioPtr b(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_X509(b.get(), c)) return fail(ssl_error("write certificate"));
  return bio_text(b.get());
}

Result<KeyPtr> read_key(const std::string& pem) {
  KeyPtr k = device::ossl::read_pem_private_key(pem);
  if (!k) return fail(ssl_error("read key"));
  return k;
}

Result<CertPtr> read_cert(const std::string& pem) {
  CertPtr c = device::ossl::read_pem_certificate(pem);
  if (!c) return fail(ssl_error("read certificate"));
  return c;
}

Result<KeyPtr> new_key() {
  KeyPtr k(EVP_RSA_gen(kKeyBits));
  if (!k) return fail(ssl_error("generate key"));
  return k;
}

// The context must name both certificates: the value "hash" is worked out from the subject's
// public key. X509_add_ext stores a copy, so the extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  if (ext != nullptr) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

// Makes a certificate for `key`, issued by `issuer` (nullptr: self-signed).
Result<CertPtr> make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key,
                          bool ca) {
  CertPtr c(X509_new());
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(c.get(), 2);
  std::uint8_t serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the encoded serial positive within eight bytes: a first byte of
  // 0x9c becomes 0x1c.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.get()));
  BN_free(bn);
  // Valid from one day ago, so a peer whose clock runs somewhat behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 10L * 365 * 24 * 3600);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()),
                             -1, -1, 0);
  // The name is copied, so for a self-signed certificate the CN has to be in place before this.
  X509_set_issuer_name(c.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer != nullptr ? issuer : c.get();
  add_ext(c.get(), iss, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_ext(c.get(), iss, NID_subject_key_identifier, "hash");
  add_ext(c.get(), iss, NID_key_usage,
          ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
  // Signing comes last because the signature covers every field set above.
  if (!X509_sign(c.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()))
    return fail(ssl_error("sign certificate"));
  return c;
}

Result<KeyCert> issue(const KeyCert& root, const std::string& cn) {
  KeyPtr root_key = TRY(read_key(root.key_pem));
  CertPtr root_cert = TRY(read_cert(root.cert_pem));
  KeyPtr key = TRY(new_key());
  CertPtr cert = TRY(make_cert(key.get(), cn, root_cert.get(), root_key.get(), false));
  return KeyCert{TRY(key_pem(key.get())), TRY(cert_pem(cert.get()))};
}

}  // namespace

std::string random_uuid() {
  std::uint8_t b[16];
  RAND_bytes(b, sizeof b);
  // Sets the version 4 and variant bits: a b[6] of 0xa7 becomes 0x47, a b[8] of 0xff becomes 0xbf.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

Result<KeyCert> generate_self_signed(const std::string& common_name) {
  KeyPtr key = TRY(new_key());
  CertPtr cert = TRY(make_cert(key.get(), common_name, nullptr, nullptr, true));
  return KeyCert{TRY(key_pem(key.get())), TRY(cert_pem(cert.get()))};
}

Result<HostIdentity> generate_host_identity() {
  HostIdentity id;
  id.root = TRY(generate_self_signed("Simulated Pairing Root"));
  id.host = TRY(issue(id.root, "Simulated Host"));
  id.host_id = random_uuid();
  id.system_buid = random_uuid();
  return id;
}

Result<KeyCert> generate_device_cert(const KeyCert& root, const std::string& udid) {
  return issue(root, "Device " + udid);
}

}  // namespace tobrin::devsim
