// The records of the process-wide log while the object lives (from the
// given level up), then the sink and level as they were by default. Test
// code only.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace tobrin::test_util {

class LogCapture {
 public:
  explicit LogCapture(log::Level from = log::Level::kDebug) : old_(log::min_level()) {
    log::set_min_level(from);
    log::set_sink([this](const log::Record& r) {
      std::lock_guard lock(mu_);
      records_.push_back(r);
    });
  }
  ~LogCapture() {
    log::set_sink({});
    log::set_min_level(old_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The values of attribute `key`, record by record, in order.
  std::vector<std::string> values(std::string_view key) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& r : records_)
      for (const auto& a : r.attrs)
        if (a.key == key) out.push_back(a.value);
    return out;
  }
  std::vector<log::Record> records() {
    std::lock_guard lock(mu_);
    return records_;
  }

 private:
  log::Level old_;
  std::mutex mu_;
  std::vector<log::Record> records_;
};

}  // namespace tobrin::test_util
