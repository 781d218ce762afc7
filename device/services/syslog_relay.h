// Reader of the device's system log relay: a stream of NUL-ended text lines.
//
// Either next() calls from one task, or one lines() task, never both. close()
// may be called from another task and ends a pending read with the
// connection's error. The reader sets no deadlines on the connection; the
// destructor closes the connection and joins the lines() task.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "device/channel.h"
#include "device/manager.h"

namespace tobrin::device::services {

class SyslogRelayReader {
 public:
  explicit SyslogRelayReader(std::unique_ptr<Stream> conn);
  ~SyslogRelayReader();
  SyslogRelayReader(const SyslogRelayReader&) = delete;
  SyslogRelayReader& operator=(const SyslogRelayReader&) = delete;

  // ctx bounds the opening only. kNoDevice without a device; a dial failure
  // behind "syslog relay: open service com.apple.syslog_relay".
  static Result<std::unique_ptr<SyslogRelayReader>> open(const Context& ctx, const Device* device);

  // The next line with trailing NUL, CR, LF and spaces removed (nothing at
  // its start or inside). A read failure (end of stream included) returns the
  // error; an unterminated last fragment is dropped.
  Result<std::string> next();

  struct Queues {
    std::shared_ptr<Channel<std::string>> lines;  // capacity 64, closed when the task ends
    std::shared_ptr<Channel<Error>> errors;       // capacity 1, closed before `lines`
  };
  // Starts the reading task: lines until the stream ends (silent), ctx ends
  // (silent, the line in hand is dropped) or a read fails (one error).
  Queues lines(const Context& ctx);

  void close();

 private:
  std::unique_ptr<Stream> conn_;
  Bytes buf_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::jthread task_;
};

}  // namespace tobrin::device::services
