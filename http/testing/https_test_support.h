// Test support for the HTTP(S) client's users: a certificate authority made
// with OpenSSL in the test, server certificates it signs, and a loopback
// HTTP(S) server (cpp-httplib) on a free port. Test-only; header-only.
#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace tobrin::http::testing {

struct KeyAndCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~KeyAndCert() {
    EVP_PKEY_free(key);
    X509_free(cert);
  }
};

inline void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("x509 extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A self-signed CA (issuer == nullptr) or a leaf for `san` signed by issuer.
inline std::unique_ptr<KeyAndCert> make_cert(const std::string& cn, const KeyAndCert* issuer, const char* san,
                                             long serial) {
  auto kc = std::make_unique<KeyAndCert>();
  kc->key = EVP_EC_gen("P-256");
  kc->cert = X509_new();
  X509_set_version(kc->cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(kc->cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(kc->cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(kc->cert), 3600L * 24);
  X509_set_pubkey(kc->cert, kc->key);
  X509_NAME* name = X509_get_subject_name(kc->cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* issuer_cert = issuer != nullptr ? issuer->cert : kc->cert;
  X509_set_issuer_name(kc->cert, X509_get_subject_name(issuer_cert));
  if (issuer == nullptr) {
    add_ext(kc->cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(kc->cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(kc->cert, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(kc->cert, issuer_cert, NID_ext_key_usage, "serverAuth");
    add_ext(kc->cert, issuer_cert, NID_subject_alt_name, san);
  }
  X509_sign(kc->cert, issuer != nullptr ? issuer->key : kc->key, EVP_sha256());
  return kc;
}

inline void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("open pem");
  if (cert != nullptr) PEM_write_X509(f, cert);
  if (key != nullptr) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

// A CA and a server certificate for 127.0.0.1 / localhost, as PEM files in `dir`.
struct TestPki {
  std::filesystem::path ca_file, server_cert, server_key;
  explicit TestPki(const std::filesystem::path& dir, const std::string& tag = "test") {
    auto ca = make_cert("tobrin " + tag + " CA", nullptr, nullptr, 1);
    auto leaf = make_cert("127.0.0.1", ca.get(), "IP:127.0.0.1,DNS:localhost", 2);
    ca_file = dir / (tag + "-ca.pem");
    server_cert = dir / (tag + "-server.pem");
    server_key = dir / (tag + "-server.key");
    write_pem(ca_file, ca->cert, nullptr);
    write_pem(server_cert, leaf->cert, nullptr);
    write_pem(server_key, nullptr, leaf->key);
  }
};

// A cpp-httplib server on 127.0.0.1 and a free port, served on its own
// thread until the object ends. Register handlers on server() before start().
template <class S>
class LoopbackServer {
 public:
  template <class... A>
  explicit LoopbackServer(A&&... args) : server_(std::forward<A>(args)...) {}
  ~LoopbackServer() { stop(); }
  S& server() { return server_; }
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string base(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  S server_;
  std::jthread thread_;
  int port_ = 0;
};

using HttpServer = LoopbackServer<httplib::Server>;
using HttpsServer = LoopbackServer<httplib::SSLServer>;

}  // namespace tobrin::http::testing
