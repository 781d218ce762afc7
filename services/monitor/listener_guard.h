// The guard of the monitor's long-running work (listener loops, console
// calls): an exception that escapes the guarded body is logged once at
// Error level with the attribute "error" and ends that body as if it had
// returned; the destructors of its scope have run by then (connections
// closed, wait groups released), nothing is sent to the user interface and
// the program goes on. Also the emitter of the console's line batches.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tobrin::services::monitor {

void log_guarded_failure(std::string_view what, std::string_view error);

// Runs body(); none when it threw. For a body returning void: true when it
// returned normally.
template <class F>
auto guard_listener(std::string_view what, F&& body) {
  using R = std::invoke_result_t<F>;
  using Out = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  try {
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(body)();
      return Out(true);
    } else {
      return Out(std::forward<F>(body)());
    }
  } catch (const std::exception& e) {
    log_guarded_failure(what, e.what());
  } catch (...) {
    log_guarded_failure(what, "unknown exception");
  }
  return Out{};
}

// Emits one batch of console lines as "event_Message" with the list as its
// payload (also a single line goes as a one-element list), in read order.
void emit_console_batch(const std::vector<std::string>& lines);

}  // namespace tobrin::services::monitor
