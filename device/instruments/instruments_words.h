// Fixed words of the device's instruments service: service and channel
// names, selectors and dictionary keys. Shared by the clients and the
// device simulator.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tobrin::device::instruments::words {

// Service names, in the order they are tried.
inline constexpr std::string_view kSecureProxyService = "com.apple.instruments.remoteserver.DVTSecureSocketProxy";
inline constexpr std::string_view kRemoteServerService = "com.apple.instruments.remoteserver";
inline constexpr std::string_view kServiceHubService = "com.apple.instruments.dtservicehub";
inline constexpr std::array<std::string_view, 3> kServiceNames = {kSecureProxyService, kRemoteServerService,
                                                                   kServiceHubService};
// From this major system version the device offers only the service hub,
// and only through its tunnel: it is tried first there.
inline constexpr std::int64_t kServiceHubMajorVersion = 17;
inline constexpr std::array<std::string_view, 3> kServiceHubFirst = {kServiceHubService, kSecureProxyService,
                                                                      kRemoteServerService};

// --- Device information ------------------------------------------------------

inline constexpr std::string_view kDeviceInfoChannel = "com.apple.instruments.server.services.deviceinfo";
inline constexpr std::string_view kRunningProcessesSelector = "runningProcesses";
inline constexpr std::string_view kHardwareInformationSelector = "hardwareInformation";
inline constexpr std::string_view kNetworkInformationSelector = "networkInformation";
inline constexpr std::string_view kSystemAttributesSelector = "sysmonSystemAttributes";
inline constexpr std::string_view kProcessAttributesSelector = "sysmonProcessAttributes";
inline constexpr std::string_view kDirectoryListingSelector = "directoryListingForPath:";
inline constexpr std::string_view kIsApplicationKey = "isApplication";
inline constexpr std::string_view kNameKey = "name";
inline constexpr std::string_view kPidKey = "pid";
inline constexpr std::string_view kRealAppNameKey = "realAppName";
inline constexpr std::string_view kStartDateKey = "startDate";

// --- Process control ---------------------------------------------------------

inline constexpr std::string_view kProcessControlChannel = "com.apple.instruments.server.services.processcontrol";
inline constexpr std::string_view kLaunchSelector =
    "launchSuspendedProcessWithDevicePath:bundleIdentifier:environment:arguments:options:";
inline constexpr std::string_view kKillSelector = "killPid:";
inline constexpr std::string_view kObserveSelector = "startObservingPid:";
inline constexpr std::string_view kOutputSelector = "outputReceived:fromProcess:atTime:";
inline constexpr std::string_view kLaunchDevicePath = "/private/";
inline constexpr std::string_view kActivityModeKey = "OS_ACTIVITY_DT_MODE";
inline constexpr std::string_view kActivityModeValue = "YES";
inline constexpr std::string_view kStartSuspendedKey = "StartSuspendedKey";
inline constexpr std::string_view kKillExistingKey = "KillExisting";
// The defaults of a plain launch and, in the other order, of a launch with
// the caller's arguments and options (laid over them).
inline constexpr std::array<std::string_view, 2> kLaunchOptionKeys = {kStartSuspendedKey, kKillExistingKey};
inline constexpr std::array<std::string_view, 2> kLaunchWithArgsOptionKeys = {kKillExistingKey,
                                                                              kStartSuspendedKey};

// --- System monitor ----------------------------------------------------------

inline constexpr std::string_view kSysmonChannel = "com.apple.instruments.server.services.sysmontap";
inline constexpr std::string_view kSetConfigSelector = "setConfig:";
inline constexpr std::string_view kStartSelector = "start";
inline constexpr std::string_view kStopSelector = "stop";
inline constexpr std::string_view kUpdateRateKey = "ur";
inline constexpr std::string_view kBufferModeKey = "bm";
inline constexpr std::string_view kProcessAttributesKey = "procAttrs";
inline constexpr std::string_view kSystemAttributesKey = "sysAttrs";
inline constexpr std::string_view kCpuUsageOptionKey = "cpuUsage";
inline constexpr std::string_view kFootprintOptionKey = "physFootprint";
inline constexpr std::string_view kSampleIntervalKey = "sampleInterval";
inline constexpr std::int64_t kSampleInterval = 500000000;

// Sample rows.
inline constexpr std::string_view kTypeKey = "Type";
inline constexpr std::uint64_t kProcessRowType = 5;
inline constexpr std::uint64_t kSystemRowType = 41;
inline constexpr std::uint64_t kSystemRowTypeAlt = 43;
inline constexpr std::string_view kCpuCountKey = "CPUCount";
inline constexpr std::string_view kEnabledCpusKey = "EnabledCPUs";
inline constexpr std::string_view kEndTimeKey = "EndMachAbsTime";
inline constexpr std::string_view kCpuUsageKey = "SystemCPUUsage";  // the CPU-usage and the CPU-load dictionary
inline constexpr std::string_view kTotalLoadKey = "CPU_TotalLoad";
inline constexpr std::string_view kUserLoadKey = "CPU_UserLoad";
inline constexpr std::string_view kSystemLoadKey = "CPU_SystemLoad";
inline constexpr std::string_view kNiceLoadKey = "CPU_NiceLoad";
inline constexpr std::string_view kPerCpuKey = "PerCPUUsage";
inline constexpr std::string_view kSystemValuesKey = "System";
inline constexpr std::string_view kProcessTableKey = "Processes";

// --- Graphics ----------------------------------------------------------------

inline constexpr std::string_view kGraphicsChannel = "com.apple.instruments.server.services.graphics.opengl";
inline constexpr std::string_view kGraphicsStartSelector = "startSamplingAtTimeInterval:";
inline constexpr std::string_view kGraphicsStartForPidSelector = "startSamplingAtTimeInterval:processIdentifier:";
inline constexpr std::string_view kGraphicsStopSelector = "stopSampling";
inline constexpr std::string_view kDeviceUtilizationKey = "Device Utilization %";
inline constexpr std::string_view kTilerUtilizationKey = "Tiler Utilization %";
inline constexpr std::string_view kRendererUtilizationKey = "Renderer Utilization %";
inline constexpr std::string_view kFramesPerSecondKey = "CoreAnimationFramesPerSecond";

// --- Network -----------------------------------------------------------------

inline constexpr std::string_view kNetworkChannel = "com.apple.instruments.server.services.networking";
inline constexpr std::string_view kNetworkStartSelector = "startMonitoring";
inline constexpr std::string_view kNetworkStopSelector = "stopMonitoring";
inline constexpr std::uint64_t kInterfaceKind = 0;
inline constexpr std::uint64_t kConnectionKind = 1;
inline constexpr std::uint64_t kUpdateKind = 2;
inline constexpr std::uint8_t kFamilyInet = 2;
inline constexpr std::uint8_t kFamilyInet6 = 30;
// Interfaces whose traffic is never matched.
inline constexpr std::array<std::string_view, 2> kUnmatchedInterfacePrefixes = {"utun", "anpi"};

// --- Energy ------------------------------------------------------------------

inline constexpr std::string_view kEnergyChannel = "com.apple.xcode.debug-gauge-data-providers.Energy";
inline constexpr std::string_view kEnergyStartSelector = "startSamplingForPIDs:";
inline constexpr std::string_view kEnergyStopSelector = "stopSamplingForPIDs:";
inline constexpr std::string_view kEnergySampleSelector = "sampleAttributes:forPIDs:";

// --- Core profile ------------------------------------------------------------

inline constexpr std::string_view kCoreProfileChannel = "com.apple.instruments.server.services.coreprofilesessiontap";
inline constexpr std::string_view kCoreProfilePrepareSelector = "prepareForRecording";
inline constexpr std::string_view kRecordPriorityKey = "rp";
inline constexpr std::int64_t kRecordPriority = 10;
inline constexpr std::string_view kTraceConfigKey = "tc";
inline constexpr std::string_view kTraceCodesKey = "kdf2";
inline constexpr std::string_view kTraceKindKey = "tk";
inline constexpr std::int64_t kTraceKind = 3;
inline constexpr std::string_view kTraceUuidKey = "uuid";
inline constexpr std::int64_t kCoreProfileUpdateRate = 500;
inline constexpr std::array<std::uint64_t, 3> kDefaultTraceCodes = {0x25990000, 0x31b00000, 0x31800108};

// --- Screenshot and location -------------------------------------------------

inline constexpr std::string_view kScreenshotChannel = "com.apple.instruments.server.services.screenshot";
inline constexpr std::string_view kScreenshotSelector = "takeScreenshot";
inline constexpr std::string_view kLocationChannel = "com.apple.instruments.server.services.LocationSimulation";
inline constexpr std::string_view kLocationStartSelector = "simulateLocationWithLatitude:longitude:";
inline constexpr std::string_view kLocationStopSelector = "stopLocationSimulation";

}  // namespace tobrin::device::instruments::words
