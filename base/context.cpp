#include "base/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace tobrin {

Context Context::with_timeout(Clock::duration d) const { return with_deadline(Clock::now() + d); }

Context Context::with_deadline(Clock::time_point t) const {
  return Context(token_, std::min(deadline_, t));
}

Error cancelled_error() { return Error("operation cancelled", ErrorKind::kCancelled); }
Error deadline_error() { return Error("deadline exceeded", ErrorKind::kTimeout); }

Result<void> Context::check() const {
  if (cancelled()) return fail(cancelled_error());
  if (expired()) return fail(deadline_error());
  return {};
}

std::optional<Clock::duration> Context::remaining() const {
  if (!has_deadline()) return std::nullopt;
  return std::max(Clock::duration::zero(), deadline_ - Clock::now());
}

int Context::poll_timeout_ms(int cap_ms) const {
  auto left = remaining();
  if (!left) return token_.stop_possible() ? cap_ms : -1;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*left).count();
  // Round up so a wait never ends just before the deadline and spins.
  if (std::chrono::milliseconds(ms) < *left) ++ms;
  if (token_.stop_possible()) ms = std::min<long long>(ms, cap_ms);
  return static_cast<int>(ms);
}

bool sleep_for(const Context& ctx, Clock::duration d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  std::stop_token token = ctx.token();
  cv.wait_until(lock, token, std::min(Clock::now() + d, ctx.deadline()), [] { return false; });
  return !ctx.done();
}

CancelScope::CancelScope(const Context& parent) {
  if (parent.token().stop_possible()) link_.emplace(parent.token(), Forward{&source_});
  ctx_ = Context(source_.get_token(), parent.deadline());
}

}  // namespace tobrin
