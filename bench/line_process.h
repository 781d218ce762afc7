// A reference kept running for every round of a benchmark: a child process
// that answers each request line with one line.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::bench {

class LineProcess {
 public:
  explicit LineProcess(const std::vector<std::string>& argv);
  ~LineProcess();
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;

  bool running() const { return pid_ > 0; }
  // Sends `request` and a newline; the answer without its newline, or
  // nullopt when the child is gone.
  std::optional<std::string> ask(std::string_view request);

 private:
  pid_t pid_ = 0;
  int to_ = -1;
  int from_ = -1;
};

// One round of a reference that answers each line with its seconds for the
// round: the figure in milliseconds, nullopt when it is gone or answers no number.
std::function<std::optional<double>()> millisecond_round(LineProcess& ref);

}  // namespace tobrin::bench
