// The four formatters of a crash report's execution state: one stack frame,
// one thread with its frames, the crashed thread's ARM64 registers, one
// loaded binary image. They read generic JSON values (numbers as doubles);
// a value they require and find of another type or out of range throws
// ConversionFailure, which abandons the whole report (ips_text.h).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace tobrin::services::tools::crash {

using Json = nlohmann::json;

class ConversionFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Truncated toward zero; NaN and values outside the signed 64-bit range
// give the smallest signed 64-bit value.
std::int64_t to_int64(double v);
// The member of an object (null when absent or when `v` is no object).
const Json& member(const Json& v, std::string_view key);
// A number of any JSON kind as a double.
std::optional<double> number(const Json& v);
// The patterns' value form: texts as they are, whole numbers without a
// fraction, other numbers in their shortest form, null as "null", arrays and
// objects as compact JSON.
std::string value_text(const Json& v);

std::string format_ips_frame(const Json& frame, std::size_t index, const Json& images);
std::string format_ips_thread(const Json& thread, std::size_t index, const Json& images);
std::string format_ips_thread_state(const Json& body);
std::string format_ips_binary_image(const Json& image);

}  // namespace tobrin::services::tools::crash
