#include "services/tools/crash/ips_text.h"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "base/file_reader.h"
#include "base/log.h"
#include "base/strings.h"
#include "services/tools/crash/formatters.h"
#include "services/tools/crash/ips_keys.h"

namespace tobrin::services::tools::crash {
namespace {

// The summary block.
constexpr std::string_view kIncidentLine = "Incident Identifier: {}\n";
constexpr std::string_view kReporterKeyLine = "CrashReporter Key:   {}\n";
constexpr std::string_view kModelLine = "Hardware Model:      {}\n";
constexpr std::string_view kProcessLine = "Process:             {} [{}]\n";
constexpr std::string_view kPathLine = "Path:                {}\n";
constexpr std::string_view kIdentifierLine = "Identifier:          {}\n";
constexpr std::string_view kVersionLine = "Version:             {} ({})\n";
constexpr std::string_view kCodeTypeLine = "Code Type:           {}\n";
constexpr std::string_view kRoleLine = "Role:                {}\n";
constexpr std::string_view kParentLine = "Parent Process:      {} [{}]\n";
constexpr std::string_view kCoalitionLine = "Coalition:           {} [{}]\n";
constexpr std::string_view kDateLine = "Date/Time:           {}\n";
constexpr std::string_view kLaunchLine = "Launch Time:         {}\n";
constexpr std::string_view kOsVersionLine = "OS Version:          {}\n";
constexpr std::string_view kReleaseTypeLine = "Release Type:        {}\n";
// Used when the OS version object exists but holds no release type as a text; the next line is for
// a report without that object.
constexpr std::string_view kReleaseTypeMissing = "Release Type:        (not in report)\n";
constexpr std::string_view kReleaseTypeNoVersion = "Release Type:        (no OS version in report)\n";
constexpr std::string_view kBasebandLine = "Baseband Version:    {}\n";
constexpr std::string_view kReportVersion = "Report Version:      104\n";
// The crash.
constexpr std::string_view kExceptionTypeLine = "Exception Type:  {} ({})\n";
constexpr std::string_view kExceptionTypeMissing = "Exception Type:  (not in report)\n";
constexpr std::string_view kSignalLine = "Termination Signal: {}\n";
constexpr std::string_view kSignalMissing = "Termination Signal: (not in report)\n";
constexpr std::string_view kCorpseLine = "Exception Note:  EXC_CORPSE_NOTIFY\n";
constexpr std::string_view kTerminationMissing = "Termination Reason: (not in report)\n";
constexpr std::string_view kTerminationLine = "Termination Reason: Namespace {}, Code {}\n";
constexpr std::string_view kTerminationNoKind = "Termination Reason: (no namespace)\n";
constexpr std::string_view kTerminationNoCode = "Termination Reason: (no code)\n";
constexpr std::string_view kDetailsMissing = "Termination Details: (none)\n";
constexpr std::string_view kBlankLine = "{}\n";
constexpr std::string_view kTriggeredLine = "Triggered by Thread:  {}\n";
constexpr std::string_view kAsiHeading = "Application Specific Information:\n";
constexpr std::string_view kVmRegionLine = "VM Region Info: {}\n";
constexpr std::string_view kBacktraceHeading = "Last Exception Backtrace:\n";
constexpr std::string_view kNotAThread = "(a thread entry that is not an object)\n";
constexpr std::string_view kStateHeading = "Thread State:\n";
constexpr std::string_view kExtModsLine = "External Modification Summary: {}\n";
constexpr std::string_view kImagesHeading = "Binary Images:\n";
constexpr std::string_view kEnd = "EOF\n";

constexpr std::string_view kAbandonedMessage = "crash report: rendering abandoned, the file is shown as stored";

// Gives a reference, not a copy, so the document has to outlive it. Since a missing member comes
// back as null, callers can look inside the result without checking first.
const Json& at(const Json& v, std::string_view k) { return member(v, k); }
std::string v(const Json& j) { return value_text(j); }

// The incident, app version, build and OS version come from the header, the rest from the body. An
// absent entry prints as "null" and no line is dropped, so the block keeps its layout for every
// report.
void summary(std::string& out, const Json& header, const Json& body) {
  out += fmt::format(kIncidentLine, v(at(header, key::kIncidentId)));
  out += fmt::format(kReporterKeyLine, v(at(body, key::kCrashReporterKey)));
  out += fmt::format(kModelLine, v(at(body, key::kModelCode)));
  out += fmt::format(kProcessLine, v(at(body, key::kProcName)), v(at(body, key::kPid)));
  out += fmt::format(kPathLine, v(at(body, key::kProcPath)));
  out += fmt::format(kIdentifierLine, v(at(body, key::kCodeSigningId)));
  out += fmt::format(kVersionLine, v(at(header, key::kAppVersion)), v(at(header, key::kBuildVersion)));
  out += fmt::format(kCodeTypeLine, v(at(body, key::kCpuType)));
  out += fmt::format(kRoleLine, v(at(body, key::kProcRole)));
  out += fmt::format(kParentLine, v(at(body, key::kParentProc)), v(at(body, key::kParentPid)));
  out += fmt::format(kCoalitionLine, v(at(body, key::kCoalitionName)), v(at(body, key::kCoalitionId)));
  out += "\n";
  out += fmt::format(kDateLine, v(at(body, key::kCaptureTime)));
  out += fmt::format(kLaunchLine, v(at(body, key::kProcLaunch)));
  out += fmt::format(kOsVersionLine, v(at(header, key::kOsVersion)));
  const Json& os = at(body, key::kOsVersionObject);
  if (!os.is_object()) {
    out += kReleaseTypeNoVersion;
  } else if (const Json& rt = at(os, key::kReleaseType); rt.is_string()) {
    out += fmt::format(kReleaseTypeLine, rt.get<std::string>());
  } else {
    out += kReleaseTypeMissing;
  }
  out += fmt::format(kBasebandLine, v(at(body, key::kBasebandVersion)));
}

// Without an exception object neither line is written. With a signal but no type, the type line is
// the substitute and the signal still gets its own line; with a type but no signal, both lines are
// substitutes.
void exception(std::string& out, const Json& body) {
  const Json& ex = at(body, key::kException);
  if (!ex.is_object()) return;
  const Json& type = at(ex, key::kType);
  const Json& signal = at(ex, key::kSignal);
  if (type.is_string() && signal.is_string()) {
    out += fmt::format(kExceptionTypeLine, type.get<std::string>(), signal.get<std::string>());
  } else {
    out += kExceptionTypeMissing;
  }
  out += signal.is_string() ? fmt::format(kSignalLine, signal.get<std::string>()) : std::string(kSignalMissing);
}

void termination(std::string& out, const Json& body) {
  // Leaves the section out altogether, which differs from the substitute line below for a report
  // that has the marker but no termination object.
  if (at(body, key::kTerminationMarker).is_null()) return;
  const Json& t = at(body, key::kTermination);
  if (!t.is_object()) {
    out += kTerminationMissing;
    return;
  }
  const Json& kind = at(t, key::kNamespace);
  const Json& code = at(t, key::kCode);
  // Real reports carry the code as a number; it is printed like a text code.
  bool code_known = code.is_string() || code.is_number();
  // A namespace "SIGNAL" with the number 11 prints as "Namespace SIGNAL, Code 11", because
  // value_text writes whole numbers without a fraction.
  if (kind.is_string() && code_known) {
    out += fmt::format(kTerminationLine, kind.get<std::string>(), v(code));
  } else {
    // Two separate checks, so a report that lacks both gets both lines.
    if (!kind.is_string()) out += kTerminationNoKind;
    if (!code_known) out += kTerminationNoCode;
  }
  const Json& details = at(t, key::kDetails);
  // Only the first detail is printed. If it is not a text nothing is written, not even the line
  // for missing details, which stands for an absent or empty list.
  if (details.is_array() && !details.empty()) {
    if (details[0].is_string()) out += details[0].get<std::string>() + "\n";
  } else {
    out += kDetailsMissing;
  }
}

void asi(std::string& out, const Json& body) {
  const Json& a = at(body, key::kAsi);
  if (!a.is_object()) return;
  out += "\n";
  out += kAsiHeading;
  // The library keeps an object's entries sorted by key, so the groups come out in the order of
  // their names and not in that of the file. The names themselves are not printed.
  for (const auto& [name, lines] : a.items()) {
    if (!lines.is_array()) throw ConversionFailure("asi entry " + name + " is not an array");
    for (const auto& line : lines) {
      if (!line.is_string()) throw ConversionFailure("asi entry " + name + " holds a value that is not a text");
      out += line.get<std::string>() + "\n";
    }
  }
}

// The image list goes to the frame and thread formatters, so without it neither the backtrace nor
// the threads are written.
void threads(std::string& out, const Json& body) {
  const Json& images = at(body, key::kUsedImages);
  if (!images.is_array()) return;
  const Json& backtrace = at(body, key::kLastExceptionBacktrace);
  if (backtrace.is_array()) {
    out += "\n";
    out += kBacktraceHeading;
    for (std::size_t i = 0; i < backtrace.size(); ++i) {
      // A broken frame abandons the report, unlike a broken thread entry below, which costs only
      // its own line.
      if (!backtrace[i].is_object()) throw ConversionFailure("backtrace frame " + std::to_string(i) + " is not an object");
      out += format_ips_frame(backtrace[i], i, images) + "\n";
    }
    out += "\n";
  }
  const Json& list = at(body, key::kThreads);
  if (!list.is_array()) return;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The index passed on is the position in the list, so an entry that is not an object still
    // uses up its number and the later threads keep theirs.
    if (list[i].is_object()) {
      out += format_ips_thread(list[i], i, images) + "\n";
    } else {
      out += kNotAThread;
    }
  }
}

void binary_images(std::string& out, const Json& body) {
  out += "\n";
  out += kImagesHeading;
  const Json& images = at(body, key::kUsedImages);
  // Comes after the heading, which therefore stands alone when the report has no image list.
  if (!images.is_array()) return;
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (!images[i].is_object()) throw ConversionFailure("binary image " + std::to_string(i) + " is not an object");
    out += format_ips_binary_image(images[i]) + "\n";
  }
}

// The parser is told not to throw and marks bad input as discarded, an empty line included. A JSON
// null is let through; decode_report turns such a header away, render_ips_report does not.
std::optional<Json> parse_object(std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !(j.is_object() || j.is_null())) return std::nullopt;
  return j;
}

// The decoded objects when the lines hold a report.
std::optional<std::pair<Json, Json>> decode_report(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  auto decoded = decode_json_object(lines);
  if (!decoded || decoded->first.is_null()) return std::nullopt;
  const Json& body = decoded->second;
  if (at(body, key::kMarkerReporterKey).is_null() || at(body, key::kMarkerProcName).is_null()) return std::nullopt;
  return decoded;
}

// Declared ahead because render_ips_report calls it before its definition further down.
std::string render_objects(const Json& header, const Json& body);

}  // namespace

Result<std::string> read_report_file(const std::string& path) {
  auto reader = TRY(FileReader::open(path));
  auto bytes = TRY(read_all(*reader, kMaxReportBytes));
  return std::string(bytes.begin(), bytes.end());
}

// Empty input gives no lines, and a line feed at the very end adds no empty one: "a\nb\n" gives
// "a" and "b". Empty lines in between are kept, so positions match the line numbers in the error.
Result<std::vector<std::string>> split_report_lines(std::string_view all, std::string_view name) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t lf = all.find('\n', at);
    // The break counts toward the limit: in "ab\r\n" the line feed is at 3 and with_break is 4,
    // though "ab" is stored. With a limit of 1048576, a line of 1048575 bytes passes with or
    // without a line feed.
    std::size_t with_break = (lf == std::string::npos ? all.size() : lf + 1) - at;
    // A last line without a line break may hold one byte less.
    if (with_break > kMaxLineBytes || (lf == std::string::npos && with_break >= kMaxLineBytes)) {
      return fail("crash report: line " + std::to_string(lines.size() + 1) + " of " + std::string(name) + " exceeds " +
                  std::to_string(kMaxLineBytes) + " bytes", ErrorKind::kMalformed);
    }
    std::string line(all.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (lf == std::string::npos) break;
    at = lf + 1;
  }
  return lines;
}

Result<std::vector<std::string>> read_report_lines(const std::string& path) {
  return split_report_lines(TRY(read_report_file(path)), path);
}

// The header may be null, the body must be an object. A report of one line fails here, since the
// empty rest does not parse.
std::optional<std::pair<Json, Json>> decode_json_object(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  auto header = parse_object(lines[0]);
  if (!header) return std::nullopt;
  std::string rest;
  // Joined without a separator, so "{", "\"a\":1" and "}" become {"a":1}.
  for (std::size_t i = 1; i < lines.size(); ++i) rest += lines[i];
  Json body = Json::parse(rest, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return std::pair{std::move(*header), std::move(body)};
}

// Skips the detection's marker check, so any header and body that decode are rendered.
std::string render_ips_report(const std::vector<std::string>& lines) {
  auto decoded = decode_json_object(lines);
  if (!decoded) throw ConversionFailure("the report does not decode");
  return render_objects(decoded->first, decoded->second);
}

namespace {

std::string render_objects(const Json& header, const Json& body) {
  std::string out;
  summary(out, header, body);
  out += kReportVersion;
  out += "\n";
  exception(out, body);
  // The type check comes first because number() gives an optional that is dereferenced unchecked;
  // 1 and 1.0 both count.
  if (const Json& corpse = at(body, key::kIsCorpse); corpse.is_number() && *number(corpse) == 1.0) out += kCorpseLine;
  termination(out, body);
  out += fmt::format(kBlankLine, "");
  out += fmt::format(kTriggeredLine, v(at(body, key::kFaultingThread)));
  asi(out, body);
  if (const Json& note = at(body, key::kVmRegionInfo); note.is_string()) {
    out += "\n";
    out += fmt::format(kVmRegionLine, note.get<std::string>());
  }
  out += "\n";
  threads(out, body);
  out += "\n";
  out += kStateHeading;
  out += format_ips_thread_state(body) + "\n";
  out += "\n";
  // Asks for the key itself, as at() cannot tell an absent entry from a null one. The check must
  // stay in front: indexing a const object with a missing key is undefined.
  if (body.contains(key::kExtMods)) out += fmt::format(kExtModsLine, v(body[std::string(key::kExtMods)]));
  binary_images(out, body);
  out += "\n";
  out += kEnd;
  out += "\n";
  return out;
}

}  // namespace

Result<std::string> ips_to_text(const std::string& path) {
  auto content = read_report_file(path);
  if (!content) return content;
  return ips_content_to_text(std::move(*content), path);
}

// A line over the limit, a failed decode and a missing marker all lead to the same end, the
// content returned unchanged and without a log record.
std::string ips_content_to_text(std::string content, std::string_view name) {
  auto lines = split_report_lines(content, name);
  // Decoded once: the detection's objects are the ones rendered.
  if (auto decoded = lines ? decode_report(*lines) : std::nullopt) {
    try {
      // The text is built in a string of its own, so a failure halfway leaves nothing of it in the
      // result. Only ConversionFailure is caught; other exceptions reach the caller.
      return render_objects(decoded->first, decoded->second);
    } catch (const ConversionFailure& e) {
      log::error(kAbandonedMessage, {{"path", std::string(name)}, {"recover", e.what()}});
    }
  }
  return content;
}

// Works on the path's text alone and touches no file. The name is split off first, so the folder's
// characters are not replaced, but the folder is normalized: "logs/./x" becomes "logs/x".
std::string sanitize_report_file_name(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p(path);
  std::string name = p.filename().string();
  for (char& c : name) {
    // The cast keeps bytes above 127 from arriving as negative values where char is signed.
    if (forbidden_in_file_name(static_cast<unsigned char>(c))) c = '_';
  }
  if (!p.has_parent_path()) return name;
  return (p.parent_path() / name).lexically_normal().string();
}

}  // namespace tobrin::services::tools::crash
