// Starting programs and finding our own: argument vectors only, never a
// shell or a command line built from paths.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace tobrin::platform {

struct StartOptions {
  bool search_path = false;    // argv[0] looked up on PATH; otherwise it is a path
  std::string working_folder;  // "" keeps ours
  bool new_session = false;    // detached from our terminal and process group
};

// Starts argv[0] with exactly these arguments and does not wait for it; one
// background thread reaps every child so started. Fails when it cannot be
// started (the working folder missing, the program not there or not executable).
Result<void> start_detached(const std::vector<std::string>& argv, const StartOptions& options);

// The running program's file, symbolic links resolved (/proc/self/exe).
Result<std::string> executable_path();

}  // namespace tobrin::platform
