/*
 * Turns parsed parts of a crash report into text: stack frames, threads, the crashed thread's
 * registers and the image list. Fields are looked up through member, which yields a shared null
 * for anything absent, and then pass through number or text, so a missing field and one of the
 * wrong type look alike. Where the field is required this becomes a ConversionFailure; elsewhere a
 * part is left out or the result is empty. Threads hand the image list on to their frames, which
 * refer to images by position. Frame addresses and registers travel as doubles and are cut to
 * integers by to_int64.
 */
#include "services/tools/crash/formatters.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "services/tools/crash/ips_keys.h"

namespace tobrin::services::tools::crash {
namespace {

// Returned by reference from member, so it needs static lifetime and has to stay null.
const Json kNull;

// Patterns.
constexpr std::string_view kFramePattern = "{:<4}{:<30}\t0x{:016x} {}{}";
constexpr std::string_view kLocationPattern = " ({}:{})";
constexpr std::string_view kThreadNamePattern = "Thread {} name:   {}";
constexpr std::string_view kThreadQueuePattern = "  Dispatch queue: {}";
constexpr std::string_view kThreadQueueOnlyPattern = "Thread {} name:  Dispatch queue: {}";
constexpr std::string_view kThreadCrashedPattern = "Thread {} Crashed:\n";
constexpr std::string_view kThreadPattern = "Thread {}:\n";
constexpr std::string_view kStatePattern = "Thread {} crashed with ARM Thread State ({}):\n";
constexpr std::string_view kRegisterPattern = "{:>6}: 0x{:016x}";
constexpr std::string_view kImagePattern = "{} - {} {} {} <{}> {}";

// The order is part of the layout: a row ends after sp and after far, which leaves esr on its own.
constexpr std::array<std::string_view, 7> kNamedRegisters = {"fp", "lr", "sp", "pc", "cpsr", "far", "esr"};

// Being noreturn, it lets callers use an optional right after the check that calls it.
[[noreturn]] void conversion_failure(const std::string& what) { throw ConversionFailure(what); }

std::optional<std::string> text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

double require_number(const Json& v, const std::string& what) {
  auto n = number(v);
  if (!n) conversion_failure(what + " is not a number");
  return *n;
}

// An address or an image boundary in the image list's hexadecimal form;
// values that are not whole numbers in range print in their decimal form.
std::string address_text(double v) {
  // The range is checked before the cast because converting a double outside it is undefined. The
  // upper bound is 2^64 and is itself excluded.
  if (std::isfinite(v) && v >= 0 && v < 18446744073709551616.0 && std::trunc(v) == v) {
    return fmt::format("0x{:x}", static_cast<std::uint64_t>(v));
  }
  return value_text(Json(v));
}

// Keeps the two's complement pattern, so -1 prints as sixteen f digits and not with a minus sign.
std::uint64_t bits(std::int64_t v) { return static_cast<std::uint64_t>(v); }

}  // namespace

std::int64_t to_int64(double v) {
  // The upper bound is written as 2^63 because the largest int64 has no exact double. NaN is
  // tested by name since it fails both comparisons.
  if (std::isnan(v) || v >= 9223372036854775808.0 || v < -9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(v);  // truncates toward zero
}

// The result refers into v or to kNull, so v must outlive it. Callers can test the type straight
// away, without first asking whether the key exists.
const Json& member(const Json& v, std::string_view key) {
  if (!v.is_object()) return kNull;
  auto it = v.find(key);
  return it == v.end() ? kNull : *it;
}

std::optional<double> number(const Json& v) {
  if (v.is_number_float()) return v.get<double>();
  // Must come before the signed case: the library's is_number_integer is also true for unsigned
  // values, and 2^64 - 1 read as signed would be -1.
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  return std::nullopt;
}

std::string value_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "null";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) {
    double d = *number(v);
    // Integers are printed from the JSON value and not from the double, which would lose digits
    // above 2^53.
    if (v.is_number_integer()) return v.dump();
    // Whole floats below 1e15 print without a fraction or exponent, so 7.0 gives 7.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 1e15) return fmt::format("{}", static_cast<std::int64_t>(d));
    return fmt::format("{}", d);
  }
  // The replace handler substitutes invalid UTF-8, where the default would throw.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string format_ips_frame(const Json& frame, std::size_t index, const Json& images) {
  auto idx = number(member(frame, key::kImageIndex));
  if (!idx) conversion_failure("frame " + std::to_string(index) + ": image index is not a number");
  std::int64_t i = to_int64(*idx);
  // The sign is checked before the cast, which would turn a negative index into a huge one.
  // Fractions are already gone, so -0.5 counts as 0.
  if (!images.is_array() || i < 0 || static_cast<std::uint64_t>(i) >= images.size()) {
    conversion_failure("frame " + std::to_string(index) + ": image index " + std::to_string(i) + " is out of range");
  }
  const Json& image = images[static_cast<std::size_t>(i)];
  if (!image.is_object()) return "";
  std::string where = "frame " + std::to_string(index);
  double offset = require_number(member(frame, key::kImageOffset), where + ": image offset");
  double base = require_number(member(image, key::kBase), where + ": image base");
  // Added as doubles and truncated once when printed, so fractions in both parts can carry into
  // the address.
  double address = offset + base;

  std::string symbol;
  std::string suffix;
  if (auto s = text(member(frame, key::kSymbol))) {
    symbol = *s;
    if (auto so = number(member(frame, key::kSymbolLocation))) suffix = fmt::format(" + {}", to_int64(*so));
  } else {
    double plain = require_number(member(frame, key::kPlainOffset), where + ": offset");
    symbol = fmt::format("0x{:x}", bits(to_int64(base) + to_int64(plain)));
  }
  std::string location;
  auto file = text(member(frame, key::kSourceFile));
  auto line = number(member(frame, key::kSourceLine));
  if (file && line) location = fmt::format(kLocationPattern, *file, to_int64(*line));
  // An image without a name leaves the column blank and does not stop the conversion.
  std::string name = text(member(image, key::kName)).value_or("");
  return fmt::format(kFramePattern, index, name, bits(to_int64(address)), symbol, suffix) + location;
}

std::string format_ips_thread(const Json& thread, std::size_t index, const Json& images) {
  const Json& frames = member(thread, key::kFrames);
  if (!frames.is_array()) conversion_failure("thread " + std::to_string(index) + ": frames is not an array");
  std::string out;
  auto name = text(member(thread, key::kName));
  auto queue = text(member(thread, key::kQueue));
  if (name) {
    out += fmt::format(kThreadNamePattern, index, *name);
    if (queue) out += fmt::format(kThreadQueuePattern, *queue);
    out += "\n";
  } else if (queue) {
    out += fmt::format(kThreadQueueOnlyPattern, index, *queue);
    out += "\n";
  }
  bool crashed = member(thread, key::kTriggered).is_boolean();
  out += crashed ? fmt::format(kThreadCrashedPattern, index) : fmt::format(kThreadPattern, index);
  for (std::size_t j = 0; j < frames.size(); ++j) {
    // Skips the entry but not its number, so later frames keep their position in the list.
    if (!frames[j].is_object()) continue;
    out += format_ips_frame(frames[j], j, images);
    out += "\n";
  }
  out += "\n";
  return out;
}

std::string format_ips_thread_state(const Json& body) {
  const Json& threads = member(body, key::kThreads);
  if (!threads.is_array()) return "";
  const Json* crashed = nullptr;
  for (std::size_t i = 0; i < threads.size() && crashed == nullptr; ++i) {
    // Reached only for entries up to the crashed thread, because the loop ends at the first match.
    if (!threads[i].is_object()) conversion_failure("thread " + std::to_string(i) + " is not an object");
    if (member(threads[i], key::kTriggered).is_boolean()) crashed = &threads[i];
  }
  if (crashed == nullptr) return "";
  auto cpu = text(member(body, key::kCpuType));
  if (!cpu) conversion_failure("cpuType is not a text");
  auto faulting = number(member(body, key::kFaultingThread));
  // The number comes from the report's own field and not from the position found above; 0 stands
  // in when it is missing.
  std::string out = fmt::format(kStatePattern, faulting ? to_int64(*faulting) : 0, *cpu);
  const Json& state = member(*crashed, key::kThreadState);
  if (!state.is_object()) return out;

  const Json& x = member(state, key::kX);
  if (!x.is_array()) conversion_failure("register state: x is not an array");
  for (std::size_t i = 0; i < x.size(); ++i) {
    std::string reg = fmt::format("x{}", i);
    if (!x[i].is_object()) conversion_failure("register " + reg + " is not an object");
    double v = require_number(member(x[i], key::kValue), "register " + reg);
    out += fmt::format(kRegisterPattern, reg, bits(to_int64(v)));
    // Breaks after x3, x7 and so on. A last row that is not full stays open and the named
    // registers continue it.
    if (i % 4 == 3) out += "\n";
  }
  for (std::size_t k = 0; k < kNamedRegisters.size(); ++k) {
    std::string reg(kNamedRegisters[k]);
    const Json& r = member(state, reg);
    if (!r.is_object()) conversion_failure("register " + reg + " is missing");
    double v = require_number(member(r, key::kValue), "register " + reg);
    out += fmt::format(kRegisterPattern, reg, bits(to_int64(v)));
    const Json& d = member(r, key::kDescription);
    // An absent or null description is fine, but one of another type abandons the report.
    if (!d.is_null()) {
      if (!d.is_string()) conversion_failure("register " + reg + ": description is not a text");
      out += " " + d.get<std::string>();
    }
    if (k % 3 == 2) out += "\n";
  }
  // Ends the esr row: its index 6 leaves remainder 0, so the loop adds no break after it.
  out += "\n";
  return out;
}

std::string format_ips_binary_image(const Json& image) {
  auto base = number(member(image, key::kBase));
  auto size = number(member(image, key::kSize));
  auto name = text(member(image, key::kName));
  auto arch = text(member(image, key::kArch));
  auto uuid = text(member(image, key::kUuid));
  auto path = text(member(image, key::kPath));
  // An incomplete image is dropped with an empty string, not an exception.
  if (!base || !size || !name || !arch || !uuid || !path) return "";
  std::erase(*uuid, '-');
  double end = *base + *size - 1;
  return fmt::format(kImagePattern, address_text(*base), address_text(end), *name, *arch, *uuid, *path);
}

}  // namespace tobrin::services::tools::crash
