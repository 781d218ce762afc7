#include "base/random.h"

#include <sys/random.h>

#include <vector>

#include "base/strings.h"
#include "base/sys_call.h"

namespace tobrin {

Result<void> fill_random(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = TRY(sys_call("random source", [&] { return ::getrandom(out.data() + got, out.size() - got, 0); }));
    got += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::string> random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  TRY(fill_random(raw));
  return hex_lower(raw);
}

}  // namespace tobrin
