// The least interface of the instruments calls the device tools need: the
// device-information channel's directory listing, the screenshot channel and
// the location-simulation channel. The production opener fails with a clear
// "unavailable" error and touches nothing until the instruments services are
// wired in; tests install a double through set_tools_instruments_ForTesting().
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"
#include "device/manager.h"

namespace tobrin::services::tools {

// One open instruments connection; close() may be called more than once and
// wakes a call that waits on the connection.
class ToolsInstruments {
 public:
  virtual ~ToolsInstruments() = default;
  virtual void close() = 0;
  // The names in a device folder (text elements of the reply, in order);
  // nullopt when the reply is not a list.
  virtual Result<std::optional<std::vector<std::string>>> directory_listing(const Context& ctx,
                                                                            const std::string& path) = 0;
  // One screenshot as PNG bytes.
  virtual Result<Bytes> take_screenshot(const Context& ctx) = 0;
  virtual Result<void> start_simulate_location(const Context& ctx, double latitude, double longitude) = 0;
  virtual Result<void> stop_simulate_location(const Context& ctx) = 0;
};

using ToolsInstrumentsOpener =
    std::function<Result<std::unique_ptr<ToolsInstruments>>(const Context&, device::Device&)>;

inline constexpr std::string_view kToolsInstrumentsUnavailable = "instruments service is unavailable in this build";

// Opens the instruments service of `d`; ctx bounds the opening (30 s when it
// has no deadline).
Result<std::unique_ptr<ToolsInstruments>> open_tools_instruments(const Context& ctx, device::Device& d);
void set_tools_instruments_ForTesting(std::optional<ToolsInstrumentsOpener> opener);

}  // namespace tobrin::services::tools
