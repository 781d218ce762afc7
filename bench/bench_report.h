// The one line form every benchmark result is printed in:
//   bench <name>: ours=<n><unit> ref=<n><unit> ratio=<n>
// ratio > 1 means we are faster (ref time / our time, or our rate / ref rate).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::bench {

struct Figure {
  double value;
  std::string unit;  // "ms", "us", "MB/s", "files/s", ...
};

// Times: lower is better. Rates: higher is better.
enum class Better { kLower, kHigher };

void report(const std::string& name, Figure ours, std::optional<Figure> ref, Better better);

// The --filter=TEXT that scripts/bench passes on. A figure is wanted when the
// filter is empty or is part of its name or of its benchmark's group name, so
// "device" picks every device figure and "afc_pull" the pull figures alone.
class Filter {
 public:
  Filter(int argc, char** argv, std::string group);
  bool wants(std::string_view name) const;
  bool wants_any(std::initializer_list<std::string_view> names) const;

 private:
  std::string text_;
  std::string group_;
};

}  // namespace tobrin::bench
