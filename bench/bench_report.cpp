#include "bench/bench_report.h"

#include <cstdio>

namespace tobrin::bench {

void report(const std::string& name, Figure ours, std::optional<Figure> ref, Better better) {
  if (!ref) {
    std::printf("bench %s: ours=%.4g%s ref=- ratio=-\n", name.c_str(), ours.value, ours.unit.c_str());
  } else {
    double ratio = better == Better::kLower ? ref->value / ours.value : ours.value / ref->value;
    std::printf("bench %s: ours=%.4g%s ref=%.4g%s ratio=%.3g\n", name.c_str(), ours.value,
                ours.unit.c_str(), ref->value, ref->unit.c_str(), ratio);
  }
  std::fflush(stdout);
}

Filter::Filter(int argc, char** argv, std::string group) : group_(std::move(group)) {
  constexpr std::string_view kFlag = "--filter=";
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with(kFlag)) text_ = a.substr(kFlag.size());
  }
}

bool Filter::wants(std::string_view name) const {
  return text_.empty() || name.find(text_) != std::string_view::npos ||
         group_.find(text_) != std::string::npos;
}

bool Filter::wants_any(std::initializer_list<std::string_view> names) const {
  for (auto n : names) {
    if (wants(n)) return true;
  }
  return false;
}

}  // namespace tobrin::bench
