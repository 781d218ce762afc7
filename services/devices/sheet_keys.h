// Fixed names of the device information sheet and of the device values it is
// built from: sheet entries, MobileGestalt keys, I/O registry classes and
// properties. One place for each word, used by the collectors and the tests.
#pragma once

#include <array>
#include <string_view>

namespace tobrin::services::devices {

namespace sheet_key {
inline constexpr std::string_view kProductType = "ProductType";
inline constexpr std::string_view kMarketingName = "Marketing-name";
inline constexpr std::string_view kMainScreenWidth = "Main-screen-width";
inline constexpr std::string_view kMainScreenHeight = "Main-screen-height";
inline constexpr std::string_view kDiskUsage = "DiskUsage";
inline constexpr std::string_view kArtworkSubType = "ArtworkDeviceSubType";
inline constexpr std::string_view kChipName = "ChipName";
inline constexpr std::string_view kRam = "RAM";
inline constexpr std::string_view kRamHigh = "RAMHigh";
inline constexpr std::string_view kScreen = "Screen";
inline constexpr std::string_view kOuterScreen = "OuterScreen";
inline constexpr std::string_view kBattery = "Battery";
inline constexpr std::string_view kCamera = "camera";
inline constexpr std::string_view kBackCamera = "BackCameraModuleSerialNumString";
inline constexpr std::string_view kFrontCamera = "FrontCameraModuleSerialNumString";
inline constexpr std::string_view kTunnelServices = "TunnelServices";
inline constexpr std::string_view kDisplayPanelId = "DisplayPanelID";
inline constexpr std::string_view kNandInfo = "NANDInfo";
inline constexpr std::string_view kPartNotes = "PartNotes";
inline constexpr std::string_view kTotalBytes = "TotalBytes";
inline constexpr std::string_view kFreeSpace = "FreeSpace";
inline constexpr std::string_view kUsedSpace = "UsedSpace";
inline constexpr std::string_view kTotalSpace = "TotalSpace";
inline constexpr std::string_view kRegistryInfo = "rsegisterInfo";  // so spelled: the page reads it
inline constexpr std::string_view kMlbSerialNumber = "MLBSerialNumber";
inline constexpr std::string_view kRegionInfo = "RegionInfo";
inline constexpr std::string_view kDeviceName = "DeviceName";
}  // namespace sheet_key

// The lockdown value asked for separately when the value dictionary lacks it.
inline constexpr std::string_view kMissingLockdownValue = sheet_key::kMlbSerialNumber;

// MobileGestalt key -> sheet name, in request order.
struct GestaltCopy {
  std::string_view gestalt_key;
  std::string_view sheet_name;
};
inline constexpr std::array<GestaltCopy, 5> kGestaltCopies{{
    {"marketing-name", sheet_key::kMarketingName},
    {"main-screen-width", sheet_key::kMainScreenWidth},
    {"main-screen-height", sheet_key::kMainScreenHeight},
    {"DiskUsage", sheet_key::kDiskUsage},
    {"ArtworkDeviceSubType", sheet_key::kArtworkSubType},
}};

namespace registry {
// The member of a registry query's result that holds the entry's properties.
inline constexpr std::string_view kPropertiesMember = "IORegistry";
// The one-entry wrapper that battery analysis takes.
inline constexpr std::string_view kReplyEntry = "Diagnostics";

inline constexpr std::string_view kBatteryClass = "IOPMPowerSource";
inline constexpr std::string_view kAdapterDetails = "AdapterDetails";
inline constexpr std::string_view kAdapterVoltage = "Voltage";
inline constexpr std::string_view kAdapterWatts = "Watts";
inline constexpr std::string_view kBatteryData = "BatteryData";
inline constexpr std::string_view kDataDesignCapacity = "DesignCapacity";
inline constexpr std::string_view kDataNominalCapacity = "NominalChargeCapacity";
inline constexpr std::string_view kDataHealth = "MaximumCapacityPercent";
inline constexpr std::string_view kRawMaxCapacity = "AppleRawMaxCapacity";

// Camera classes: the format applied to 8 ... 19.
inline constexpr std::string_view kCameraClassPrefix = "AppleH";
inline constexpr std::string_view kCameraClassSuffix = "CamIn";
inline constexpr int kCameraClassFirst = 8;
inline constexpr int kCameraClassLast = 19;

// The display panel identifier.
inline constexpr std::array<std::string_view, 3> kPanelClasses{"AppleCLCD2", "AppleCLCD", "AppleARMBacklight"};
inline constexpr std::string_view kPanelProperty = "raw-panel-serial-number";

// The storage chip.
inline constexpr std::array<std::string_view, 3> kStorageClasses{"AppleANS3NVMeController", "AppleANS2NVMeController",
                                                                 "AppleANS2Controller"};
inline constexpr std::string_view kStorageMember = "Device Characteristics";
struct TextCopy {
  std::string_view property;
  std::string_view member;
};
inline constexpr std::array<TextCopy, 3> kStorageCopies{{
    {"Vendor Name", "vendor"},
    {"Chipset NAND Description", "marketingName"},
    {"Model Number", "model"},
}};

// The root entry ("*"): the fourth pair is kept only when non-empty.
inline constexpr std::string_view kRootEntryName = "*";
inline constexpr std::array<TextCopy, 4> kRootCopies{{
    {"regulatory-model-number", "regulatory-model-number"},
    {"model-number", "model-number"},
    {"serial-number", "serial-number"},
    {"region-info", "region-info"},
}};
// Fill-in: sheet RegionInfo from the root entry when lockdown gave none.
inline constexpr std::string_view kFillInMember = "region-info";
inline constexpr std::string_view kFillInSheetName = sheet_key::kRegionInfo;
// Registry texts lose their control characters (NUL padding above all).
inline constexpr std::string_view kCleanPattern = "[\\x00-\\x1f\\x7f]";
}  // namespace registry

}  // namespace tobrin::services::devices
