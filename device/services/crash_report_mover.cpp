#include "device/services/crash_report_mover.h"

#include <array>
#include <cstdio>

#include "device/services/crash_report_mover_words.h"
#include "device/services/open_service.h"

namespace tobrin::device::services {

namespace crm = crash_report_mover;

Result<void> trigger_crash_report_mover(const Context& ctx, const Device* device) {
  auto conn = TRY(open_service(ctx, device, "crash-report mover", crm::kServiceName));
  struct Closer {
    Stream& s;
    ~Closer() { s.close(); }
  } closer{*conn};
  // Deadlines of a service connection go to its raw stream, so they bound
  // reads under TLS as well.
  conn->set_read_deadline(ctx.has_deadline() ? ctx.deadline() : Clock::now() + crm::kDefaultWait);
  std::array<std::uint8_t, 4> answer{};
  TRY_WRAP(read_full(*conn, answer), "crash-report mover: read answer");
  if (std::string_view(reinterpret_cast<const char*>(answer.data()), answer.size()) != crm::kAnswer) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", answer[0], answer[1], answer[2], answer[3]);
    return fail(std::string("crash-report mover: unexpected answer ") + hex);
  }
  return {};
}

}  // namespace tobrin::device::services
