// The process-control channel: launching apps, killing processes, and the
// output of observed processes.
//
// The output dispatcher serves the channel and, installed on the connection
// too, the messages no channel claims. It calls the output callback on the
// connection's reader task; the next message is read only after it returns.
// Output text that is not valid UTF-8 is repaired before it reaches the
// callback. Output before a callback is installed is dropped.
//
// Thread safety: the calls may come from any task; set_output_callback too,
// also from within the callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/result.h"
#include "device/dtx/channel.h"
#include "device/instruments/connection.h"

namespace tobrin::device::instruments {

using OutputCallback = std::function<void(std::uint64_t pid, const std::string& text)>;

class ProcessOutputDispatcher final : public dtx::MessageDispatcher {
 public:
  void set_output_callback(OutputCallback callback);
  void dispatch(const dtx::Message& message) override;

 private:
  std::shared_mutex mu_;
  OutputCallback callback_;
};

class ProcessControl {
 public:
  explicit ProcessControl(InstrumentsConnection& conn);

  [[nodiscard]] Result<void> start_observing_pid(std::uint64_t pid);
  [[nodiscard]] Result<void> kill_process(std::uint64_t pid);
  // No arguments, the activity-mode environment and the two zero options.
  [[nodiscard]] Result<std::uint64_t> launch_app(std::string_view bundle_id);
  // The caller's environment and options laid over the defaults (the
  // caller's dictionaries stay as they are).
  [[nodiscard]] Result<std::uint64_t> launch_app_with_args(std::string_view bundle_id, const dtx::List& arguments,
                                                           const dtx::Dict& environment, const dtx::Dict& options);
  [[nodiscard]] Result<std::uint64_t> start_process(std::string_view bundle_id, const dtx::Dict& environment,
                                                    const dtx::List& arguments, const dtx::Dict& options);
  ProcessOutputDispatcher& output() { return *output_; }

 private:
  std::shared_ptr<ProcessOutputDispatcher> output_;
  dtx::ChannelPtr channel_;
};

// The text of an output argument: a text, or the bytes of an archived text
// (bytes that do not unarchive to a text are taken as text themselves).
std::optional<std::string> output_text(const dtx::Dynamic& v);
// The process of an output argument: 32- or 64-bit integers (a signed
// 32-bit one sign-extended), or an archived integer or real; else 0.
std::uint64_t output_pid(const dtx::Dynamic& v);

}  // namespace tobrin::device::instruments
