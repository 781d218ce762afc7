// Fixed words of the device's image-mounter service, shared by the client
// and the simulator.
#pragma once

#include <string_view>

namespace tobrin::device::ddi::mounter {

inline constexpr std::string_view kServiceName = "com.apple.mobile.mobile_image_mounter";

inline constexpr std::string_view kCommand = "Command";
inline constexpr std::string_view kError = "Error";
inline constexpr std::string_view kStatus = "Status";
inline constexpr std::string_view kDetailedError = "DetailedError";  // detail key of uploads and mounts

// Commands.
inline constexpr std::string_view kQueryDeveloperModeStatus = "QueryDeveloperModeStatus";
inline constexpr std::string_view kLookupImage = "LookupImage";
inline constexpr std::string_view kReceiveBytes = "ReceiveBytes";
inline constexpr std::string_view kMountImage = "MountImage";
inline constexpr std::string_view kUnmountImage = "UnmountImage";
inline constexpr std::string_view kHangup = "Hangup";
inline constexpr std::string_view kQueryPersonalizationIdentifiers = "QueryPersonalizationIdentifiers";
inline constexpr std::string_view kQueryNonce = "QueryNonce";

// Request and reply keys.
inline constexpr std::string_view kDeveloperModeStatus = "DeveloperModeStatus";
inline constexpr std::string_view kImageType = "ImageType";
inline constexpr std::string_view kImageSignature = "ImageSignature";  // also the list key of LookupImage
inline constexpr std::string_view kImageSize = "ImageSize";
inline constexpr std::string_view kMountPath = "MountPath";
inline constexpr std::string_view kImageTrustCache = "ImageTrustCache";
inline constexpr std::string_view kPersonalizedImageType = "PersonalizedImageType";
inline constexpr std::string_view kDeveloperDiskImage = "DeveloperDiskImage";  // its value
inline constexpr std::string_view kHostProcessName = "HostProcessName";
inline constexpr std::string_view kHostProcessNameValue = "CoreDeviceService";
inline constexpr std::string_view kPersonalizationIdentifiers = "PersonalizationIdentifiers";
inline constexpr std::string_view kPersonalizationNonce = "PersonalizationNonce";
inline constexpr std::string_view kBoardId = "BoardId";
inline constexpr std::string_view kChipId = "ChipID";
inline constexpr std::string_view kSecurityDomain = "SecurityDomain";  // the third identifier
inline constexpr std::string_view kApPrefix = "Ap,";

// Values.
inline constexpr std::string_view kTypeDeveloper = "Developer";
inline constexpr std::string_view kTypePersonalized = "Personalized";
inline constexpr std::string_view kReceiveBytesAck = "ReceiveBytesAck";
inline constexpr std::string_view kComplete = "Complete";  // upload and mount completion
inline constexpr std::string_view kDefaultMountPath = "/Developer";
inline constexpr std::string_view kPersonalizedMountPath = "/System/Developer";
// An unmount error holding either of these means nothing is mounted there.
inline constexpr std::string_view kUnmountNotMounted1 = "There is no matching entry";
inline constexpr std::string_view kUnmountNotMounted2 = "not mounted";

}  // namespace tobrin::device::ddi::mounter
