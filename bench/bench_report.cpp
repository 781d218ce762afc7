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

}  // namespace tobrin::bench
