// Where the device layer finds the usbmux daemon and its own pair-record
// folder on this platform, behind a small interface that tests replace.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tobrin::device {

// Environment variables the device layer reads.
inline constexpr std::string_view kUsbmuxSocketEnv = "TOBRIN_USBMUXD_SOCKET";
inline constexpr std::string_view kPairRecordDirEnv = "TOBRIN_PAIR_RECORD_DIR";
// The base folder of the default pair-record folder.
inline constexpr std::string_view kHomeEnv = "HOME";

// Linux: the socket where the platform's usbmux daemon listens.
inline constexpr std::string_view kDefaultUsbmuxAddress = "unix:///var/run/usbmuxd";
// The pair-record folder below the base folder: the product folder, then "lockdown".
inline constexpr std::string_view kProductFolder = "tobrin";
inline constexpr std::string_view kPairRecordFolder = "lockdown";

// Read access to environment variables; "" when unset.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::string get(std::string_view name) const = 0;
};

// The process environment (getenv).
const Environment& process_environment();

// A fixed set of variables, for tests.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string, std::less<>> vars)
      : vars_(std::move(vars)) {}
  std::string get(std::string_view name) const override {
    auto it = vars_.find(name);
    return it == vars_.end() ? std::string() : it->second;
  }
  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace tobrin::device
