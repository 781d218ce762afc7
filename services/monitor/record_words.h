// The fixed words of the monitor's files: stream names, the keys of system
// points and of the record summary, and the names of the folders and files
// under the data folder. The record writer, the loader, the sweeps and the
// read-monitor page all go by these, so they are written once, here.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tobrin::services::monitor {

// Streams, in the order of the record file.
inline constexpr std::string_view kStreamSystem = "system";
inline constexpr std::string_view kStreamGpu = "gpu";
inline constexpr std::string_view kStreamNetwork = "network";
inline constexpr std::string_view kStreamEnergy = "energy";
inline constexpr std::string_view kStreamCore = "core";
inline constexpr std::array<std::string_view, 5> kRecordStreams = {kStreamSystem, kStreamGpu, kStreamNetwork,
                                                                   kStreamEnergy, kStreamCore};

// Record summary (the entries beside the streams).
inline constexpr std::string_view kProcessListKey = "processList";
inline constexpr std::string_view kCpuCountKey = "cpuCount";
inline constexpr std::string_view kChartsKey = "charts";

// A system point: its time stamp, its three blocks and its process rows.
inline constexpr std::string_view kPointTimeKey = "timeStamp";
inline constexpr std::string_view kPointProcessesKey = "processes";
inline constexpr std::string_view kCpuBlockKey = "sysCPUInfo";
inline constexpr std::string_view kMemoryBlockKey = "sysMemInfo";
inline constexpr std::string_view kDiskBlockKey = "sysDiskInfo";
inline constexpr std::string_view kBlockTypeKey = "type";

// Process rows: the id under both spellings, names and app identity.
inline constexpr std::string_view kPidKey = "pid";
inline constexpr std::string_view kPidAltKey = "Pid";
inline constexpr std::string_view kNameKey = "name";
inline constexpr std::string_view kNameAltKey = "Name";
inline constexpr std::string_view kBundleIdKey = "CFBundleIdentifier";
inline constexpr std::string_view kDisplayNameKey = "CFBundleDisplayName";

// The per-process values a record keeps (beside the id): the read page's
// per-process CPU, memory and thread figures.
inline constexpr std::array<std::string_view, 4> kRecordedProcessAttributes = {"cpuUsage", "physFootprint",
                                                                               "memResidentSize", "threadCount"};
// The identity of a process row: ids, names and the two app texts.
inline constexpr std::array<std::string_view, 6> kProcessIdentityKeys = {kPidKey,     kPidAltKey,   kNameKey,
                                                                         kNameAltKey, kBundleIdKey, kDisplayNameKey};

// Under the data folder.
inline constexpr std::string_view kPartsRoot = "monitor-parts";  // RecordWriter working folders
inline constexpr std::string_view kCacheRoot = "monitor-cache";  // cache files of reopened records
inline constexpr std::string_view kConsoleLogPrefix = "console-";
inline constexpr std::string_view kConsoleLogExtension = ".log";
// In every record directory and working folder: who owns it.
inline constexpr std::string_view kMarkerFileName = ".monitor-owner.json";
// In a record directory: the screenshots of the session; its presence is
// also the sign that the folder has any.
inline constexpr std::string_view kScreenshotIndexName = "screenshots.json";
// The record file: "record-<unix seconds>.json".
inline constexpr std::string_view kRecordFilePrefix = "record-";
inline constexpr std::string_view kRecordFileExtension = ".json";
inline constexpr std::string_view kPartFileExtension = ".part";

// The largest record file the loader opens, and what the writer allows a
// session before it stops it: the margin covers the keys, brackets and
// summary that the merge adds to the samples.
inline constexpr std::int64_t kMaxRecordFileSize = 4294967296;  // 4 GiB
inline constexpr std::int64_t kRecordSizeMargin = 134217728;    // 128 MiB
inline constexpr std::int64_t kRecordSizeLimit = kMaxRecordFileSize - kRecordSizeMargin;

}  // namespace tobrin::services::monitor
