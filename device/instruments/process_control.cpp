#include "device/instruments/process_control.h"

#include <mutex>

#include "base/utf8.h"
#include "device/dtx/archive_decoder.h"
#include "device/instruments/instruments_words.h"
#include "device/instruments/values.h"

namespace tobrin::device::instruments {

namespace {

std::string bytes_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

dtx::Dict zero_options(const std::array<std::string_view, 2>& keys) {
  dtx::Dict d;
  for (std::string_view k : keys) d.add(std::string(k), std::uint64_t{0});
  return d;
}

dtx::Dict activity_environment() {
  dtx::Dict d;
  d.add(std::string(words::kActivityModeKey), std::string(words::kActivityModeValue));
  return d;
}

void lay_over(dtx::Dict& base, const dtx::Dict& top) {
  for (std::size_t i = 0; i < top.size(); ++i) base.set(top.keys()[i], top.values()[i]);
}

}  // namespace

std::optional<std::string> output_text(const dtx::Dynamic& v) {
  if (const std::string* s = v.get_if<std::string>()) return *s;
  const Bytes* b = v.get_if<Bytes>();
  if (b == nullptr) return std::nullopt;
  auto objects = dtx::unarchive(*b);
  if (objects && !objects->empty()) {
    if (const std::string* s = (*objects)[0].get_if<std::string>()) return *s;
    if (const Bytes* inner = (*objects)[0].get_if<Bytes>()) return bytes_text(*inner);
  }
  return bytes_text(*b);
}

std::uint64_t output_pid(const dtx::Dynamic& v) {
  if (const auto* i = v.get_if<std::int32_t>()) return static_cast<std::uint64_t>(static_cast<std::int64_t>(*i));
  if (const auto* i = v.get_if<std::int64_t>()) return static_cast<std::uint64_t>(*i);
  if (const auto* u = v.get_if<std::uint32_t>()) return *u;
  if (const auto* u = v.get_if<std::uint64_t>()) return *u;
  const Bytes* b = v.get_if<Bytes>();
  if (b == nullptr) return 0;
  auto objects = dtx::unarchive(*b);
  if (!objects || objects->empty()) return 0;
  const dtx::Dynamic& first = (*objects)[0];
  if (const auto* i = first.get_if<std::int64_t>()) return static_cast<std::uint64_t>(*i);
  if (const auto* u = first.get_if<std::uint64_t>()) return *u;
  if (first.is<double>()) return to_uint64(first).value_or(static_cast<std::uint64_t>(as_int64(first)));
  return 0;
}

void ProcessOutputDispatcher::set_output_callback(OutputCallback callback) {
  std::unique_lock lock(mu_);
  callback_ = std::move(callback);
}

void ProcessOutputDispatcher::dispatch(const dtx::Message& message) {
  if (message.Payload.empty()) return;
  const std::string* selector = message.Payload[0].get_if<std::string>();
  if (selector == nullptr || *selector != words::kOutputSelector) return;
  OutputCallback callback;
  {
    std::shared_lock lock(mu_);
    callback = callback_;
  }
  if (!callback) return;
  const dtx::List& args = message.Auxiliary.arguments();
  if (args.empty()) return;
  const std::optional<std::string> text = output_text(args[0]);
  if (!text || text->empty()) return;
  const std::uint64_t pid = args.size() >= 2 ? output_pid(args[1]) : 0;
  callback(pid, to_valid_utf8(*text));
}

ProcessControl::ProcessControl(InstrumentsConnection& conn)
    : output_(std::make_shared<ProcessOutputDispatcher>()),
      channel_(conn.request_channel(words::kProcessControlChannel, output_)) {
  conn.conn().set_message_dispatcher(output_);
}

Result<void> ProcessControl::start_observing_pid(std::uint64_t pid) {
  TRY(channel_->method_call(words::kObserveSelector, {dtx::Dynamic(pid)}));
  return {};
}

Result<void> ProcessControl::kill_process(std::uint64_t pid) {
  TRY(channel_->method_call(words::kKillSelector, {dtx::Dynamic(pid)}));
  return {};
}

Result<std::uint64_t> ProcessControl::launch_app(std::string_view bundle_id) {
  return start_process(bundle_id, activity_environment(), {}, zero_options(words::kLaunchOptionKeys));
}

Result<std::uint64_t> ProcessControl::launch_app_with_args(std::string_view bundle_id, const dtx::List& arguments,
                                                           const dtx::Dict& environment, const dtx::Dict& options) {
  dtx::Dict env = activity_environment();
  lay_over(env, environment);
  dtx::Dict opts = zero_options(words::kLaunchWithArgsOptionKeys);
  lay_over(opts, options);
  return start_process(bundle_id, env, arguments, opts);
}

Result<std::uint64_t> ProcessControl::start_process(std::string_view bundle_id, const dtx::Dict& environment,
                                                    const dtx::List& arguments, const dtx::Dict& options) {
  const std::string what = "instruments: launch \"" + std::string(bundle_id) + "\"";
  auto reply = channel_->method_call(words::kLaunchSelector,
                                     {dtx::Dynamic(words::kLaunchDevicePath), dtx::Dynamic(bundle_id),
                                      dtx::Dynamic(environment), dtx::Dynamic(arguments), dtx::Dynamic(options)});
  if (!reply) return fail_wrap(what, std::move(reply).error());
  if (reply->Payload.empty()) return fail(what + ": the reply holds no process identifier");
  if (const auto* pid = reply->Payload[0].get_if<std::uint64_t>()) return *pid;
  return fail(what + ": the reply is " + describe(reply->Payload[0]) + ", not a process identifier");
}

}  // namespace tobrin::device::instruments
