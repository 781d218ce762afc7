#include "device/services/syslog_relay.h"

#include <cstring>

#include "device/services/open_service.h"
#include "device/services/syslog_relay_words.h"

namespace tobrin::device::services {

namespace sr = syslog_relay;

SyslogRelayReader::SyslogRelayReader(std::unique_ptr<Stream> conn)
    : conn_(std::move(conn)), buf_(sr::kBufferSize) {}

SyslogRelayReader::~SyslogRelayReader() {
  close();
  if (task_.joinable()) task_.join();
}

Result<std::unique_ptr<SyslogRelayReader>> SyslogRelayReader::open(const Context& ctx, const Device* device) {
  return open_client<SyslogRelayReader>(ctx, device, "syslog relay", sr::kServiceName);
}

Result<std::string> SyslogRelayReader::next() {
  std::string line;
  for (;;) {
    if (begin_ == end_) {
      auto n = conn_->read(buf_);
      if (!n) return fail(std::move(n).error());
      begin_ = 0;
      end_ = *n;
    }
    const auto* start = buf_.data() + begin_;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(start, sr::kLineEnd, end_ - begin_));
    if (nul == nullptr) {
      line.append(reinterpret_cast<const char*>(start), end_ - begin_);
      begin_ = end_;
      continue;
    }
    line.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(nul - start));
    begin_ += static_cast<std::size_t>(nul - start) + 1;
    break;
  }
  std::size_t keep = line.find_last_not_of(std::string_view("\0\r\n ", 4));
  line.resize(keep == std::string::npos ? 0 : keep + 1);
  return line;
}

SyslogRelayReader::Queues SyslogRelayReader::lines(const Context& ctx) {
  Queues q{std::make_shared<Channel<std::string>>(sr::kQueueCapacity), std::make_shared<Channel<Error>>(1)};
  task_ = std::jthread([this, ctx, q] {
    for (;;) {
      auto line = next();
      if (!line) {
        if (!line.error().is_end_of_stream() && !ctx.done()) q.errors->try_push(std::move(line).error());
        break;
      }
      // A queue with room would still take the line after a cancellation.
      if (ctx.done() || !q.lines->push(std::move(*line), ctx)) break;
    }
    q.errors->close();
    q.lines->close();
  });
  return q;
}

void SyslogRelayReader::close() {
  if (conn_) conn_->close();
}

}  // namespace tobrin::device::services
