// The one line form every benchmark result is printed in:
//   bench <name>: ours=<n><unit> ref=<n><unit> ratio=<n>
// ratio > 1 means we are faster (ref time / our time, or our rate / ref rate).
#pragma once

#include <optional>
#include <string>

namespace tobrin::bench {

struct Figure {
  double value;
  std::string unit;  // "ms", "us", "MB/s", "files/s", ...
};

// Times: lower is better. Rates: higher is better.
enum class Better { kLower, kHigher };

void report(const std::string& name, Figure ours, std::optional<Figure> ref, Better better);

}  // namespace tobrin::bench
