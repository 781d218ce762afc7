// Runs a program as a filter: the input goes to its standard input, its
// standard output comes back. Argument vectors only, never a shell. The
// child is killed when it overruns the deadline or the output cap, and a
// child that ends by a signal or with a non-zero status is an error.
// Blocking; one child per call; thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace tobrin {

struct FilterLimits {
  std::chrono::milliseconds deadline{std::chrono::seconds(30)};
  std::size_t max_output = 64u << 20;
};

// Errors: kTimeout past the deadline, kMalformed past the output cap,
// kGeneric for a failed start or a failed child (its status in the text).
Result<Bytes> run_filter(const std::vector<std::string>& argv, ByteView input, const FilterLimits& limits = {});

}  // namespace tobrin
