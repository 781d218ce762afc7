// The fixed words of the client of the application's own server and of the
// updater: environment names, addresses, request paths and headers, file
// names and the texts of the errors the shell's error mapper knows. Tests
// and the server stand-ins use these same constants.
#pragma once

#include <cstdint>
#include <string_view>

namespace tobrin::server::words {

// The application.
inline constexpr std::int64_t kVersionCode = 20261026;
inline constexpr std::string_view kVersionText = "20261026";
inline constexpr std::string_view kOsName = "windows";  // what the server knows this build as

// Server address.
inline constexpr std::string_view kDefaultBaseUrl = "https://api.tobrin.app";
// A base address for this process, taking the place of the built-in one.
inline constexpr const char* kBaseUrlEnv = "TOBRIN_SERVER_URL";
// Set (to anything): the address from the environment also wins over the
// one in config.yaml.
inline constexpr const char* kBaseUrlPinnedEnv = "TOBRIN_SERVER_URL_PINNED";

// Requests.
inline constexpr std::string_view kConfigPath = "/v1/config";
inline constexpr std::string_view kRunReportPath = "/v1/run";
inline constexpr std::string_view kJsonHeaderName = "Content-Type";
inline constexpr std::string_view kJsonHeaderValue = "application/json";
inline constexpr std::string_view kAgentHeaderName = "User-Agent";
inline constexpr std::string_view kAgentPrefix = "tobrin/";

// State folder and its files (inside ~/tobrin).
inline constexpr std::string_view kStateFolder = "tobrin";
inline constexpr std::string_view kStateFile = "server_state.json";
inline constexpr std::string_view kQueuedReportFile = "queued_run_report.json";
inline constexpr std::string_view kInstallationIdFile = "installation_id";
inline constexpr std::string_view kInstallationIdPrefix = "tobrin-installation-v1:";
inline constexpr std::string_view kTempSuffix = ".tmp";  // "<target>.<pid>.<8 hex>.tmp"

// Usage events: these leading characters never start an event name.
inline constexpr std::string_view kEventLeadingDrop = "0123456789_";

// Update packages. Only addresses below the update site of the build
// settings (TOBRIN_PACKAGE_PREFIX, "https://<host>/") are downloaded.
inline constexpr std::string_view kDownloadFolderPattern = "tobrin-update-XXXXXX";
inline constexpr std::string_view kDefaultPackageName = "update.zip";
inline constexpr std::string_view kWriteProbePattern = ".tobrin-write-probe-XXXXXX";
inline constexpr std::string_view kRetiredSuffix = ".tobrin-old";
inline constexpr std::string_view kStagingPrefix = ".tobrin-update-staging-";  // + Unix seconds
inline constexpr std::string_view kLeftoverList = "tobrin-update-leftovers.txt";
inline constexpr std::string_view kExeExtension = ".exe";
inline constexpr std::string_view kZipExtension = ".zip";

// Error texts. Their leading fragments are rows of the shell's error mapper
// (core/error_table.cpp), which turns them into the update messages.
inline constexpr std::string_view kErrUpdateRunning = "update is already running";
inline constexpr std::string_view kErrUpdateUnavailable = "self-update is unavailable";
inline constexpr std::string_view kErrNotNewer = "update is not newer";
inline constexpr std::string_view kErrNotWritable = "update location is not writable";
inline constexpr std::string_view kErrDownload = "update download failed";
inline constexpr std::string_view kErrChecksum = "update checksum mismatch";
inline constexpr std::string_view kErrApply = "update could not be applied";
// The package would be named with another extension than ".zip": an
// installer, which this build cannot run.
inline constexpr std::string_view kErrPackageKind = "update package is not a .zip package";
// A download error carrying this is not retried.
inline constexpr std::string_view kFinalDownloadMark = "(not retried)";

}  // namespace tobrin::server::words
