#include "device/platform.h"

#include <cstdlib>

namespace tobrin::device {
namespace {
class ProcessEnvironment final : public Environment {
 public:
  std::string get(std::string_view name) const override {
    const char* v = std::getenv(std::string(name).c_str());
    return v == nullptr ? std::string() : std::string(v);
  }
};
}  // namespace

const Environment& process_environment() {
  static const ProcessEnvironment env;
  return env;
}

}  // namespace tobrin::device
