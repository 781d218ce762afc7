// Fixed words of the configuration profile service.
#pragma once

#include <string_view>

namespace tobrin::device::services::profile_service {

inline constexpr std::string_view kServiceName = "com.apple.mobile.MCInstall";
inline constexpr std::string_view kRequestType = "RequestType";
inline constexpr std::string_view kGetProfileList = "GetProfileList";
inline constexpr std::string_view kInstallProfile = "InstallProfile";
inline constexpr std::string_view kRemoveProfile = "RemoveProfile";
inline constexpr std::string_view kPayload = "Payload";
inline constexpr std::string_view kProfileIdentifier = "ProfileIdentifier";
inline constexpr std::string_view kStatus = "Status";
inline constexpr std::string_view kAcknowledged = "Acknowledged";
inline constexpr std::string_view kError = "Error";
// The list reply.
inline constexpr std::string_view kOrderedIdentifiers = "OrderedIdentifiers";
inline constexpr std::string_view kProfileManifest = "ProfileManifest";  // state table
inline constexpr std::string_view kProfileMetadata = "ProfileMetadata";  // payload table
// Inside a state-table entry.
inline constexpr std::string_view kDescription = "Description";
inline constexpr std::string_view kIsActive = "IsActive";
// Inside a payload-table entry.
inline constexpr std::string_view kPayloadDescription = "PayloadDescription";
inline constexpr std::string_view kPayloadDisplayName = "PayloadDisplayName";
inline constexpr std::string_view kPayloadUUID = "PayloadUUID";
inline constexpr std::string_view kPayloadVersion = "PayloadVersion";
inline constexpr std::string_view kPayloadRemovalDisallowed = "PayloadRemovalDisallowed";
inline constexpr std::string_view kPayloadIdentifier = "PayloadIdentifier";
// A removal's identifier: a property list of the profile's metadata.
inline constexpr std::string_view kPayloadType = "PayloadType";
inline constexpr std::string_view kPayloadTypeConfiguration = "Configuration";
// A refusal's reason: a list of dictionaries.
inline constexpr std::string_view kErrorChain = "ErrorChain";
inline constexpr std::string_view kLocalizedDescription = "LocalizedDescription";
inline constexpr std::string_view kErrorDomain = "ErrorDomain";
inline constexpr std::string_view kErrorCode = "ErrorCode";

}  // namespace tobrin::device::services::profile_service
