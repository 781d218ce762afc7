// The fixed file names and keys of the app list, the name list and the
// home-screen layout in an extracted backup tree.
#pragma once

#include <string_view>

namespace tobrin::unback::apps::words {

// Relative to the tree, "/" separators. The app list is the one the dialog
// of an extracted backup probes (common/tree_paths.h).
inline constexpr std::string_view kNameListPlist = "var/mobile/Library/MobileInstallation/LastLaunchServicesMap.plist";

// An app's display name: the first key that gives a text, then the
// containers, depth first.
inline constexpr std::string_view kAppNameKeys[] = {
    "CFBundleDisplayName", "CFBundleName", "itemName", "displayName", "DisplayName",
    "bundleDisplayName",   "playlistName", "name",     "Name",        "CFBundleExecutable",
};
inline constexpr std::string_view kAppContainerKeys[] = {"iTunesMetadata", "Metadata", "Info", "InfoPlist"};
inline constexpr std::string_view kAppVersionKey = "CFBundleShortVersionString";
inline constexpr std::string_view kAppTypeKey = "ApplicationType";
// The app list of older systems files the apps under these root keys, each
// a dictionary keyed by bundle id; the key is the app's type.
inline constexpr std::string_view kAppGroupKeys[] = {"User", "System"};

// Record folder files that name the device (the tree is "<record>_unback").
inline constexpr std::string_view kDeviceInfoFiles[] = {"Info.plist", "Manifest.plist"};
inline constexpr std::string_view kProductTypeKeys[] = {"Product Type", "ProductType"};
inline constexpr std::string_view kDeviceFactsKey = "Lockdown";
inline constexpr std::string_view kDeviceClassKey = "DeviceClass";
inline constexpr std::string_view kNestedProductTypeKey = "ProductType";

// Icon-state entries: each set is read by its first present key.
inline constexpr std::string_view kBundleIdKeys[] = {
    "bundleIdentifier",  "bundleId",    "bundleID",         "BundleID",         "BundleIdentifier",
    "displayIdentifier", "applicationIdentifier", "appBundleIdentifier", "CFBundleIdentifier",
};
inline constexpr std::string_view kEntryNameKeys[] = {"displayName", "DisplayName", "name", "Name",
                                                      "label",       "Label",       "title", "Title"};
inline constexpr std::string_view kTypeKeys[] = {"type", "Type", "iconType", "IconType"};
inline constexpr std::string_view kKindKeys[] = {"listType", "kind"};
inline constexpr std::string_view kGridSizeKeys[] = {"gridSize", "GridSize"};
inline constexpr std::string_view kWidgetIdKeys[] = {"widgetIdentifier", "WidgetIdentifier"};
inline constexpr std::string_view kContainerKeys[] = {"containerBundleIdentifier", "ContainerBundleIdentifier"};
inline constexpr std::string_view kChildListKeys[] = {"iconLists", "IconLists", "icons", "Icons", "items", "Items"};
inline constexpr std::string_view kStackKeys[] = {"elements", "Elements"};
inline constexpr std::string_view kWidgetIdentifierKeys[] = {"uniqueIdentifier", "UniqueIdentifier", "identifier"};
inline constexpr std::string_view kWidgetBundleKeys[] = {"widgetBundleIdentifier", "extensionBundleIdentifier",
                                                         "ExtensionBundleIdentifier"};
inline constexpr std::string_view kFolderNameKeys[] = {"folderName", "FolderName", "defaultDisplayName"};
inline constexpr std::string_view kAppIdentifierKeys[] = {"leafIdentifier", "leafID", "id"};
inline constexpr std::string_view kDockKeys[] = {"buttonBar", "ButtonBar", "dock", "Dock"};
inline constexpr std::string_view kPageListKeys[] = {"iconLists", "IconLists", "pages", "Pages"};
// Web clips: a folder "<identifier>.webclip" each, below this one, whose
// Info.plist names the clip (Title, else its URL).
inline constexpr std::string_view kWebClipsFolder = "var/mobile/Library/WebClips";
inline constexpr std::string_view kWebClipSuffix = ".webclip";
inline constexpr std::string_view kWebClipInfo = "Info.plist";
inline constexpr std::string_view kWebClipNameKeys[] = {"Title", "URL"};
// A root that is a list is read as the page list.
inline constexpr std::string_view kRootListKey = "iconLists";
// Lower-cased grid sizes of the four-by-four widgets besides "large".
inline constexpr std::string_view kExtraLargeSizes[] = {"extralarge", "xlarge"};

}  // namespace tobrin::unback::apps::words
