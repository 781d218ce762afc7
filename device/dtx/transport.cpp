#include "device/dtx/transport.h"

#include "base/log.h"

namespace tobrin::device::dtx {

const ErrorId kConnectionClosed{"dtx: connection closed"};

Error connection_closed_error() { return Error(kConnectionClosed, ErrorKind::kEndOfStream); }

Result<void> Transport::send(ByteView bytes) {
  if (bytes.size() >= 32 && log::min_level() <= log::Level::kDebug) {
    log::debug("dtx: tx", {{"len", std::to_string(bytes.size())},
                           {"id", std::to_string(load_le<std::uint32_t>(bytes.data() + 16))},
                           {"ci", std::to_string(load_le<std::uint32_t>(bytes.data() + 20))},
                           {"ch", std::to_string(load_le<std::int32_t>(bytes.data() + 24))},
                           {"er", std::to_string(load_le<std::uint32_t>(bytes.data() + 28))}});
  }
  std::lock_guard<std::mutex> g(send_mu_);
  return stream_->write(bytes);
}

void Transport::close_with(std::optional<Error> reason) {
  {
    std::lock_guard<std::mutex> g(reason_mu_);
    if (reason_set_) return;
    reason_set_ = true;
    reason_ = std::move(reason);
  }
  closed_.request_stop();
}

std::optional<Error> Transport::reason() const {
  std::lock_guard<std::mutex> g(reason_mu_);
  return reason_;
}

Error Transport::closed_error() const {
  if (auto r = reason()) {
    if (r->is(kConnectionClosed)) return *r;
    return Error(Error::wrap(kConnectionClosed.name, std::move(*r)).with_id(kConnectionClosed));
  }
  return connection_closed_error();
}

bool Transport::reserve_assembly_bytes(std::size_t n) {
  const std::size_t limit = assembly_limit_.load();
  std::size_t held = assembly_bytes_.load();
  do {
    if (held > limit || n > limit - held) return false;
  } while (!assembly_bytes_.compare_exchange_weak(held, held + n));
  return true;
}

}  // namespace tobrin::device::dtx
