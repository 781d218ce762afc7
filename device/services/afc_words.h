// Fixed words of the AFC file protocol, shared by the client and the
// simulated service: packet layout, operation codes, status codes, open
// modes, lock bits, link types and the keys of the key/value replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tobrin::device::services::afc {

inline constexpr std::string_view kServiceName = "com.apple.afc";
inline constexpr std::string_view kCrashReportCopyServiceName = "com.apple.crashreportcopymobile";

// "CFA6LPAA" read as a little-endian 64-bit integer.
inline constexpr std::uint64_t kMagic = 0x4141504C36414643ull;
inline constexpr std::size_t kHeaderSize = 40;

// Bounds on what one reply may announce; anything larger is malformed and
// nothing is allocated for it.
inline constexpr std::size_t kMaxHeaderData = 1u << 20;   // 1 MiB
inline constexpr std::size_t kMaxPayload = 64u << 20;     // 64 MiB

// File data per request or reply, and the PC-side copy buffer.
inline constexpr std::size_t kMaxChunk = 65536;
inline constexpr std::size_t kCopyChunk = 32768;

namespace op {
inline constexpr std::uint64_t kStatus = 1;
inline constexpr std::uint64_t kData = 2;  // reply carrying a payload
inline constexpr std::uint64_t kReadDir = 3;
inline constexpr std::uint64_t kRemovePath = 8;
inline constexpr std::uint64_t kMakeDir = 9;
inline constexpr std::uint64_t kGetFileInfo = 10;
inline constexpr std::uint64_t kGetDeviceInfo = 11;
inline constexpr std::uint64_t kFileOpen = 13;
inline constexpr std::uint64_t kFileOpenResult = 14;  // reply carrying a handle
inline constexpr std::uint64_t kFileRead = 15;
inline constexpr std::uint64_t kFileWrite = 16;
inline constexpr std::uint64_t kFileClose = 20;
inline constexpr std::uint64_t kFileTruncate = 21;
inline constexpr std::uint64_t kRenamePath = 24;
inline constexpr std::uint64_t kFileLock = 27;
inline constexpr std::uint64_t kMakeLink = 28;
inline constexpr std::uint64_t kSetFileTime = 30;
inline constexpr std::uint64_t kRemovePathAndContents = 34;
}  // namespace op

namespace status {
inline constexpr std::uint64_t kSuccess = 0;
inline constexpr std::uint64_t kUnknownError = 1;
inline constexpr std::uint64_t kOpHeaderInvalid = 2;
inline constexpr std::uint64_t kNoResources = 3;
inline constexpr std::uint64_t kReadError = 4;
inline constexpr std::uint64_t kWriteError = 5;
inline constexpr std::uint64_t kUnknownPacketType = 6;
inline constexpr std::uint64_t kInvalidArgument = 7;
inline constexpr std::uint64_t kObjectNotFound = 8;
inline constexpr std::uint64_t kObjectIsDir = 9;
inline constexpr std::uint64_t kPermissionDenied = 10;
inline constexpr std::uint64_t kServiceNotConnected = 11;
inline constexpr std::uint64_t kOpTimeout = 12;
inline constexpr std::uint64_t kTooMuchData = 13;
inline constexpr std::uint64_t kEndOfData = 14;
inline constexpr std::uint64_t kOpNotSupported = 15;
inline constexpr std::uint64_t kObjectExists = 16;
inline constexpr std::uint64_t kObjectBusy = 17;
inline constexpr std::uint64_t kNoSpaceLeft = 18;
inline constexpr std::uint64_t kOpWouldBlock = 19;
inline constexpr std::uint64_t kIoError = 20;
inline constexpr std::uint64_t kOpInterrupted = 21;
inline constexpr std::uint64_t kOpInProgress = 22;
inline constexpr std::uint64_t kInternalError = 23;
inline constexpr std::uint64_t kMuxError = 30;
inline constexpr std::uint64_t kNoMemory = 31;
inline constexpr std::uint64_t kNotEnoughData = 32;
inline constexpr std::uint64_t kDirNotEmpty = 33;
}  // namespace status

// Open modes (plain numbers on the wire; any value is passed through).
enum class OpenMode : std::uint64_t { kReadOnly = 1, kReadWrite = 2, kWriteOnly = 3 };

// Lock operation bits.
namespace lock {
inline constexpr std::uint64_t kShared = 1;
inline constexpr std::uint64_t kExclusive = 2;
inline constexpr std::uint64_t kNoWait = 4;
inline constexpr std::uint64_t kUnlock = 8;
}  // namespace lock

enum class LinkType : std::uint64_t { kHard = 1, kSymbolic = 2 };

// Keys of the file-information reply.
namespace key {
inline constexpr std::string_view kSize = "st_size";
inline constexpr std::string_view kBlocks = "st_blocks";
inline constexpr std::string_view kNlink = "st_nlink";
inline constexpr std::string_view kIfmt = "st_ifmt";
inline constexpr std::string_view kMode = "st_mode";
inline constexpr std::string_view kMtime = "st_mtime";
inline constexpr std::string_view kBirthtime = "st_birthtime";
inline constexpr std::string_view kLinkTarget = "LinkTarget";
// Keys of the device-information reply.
inline constexpr std::string_view kModel = "Model";
inline constexpr std::string_view kTotalBytes = "FSTotalBytes";
inline constexpr std::string_view kFreeBytes = "FSFreeBytes";
inline constexpr std::string_view kBlockSize = "FSBlockSize";
}  // namespace key

// File type texts of "st_ifmt".
namespace ifmt {
inline constexpr std::string_view kDir = "S_IFDIR";
inline constexpr std::string_view kReg = "S_IFREG";
inline constexpr std::string_view kLink = "S_IFLNK";
}  // namespace ifmt

}  // namespace tobrin::device::services::afc
