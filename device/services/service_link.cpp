#include "device/services/service_link.h"

namespace tobrin::device::services {

const ErrorId kBrokenClient{
    "service client is broken: an earlier exchange was abandoned half-way"};

ServiceLink::ServiceLink(std::unique_ptr<Stream> conn) : conn_(std::move(conn)) {}

Result<void> ServiceLink::usable() const {
  if (closed_.load()) return fail("service client is closed", ErrorKind::kIo);
  if (broken_.load()) return fail(Error(kBrokenClient, ErrorKind::kIo));
  return {};
}

void ServiceLink::close() {
  if (!closed_.exchange(true)) conn_->close();
}

void ServiceLink::apply_deadline(Clock::time_point t) {
  // Setting a deadline costs a system call on sockets; skip unchanged ones.
  if (t == applied_) return;
  conn_->set_deadline(t);
  applied_ = t;
}

void ServiceLink::Scope::Wake::operator()() const {
  link->woken_.store(true);
  link->conn_->set_deadline(Clock::time_point::min());
}

ServiceLink::Scope::Scope(ServiceLink& link, const Context& ctx) : link_(link), ctx_(ctx) {
  link_.apply_deadline(ctx.deadline());
  if (ctx.token().stop_possible()) wake_.emplace(ctx.token(), Wake{&link_});
}

ServiceLink::Scope::~Scope() {
  // Destroying the callback waits for one running on another thread.
  wake_.reset();
  if (link_.woken_.exchange(false)) link_.applied_ = Clock::time_point::min();
}

Error ServiceLink::Scope::translate(Error e) const {
  if (ctx_.cancelled()) return cancelled_error();
  if (ctx_.expired() && e.is_timeout()) return deadline_error();
  return e;
}

}  // namespace tobrin::device::services
