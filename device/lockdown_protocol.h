// Fixed words of the lockdown protocol (device port 62078), shared by client
// and simulator.
#pragma once

#include <cstdint>
#include <string_view>

namespace tobrin::device::lockdown {

inline constexpr std::uint16_t kPort = 62078;

// The client's label in every request.
inline constexpr std::string_view kLabel = "tobrin";
inline constexpr std::string_view kProtocolVersion = "2";

// Requests.
inline constexpr std::string_view kQueryType = "QueryType";
inline constexpr std::string_view kGetValue = "GetValue";
inline constexpr std::string_view kSetValue = "SetValue";
inline constexpr std::string_view kRemoveValue = "RemoveValue";
inline constexpr std::string_view kStartSession = "StartSession";
inline constexpr std::string_view kStopSession = "StopSession";
inline constexpr std::string_view kStartService = "StartService";

// Keys.
inline constexpr std::string_view kKeyLabel = "Label";
inline constexpr std::string_view kKeyRequest = "Request";
inline constexpr std::string_view kKeyProtocolVersion = "ProtocolVersion";
inline constexpr std::string_view kKeyType = "Type";
inline constexpr std::string_view kKeyDomain = "Domain";
inline constexpr std::string_view kKeyKey = "Key";
inline constexpr std::string_view kKeyValue = "Value";
inline constexpr std::string_view kKeyHostID = "HostID";
inline constexpr std::string_view kKeySystemBUID = "SystemBUID";
inline constexpr std::string_view kKeySessionID = "SessionID";
inline constexpr std::string_view kKeyEnableSessionSSL = "EnableSessionSSL";
inline constexpr std::string_view kKeyService = "Service";
inline constexpr std::string_view kKeyPort = "Port";
inline constexpr std::string_view kKeyEnableServiceSSL = "EnableServiceSSL";
inline constexpr std::string_view kKeyError = "Error";

inline constexpr std::string_view kTypeLockdown = "com.apple.mobile.lockdown";

// Error texts a device puts in `Error`.
inline constexpr std::string_view kErrInvalidHostID = "InvalidHostID";
inline constexpr std::string_view kErrPasswordProtected = "PasswordProtected";
inline constexpr std::string_view kErrPairingDialogResponsePending = "PairingDialogResponsePending";
inline constexpr std::string_view kErrUserDeniedPairing = "UserDeniedPairing";
inline constexpr std::string_view kErrSessionInactive = "SessionInactive";
inline constexpr std::string_view kErrInvalidService = "InvalidService";
inline constexpr std::string_view kErrMissingValue = "MissingValue";
inline constexpr std::string_view kErrInvalidRequest = "InvalidRequest";

// Value keys and domains.
inline constexpr std::string_view kKeyDeviceName = "DeviceName";
inline constexpr std::string_view kKeyProductType = "ProductType";
inline constexpr std::string_view kKeyProductVersion = "ProductVersion";
inline constexpr std::string_view kKeyBuildVersion = "BuildVersion";
inline constexpr std::string_view kKeySerialNumber = "SerialNumber";
inline constexpr std::string_view kDomainDiskUsage = "com.apple.disk_usage";
inline constexpr std::string_view kDomainBattery = "com.apple.mobile.battery";
inline constexpr std::string_view kDomainWirelessLockdown = "com.apple.mobile.wireless_lockdown";
inline constexpr std::string_view kDomainInternational = "com.apple.international";
inline constexpr std::string_view kDomainBackup = "com.apple.mobile.backup";

// Pair-record keys.
inline constexpr std::string_view kKeyHostCertificate = "HostCertificate";
inline constexpr std::string_view kKeyHostPrivateKey = "HostPrivateKey";
inline constexpr std::string_view kKeyRootCertificate = "RootCertificate";
inline constexpr std::string_view kKeyRootPrivateKey = "RootPrivateKey";
inline constexpr std::string_view kKeyDeviceCertificate = "DeviceCertificate";
inline constexpr std::string_view kKeyEscrowBag = "EscrowBag";
inline constexpr std::string_view kKeyWiFiMACAddress = "WiFiMACAddress";

// Service check-in over the device tunnel.
inline constexpr std::string_view kRSDCheckin = "RSDCheckin";
inline constexpr std::string_view kShimSuffix = ".shim.remote";

}  // namespace tobrin::device::lockdown
