// The keys of the device's JSON crash-report format that the renderer reads:
// one header object on line 1, the body object on the lines after it.
#pragma once

#include <string_view>

namespace tobrin::services::tools::crash::key {

// Header.
inline constexpr std::string_view kBugType = "bug_type";
inline constexpr std::string_view kTimestamp = "timestamp";
inline constexpr std::string_view kAppName = "app_name";
inline constexpr std::string_view kIncidentId = "incident_id";
// Shares one line with kBuildVersion: "4.2" and "420" print as "4.2 (420)".
inline constexpr std::string_view kAppVersion = "app_version";
inline constexpr std::string_view kBuildVersion = "build_version";
// A header entry, printed as the OS version; the body's kOsVersionObject is spelled differently
// and serves only the release type.
inline constexpr std::string_view kOsVersion = "os_version";

// Body: detection (both present and not null marks a crash report).
inline constexpr std::string_view kMarkerReporterKey = "crashReporterKey";
// The same entry as kProcName, so a report that passes the detection has a process name other than
// null to print.
inline constexpr std::string_view kMarkerProcName = "procName";

// Body: summary.
inline constexpr std::string_view kCrashReporterKey = "crashReporterKey";
inline constexpr std::string_view kModelCode = "modelCode";
inline constexpr std::string_view kProcName = "procName";
inline constexpr std::string_view kPid = "pid";
inline constexpr std::string_view kProcPath = "procPath";
inline constexpr std::string_view kCodeSigningId = "codeSigningID";
inline constexpr std::string_view kCpuType = "cpuType";
inline constexpr std::string_view kProcRole = "procRole";
inline constexpr std::string_view kParentProc = "parentProc";
inline constexpr std::string_view kParentPid = "parentPid";
inline constexpr std::string_view kCoalitionName = "coalitionName";
inline constexpr std::string_view kCoalitionId = "coalitionID";
inline constexpr std::string_view kCaptureTime = "captureTime";
inline constexpr std::string_view kProcLaunch = "procLaunch";
// Must be an object, since kReleaseType is looked up inside it; any other value prints the line
// that tells of no OS version.
inline constexpr std::string_view kOsVersionObject = "osVersion";
inline constexpr std::string_view kReleaseType = "releaseType";
inline constexpr std::string_view kBasebandVersion = "basebandVersion";

// Body: crash.
inline constexpr std::string_view kException = "exception";
// Read inside the exception object together with kSignal; the exception type line needs both to be
// texts.
inline constexpr std::string_view kType = "type";
inline constexpr std::string_view kSignal = "signal";
// Compared as a number with 1; a JSON true is not a number and adds no note.
inline constexpr std::string_view kIsCorpse = "isCorpse";
// Only its presence counts: while it is absent or null the termination section is left out, even
// if kTermination is there.
inline constexpr std::string_view kTerminationMarker = "procExitAbsTime";
inline constexpr std::string_view kTermination = "termination";
// Read inside the termination object, like kCode and kDetails.
inline constexpr std::string_view kNamespace = "namespace";
inline constexpr std::string_view kCode = "code";
inline constexpr std::string_view kDetails = "details";
inline constexpr std::string_view kFaultingThread = "faultingThread";
// An object whose entries are arrays of texts; an entry of another shape abandons the report.
inline constexpr std::string_view kAsi = "asi";
inline constexpr std::string_view kVmRegionInfo = "vmRegionInfo";
// Printed whenever the key exists, so an explicit null shows as "null".
inline constexpr std::string_view kExtMods = "extMods";

// Threads, frames, registers, images.
inline constexpr std::string_view kUsedImages = "usedImages";
// An array of frame objects, printed ahead of the threads.
inline constexpr std::string_view kLastExceptionBacktrace = "lastExceptionBacktrace";
inline constexpr std::string_view kThreads = "threads";
// Also the fallback for kAppName in parse_ips_header, so a change here reaches the crash-log list
// as well.
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kQueue = "queue";
inline constexpr std::string_view kTriggered = "triggered";
inline constexpr std::string_view kFrames = "frames";
inline constexpr std::string_view kThreadState = "threadState";
inline constexpr std::string_view kImageIndex = "imageIndex";
inline constexpr std::string_view kImageOffset = "imageOffset";
inline constexpr std::string_view kSymbol = "symbol";
inline constexpr std::string_view kSymbolLocation = "symbolLocation";
inline constexpr std::string_view kPlainOffset = "imageOffset";
inline constexpr std::string_view kSourceFile = "sourceFile";
inline constexpr std::string_view kSourceLine = "sourceLine";
inline constexpr std::string_view kX = "x";
inline constexpr std::string_view kValue = "value";
inline constexpr std::string_view kDescription = "description";
inline constexpr std::string_view kBase = "base";
inline constexpr std::string_view kSize = "size";
inline constexpr std::string_view kArch = "arch";
inline constexpr std::string_view kUuid = "uuid";
inline constexpr std::string_view kPath = "path";

}  // namespace tobrin::services::tools::crash::key
