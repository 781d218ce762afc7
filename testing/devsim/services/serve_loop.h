// The request loop every simulated plist service runs: read a framed plist
// request, record it, apply the stall/drop fault, play a scripted reply if one
// is queued, else let the service answer. Blocks on the connection until the
// peer closes it, a fault ends it, or `answer` returns false.
#pragma once

#include "base/io.h"
#include "base/result.h"
#include "plist/value.h"
#include "testing/devsim/services/afc_server.h"
#include "testing/devsim/services/plist_services.h"

namespace tobrin::devsim::services {

// One 4-byte big-endian length, then a plist dictionary (16 MiB at most).
Result<plist::Dictionary> read_service_message(Reader& r);

// Writes frame(v); false if it cannot be encoded or written.
bool reply(Stream& conn, const plist::Value& v);

template <class Answer>
void serve_loop(Stream& conn, ServiceControl& control, Answer&& answer) {
  for (;;) {
    auto req = read_service_message(conn);
    if (!req) return;
    control.record(*req);
    switch (control.faults.on_request()) {
      case FaultMode::kStall: stall_until_closed(conn); return;
      case FaultMode::kDrop: return;
      case FaultMode::kNone: break;
    }
    if (auto script = control.next_script()) {
      for (const auto& w : *script) {
        if (!conn.write(w)) return;
      }
      continue;
    }
    if (!answer(*req)) return;
  }
}

}  // namespace tobrin::devsim::services
