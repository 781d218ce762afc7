#include "device/service_conn.h"

namespace tobrin::device {

ServiceConn::~ServiceConn() {
  tls_.reset();  // the TLS layer refers to raw_
}

void ServiceConn::close() { active().close(); }

Result<void> ServiceConn::enable_tls(const TlsConfig& config) {
  if (tls_) return fail("device tls: connection already switched to tls");
  tls_ = TRY(TlsStream::connect(*raw_, config));
  return {};
}

}  // namespace tobrin::device
