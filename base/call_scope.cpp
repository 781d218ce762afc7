#include "base/call_scope.h"

#include <utility>

namespace tobrin {
namespace {

const CallScope kNoScope;
thread_local const CallScope* t_current = nullptr;

}  // namespace

const CallScope& current_call() { return t_current != nullptr ? *t_current : kNoScope; }

ScopedCall::ScopedCall(CallScope scope) : scope_(std::move(scope)), previous_(t_current) { t_current = &scope_; }

ScopedCall::~ScopedCall() { t_current = previous_; }

}  // namespace tobrin
