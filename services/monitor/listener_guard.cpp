/*
 * Writes the one error entry for a body that guard_listener() saw throw, and sends a batch of
 * console lines as a single event whose payload is a list, even when empty.
 */
#include "services/monitor/listener_guard.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "core/events.h"
#include "core/ui_context.h"

namespace tobrin::services::monitor {

void log_guarded_failure(std::string_view what, std::string_view error) {
  log::error("monitor: " + std::string(what) + " ended by an exception", {{"error", std::string(error)}});
}

void emit_console_batch(const std::vector<std::string>& lines) {
  auto list = nlohmann::json::array();
  for (const auto& line : lines) list.push_back(line);
  core::emit_event(core::events::kMessage, list);
}

}  // namespace tobrin::services::monitor
