#include "services/tools/instruments.h"

#include <mutex>

namespace tobrin::services::tools {
namespace {

std::mutex g_mu;
std::optional<ToolsInstrumentsOpener> g_opener;

}  // namespace

Result<std::unique_ptr<ToolsInstruments>> open_tools_instruments(const Context& ctx, device::Device& d) {
  std::optional<ToolsInstrumentsOpener> opener;
  {
    std::lock_guard lock(g_mu);
    opener = g_opener;
  }
  if (opener) return (*opener)(ctx, d);
  return fail(std::string(kToolsInstrumentsUnavailable), ErrorKind::kUnsupported);
}

void set_tools_instruments_ForTesting(std::optional<ToolsInstrumentsOpener> opener) {
  std::lock_guard lock(g_mu);
  g_opener = std::move(opener);
}

}  // namespace tobrin::services::tools
