#include "core/ui_context.h"

#include <atomic>

#include "base/log.h"

namespace tobrin::core {
namespace {

std::atomic<std::shared_ptr<UiContext>>& slot() {
  static std::atomic<std::shared_ptr<UiContext>> s;
  return s;
}

}  // namespace

void set_ui_context(std::shared_ptr<UiContext> context) {
  std::shared_ptr<UiContext> expected;
  slot().compare_exchange_strong(expected, std::move(context));
}

std::shared_ptr<UiContext> ui_context() { return slot().load(); }

void emit_event(std::string_view name, const nlohmann::ordered_json& payload) {
  if (auto c = ui_context()) c->emit(name, payload);
}

void emit_event_json_text(std::string_view name, std::string_view json_text) {
  if (auto c = ui_context()) c->emit_json_text(name, json_text);
}

void UiContext::emit_json_text(std::string_view name, std::string_view json_text) {
  auto payload = nlohmann::ordered_json::parse(json_text, nullptr, false);
  if (payload.is_discarded()) {
    log::error("ui: an event's payload is no JSON; dropped", {{"event", std::string(name)}});
    return;
  }
  emit(name, payload);
}

void reset_ui_context_ForTesting() { slot().store(nullptr); }

}  // namespace tobrin::core
