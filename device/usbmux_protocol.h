// Fixed words of the usbmux daemon protocol, shared by client and simulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tobrin::device::usbmux {

// Header: four little-endian u32 fields.
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kMessageTypePlist = 8;
inline constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

// Request and reply message types.
inline constexpr std::string_view kListDevices = "ListDevices";
inline constexpr std::string_view kListen = "Listen";
inline constexpr std::string_view kConnect = "Connect";
inline constexpr std::string_view kReadPairRecord = "ReadPairRecord";
inline constexpr std::string_view kSavePairRecord = "SavePairRecord";
inline constexpr std::string_view kDeletePairRecord = "DeletePairRecord";
inline constexpr std::string_view kReadBUID = "ReadBUID";
inline constexpr std::string_view kResult = "Result";
inline constexpr std::string_view kAttached = "Attached";
inline constexpr std::string_view kDetached = "Detached";
inline constexpr std::string_view kPaired = "Paired";

// Keys.
inline constexpr std::string_view kKeyMessageType = "MessageType";
inline constexpr std::string_view kKeyProgName = "ProgName";
inline constexpr std::string_view kKeyClientVersion = "ClientVersionString";
inline constexpr std::string_view kKeyBundleID = "BundleID";
inline constexpr std::string_view kKeyLibVersion = "kLibUSBMuxVersion";
inline constexpr std::string_view kKeyDeviceID = "DeviceID";
inline constexpr std::string_view kKeyPortNumber = "PortNumber";
inline constexpr std::string_view kKeyConnType = "ConnType";
inline constexpr std::string_view kKeyNumber = "Number";
inline constexpr std::string_view kKeyDeviceList = "DeviceList";
inline constexpr std::string_view kKeyProperties = "Properties";
inline constexpr std::string_view kKeyPairRecordID = "PairRecordID";
inline constexpr std::string_view kKeyPairRecordData = "PairRecordData";
inline constexpr std::string_view kKeyBUID = "BUID";
inline constexpr std::string_view kKeyConnectionSpeed = "ConnectionSpeed";
inline constexpr std::string_view kKeyConnectionType = "ConnectionType";
inline constexpr std::string_view kKeyLocationID = "LocationID";
inline constexpr std::string_view kKeyProductID = "ProductID";
inline constexpr std::string_view kKeySerialNumber = "SerialNumber";

inline constexpr std::int64_t kLibVersion = 3;
inline constexpr std::int64_t kListenConnType = 1;

// Connection types of a device.
inline constexpr std::string_view kConnectionUSB = "USB";
inline constexpr std::string_view kConnectionNetwork = "Network";

// Result numbers.
inline constexpr std::uint32_t kResultOk = 0;
inline constexpr std::uint32_t kResultBadDevice = 2;
inline constexpr std::uint32_t kResultConnectionRefused = 3;
inline constexpr std::uint32_t kResultBadVersion = 6;
// Our choice: the daemon reports a missing pair record as a bad device.
inline constexpr std::uint32_t kResultNoSuchPairRecord = kResultBadDevice;

// The program's own words in requests.
inline constexpr std::string_view kProgName = "tobrin";
inline constexpr std::string_view kClientVersion = "tobrin-0.1";
inline constexpr std::string_view kBundleID = "dev.tobrin.devtools";

}  // namespace tobrin::device::usbmux
