// Fixed words of keyed archives (those of the format itself from
// plist/keyed_archive.h), the DTX message protocol of the developer-tools
// (instruments) service and the XCTest objects it carries.
// Shared by the client and the device simulator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/reference_date.h"
#include "plist/keyed_archive.h"

namespace tobrin::device::dtx::words {

// --- Keyed archives -------------------------------------------------------

using plist::archive_words::kArchiverKey;
using plist::archive_words::kArchiverName;
using plist::archive_words::kArchiveVersion;
using plist::archive_words::kClassesKey;
using plist::archive_words::kClassKey;
using plist::archive_words::kClassNameKey;
using plist::archive_words::kNullEntry;
using plist::archive_words::kObjectsKey;
using plist::archive_words::kRootKey;
using plist::archive_words::kTopKey;
using plist::archive_words::kVersionKey;

// The class list of an archived object runs from its own class up to this root.
inline constexpr std::string_view kBaseClass = "NSObject";
// Mutable and immutable containers are archived under different names, so code that matches by
// class name has to know both of each pair.
inline constexpr std::string_view kArrayClass = "NSArray";
inline constexpr std::string_view kMutableArrayClass = "NSMutableArray";
inline constexpr std::string_view kSetClass = "NSSet";
inline constexpr std::string_view kMutableSetClass = "NSMutableSet";
inline constexpr std::string_view kDictionaryClass = "NSDictionary";
inline constexpr std::string_view kMutableDictionaryClass = "NSMutableDictionary";
// The resolver reads "NS.data" of this class as it is; the registry's data
// class gives an empty byte string when the member is missing.
inline constexpr std::string_view kResolverDataClass = "NSMutableData";
inline constexpr std::string_view kRegistryDataClass = "NSData";
// Immutable strings stand in the object table as plain property-list strings; a mutable one is an
// object of this class with its text under kStringKey.
inline constexpr std::string_view kStringClass = "NSMutableString";
// An object in its own right, for instance a list element; kNullEntry stands for no object at all.
inline constexpr std::string_view kNullClass = "NSNull";
inline constexpr std::string_view kUuidClass = "NSUUID";
inline constexpr std::string_view kUrlClass = "NSURL";
inline constexpr std::string_view kErrorClass = "NSError";
inline constexpr std::string_view kDateClass = "NSDate";
inline constexpr std::string_view kValueClass = "NSValue";

inline constexpr std::string_view kElementsKey = "NS.objects";  // arrays, sets, dictionary values
// Key i belongs to element i of kElementsKey, so in a dictionary the two lists must have the same
// length and order.
inline constexpr std::string_view kKeysKey = "NS.keys";
inline constexpr std::string_view kDataKey = "NS.data";
inline constexpr std::string_view kStringKey = "NS.string";
// The 16 raw bytes of the UUID, not its text form.
inline constexpr std::string_view kUuidBytesKey = "NS.uuidbytes";
// A URL is kept in two parts. The base is null for an absolute URL, whose whole text is then under
// kUrlRelativeKey.
inline constexpr std::string_view kUrlBaseKey = "NS.base";
inline constexpr std::string_view kUrlRelativeKey = "NS.relative";
inline constexpr std::string_view kFileUrlPrefix = "file://";
// Seconds since the start of 2001 UTC, with a fraction. 700000000.5 is 978307200 + 700000000.5 =
// 1678307200.5 in Unix seconds, or 1678307200500 in milliseconds.
inline constexpr std::string_view kTimeKey = "NS.time";
inline constexpr std::string_view kRectKey = "NS.rectval";
inline constexpr std::string_view kSpecialKey = "NS.special";
// The members of NSError are spelled without the dot that NS.data or NS.time have.
inline constexpr std::string_view kErrorCodeKey = "NSCode";
inline constexpr std::string_view kErrorDomainKey = "NSDomain";
inline constexpr std::string_view kErrorUserInfoKey = "NSUserInfo";

// User-info keys of an error's text.
inline constexpr std::string_view kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr std::string_view kLocalizedFailureReasonKey = "NSLocalizedFailureReason";
inline constexpr std::string_view kLocalizedRecoverySuggestionKey = "NSLocalizedRecoverySuggestion";
// The value is an NSError again and may carry one of its own, so code that follows it must expect
// nesting.
inline constexpr std::string_view kUnderlyingErrorKey = "NSUnderlyingError";

// The reference date in Unix milliseconds.
inline constexpr std::int64_t kReferenceDateUnixMillis = kReferenceDateUnix * 1000;

// The six tap-message classes share one member key.
inline constexpr std::array<std::string_view, 6> kTapMessageClasses = {
    "DTTapMessage",        "DTTapHeartbeatMessage", "DTTapStatusMessage",
    "DTSysmonTapMessage",  "DTKTraceTapMessage",    "DTActivityTraceTapMessage"};
// Whichever of the six class names matched, the content is looked up under this one key.
inline constexpr std::string_view kTapMessageKey = "DTTapMessagePlist";

inline constexpr std::string_view kClusterInfoClass = "DTCPUClusterInfo";
// The leading underscore is part of the archived name.
inline constexpr std::string_view kClusterIdKey = "_clusterID";
inline constexpr std::string_view kClusterFlagsKey = "_clusterFlags";

// --- XCTest objects ---------------------------------------------------------

inline constexpr std::string_view kTestConfigurationClass = "XCTestConfiguration";
inline constexpr std::string_view kCapabilitiesClass = "XCTCapabilities";
inline constexpr std::string_view kCapabilitiesDictionaryKey = "capabilities-dictionary";
inline constexpr std::string_view kTestIdentifierClass = "XCTTestIdentifier";
inline constexpr std::string_view kTestIdentifierSetClass = "XCTTestIdentifierSet";
inline constexpr std::string_view kTestSelectionClass = "XCTTestIdentifierSelection";
inline constexpr std::string_view kIdentifierSetKey = "identifiers";

inline constexpr std::string_view kSessionIdentifierKey = "sessionIdentifier";
inline constexpr std::string_view kTestBundleUrlKey = "testBundleURL";
inline constexpr std::string_view kInitializeForUiTestingKey = "initializeForUITesting";
inline constexpr std::string_view kAutomationFrameworkPathKey = "automationFrameworkPath";
// A path on the device, below the mount point of the developer disk image, not on the host.
inline constexpr std::string_view kAutomationFrameworkPath =
    "/Developer/Library/PrivateFrameworks/XCTAutomationSupport.framework";
inline constexpr std::string_view kProductModuleNameKey = "productModuleName";
inline constexpr std::string_view kTargetApplicationBundleIdKey = "targetApplicationBundleID";
inline constexpr std::string_view kTargetApplicationPathKey = "targetApplicationPath";
inline constexpr std::string_view kIdeCapabilitiesKey = "IDECapabilities";
inline constexpr std::string_view kAggregateStatisticsKey = "aggregateStatisticsBeforeCrash";
// Here the text itself ends in "Key", unlike the member names around it.
inline constexpr std::string_view kSuiteRecordsKey = "XCSuiteRecordsKey";
inline constexpr std::string_view kFormatVersionKey = "formatVersion";
inline constexpr std::uint64_t kFormatVersion = 2;
// testsToRun and testIdentifiersToRun are separate members, as are the two skip keys; a list
// stored under one is not found under the other.
inline constexpr std::string_view kTestsToRunKey = "testsToRun";
inline constexpr std::string_view kTestIdentifiersToRunKey = "testIdentifiersToRun";
inline constexpr std::string_view kTestsToSkipKey = "testsToSkip";
inline constexpr std::string_view kTestIdentifiersToSkipKey = "testIdentifiersToSkip";
inline constexpr std::string_view kTestSelectionKey = "testIdentifierSelection";

// The configuration names are grouped by value, so moving a name to another array changes the
// value it stands for. The count is part of the type: too many names do not compile, but a count
// left too high adds an empty name at the end.
inline constexpr std::array<std::string_view, 3> kConfigurationTrueKeys = {
    "reportResultsToIDE", "testsMustRunOnMainThread", "reportActivities"};
inline constexpr std::array<std::string_view, 6> kConfigurationFalseKeys = {
    "testsDrivenByIDE",   "disablePerformanceMetrics",    "treatMissingBaselinesAsFailures",
    "testTimeoutsEnabled", "gatherLocalizableStringsData", "emitOSLogs"};
// Number keys 2, 3 and 4 and their values.
inline constexpr std::array<std::string_view, 3> kConfigurationNumberKeys = {
    "testExecutionOrdering", "systemAttachmentLifetime", "userAttachmentLifetime"};
// Parallel to kConfigurationNumberKeys: systemAttachmentLifetime is 2, the other two are 0. A key
// added or moved there needs the same change here.
inline constexpr std::array<std::uint64_t, 3> kConfigurationNumberValues = {0, 2, 0};
inline constexpr std::array<std::string_view, 7> kConfigurationNullKeys = {
    "baselineFileRelativePath",          "baselineFileURL",
    "defaultTestExecutionTimeAllowance", "maximumTestExecutionTimeAllowance",
    "randomExecutionOrderingSeed",       "testApplicationDependencies",
    "testApplicationUserOverrides"};

// Spaces and capitals are part of the names, as in "XCTIssue capability"; they are not identifiers
// to tidy up.
inline constexpr std::array<std::string_view, 10> kTestCapabilityNames = {
    "expected failure test capability",
    "test case run configurations",
    "test timeout capability",
    "test iterations",
    "request diagnostics for specific devices",
    "delayed attachment transfer",
    "skipped test capability",
    "daemon container sandbox extension",
    "ubiquitous test identifiers",
    "XCTIssue capability"};

// Test identifier members.
inline constexpr std::string_view kIdentifierOptionsKey = "o";
inline constexpr std::string_view kIdentifierNullKey = "a";
inline constexpr std::string_view kIdentifierComponentsKey = "c";
inline constexpr std::string_view kIdentifierFlag1Key = "oc";
inline constexpr std::string_view kIdentifierFlag2Key = "ocm";
inline constexpr std::string_view kIdentifierFlag4Key = "os";

// Selection members.
inline constexpr std::array<std::string_view, 2> kSelectionNullKeys = {"tagsToRun", "tagsToSkip"};
// Without the "test" prefix that the configuration's own testIdentifiersToRun has.
inline constexpr std::string_view kSelectionRunKey = "identifiersToRun";
inline constexpr std::string_view kSelectionSkipKey = "identifiersToSkip";

// --- DTX messages -----------------------------------------------------------

inline constexpr std::uint32_t kMessageMagic = 0x1F3D5B79;
// Counts the magic too. The message length is the 32-bit field at offset 12, and in a message that
// is not split the payload header starts right behind, at offset 32.
inline constexpr std::uint32_t kMessageHeaderLength = 32;
// Its total payload length starts at byte 8, which is offset 32 + 8 = 40 of the message.
inline constexpr std::size_t kPayloadHeaderLength = 16;
inline constexpr std::size_t kAuxiliaryHeaderLength = 16;
// On the wire the low byte comes first: f0 01 00 00.
inline constexpr std::uint32_t kAuxiliaryMarker = 0x1F0;

// Message types.
inline constexpr std::uint32_t kTypeAck = 0;
inline constexpr std::uint32_t kTypeData = 1;
inline constexpr std::uint32_t kTypeMethodInvocation = 2;
inline constexpr std::uint32_t kTypeResponse = 3;
inline constexpr std::uint32_t kTypeError = 4;
// Stands apart from the run 0 to 4: the payload is a chain of "bv4" blocks, to be unpacked before
// anything in it can be read.
inline constexpr std::uint32_t kTypeCompressed = 0x707;

// Auxiliary type words.
inline constexpr std::uint32_t kAuxText = 1;
// A 32-bit length follows the type word, then that many bytes, as with text. The length comes from
// the peer and can be close to 2^32.
inline constexpr std::uint32_t kAuxBytes = 2;
inline constexpr std::uint32_t kAuxUint32 = 3;
// The 8-byte value follows directly, without a length.
inline constexpr std::uint32_t kAuxUint64 = 6;
// Stands where an entry's key would be, before the type word. The text "hi" is thus 0a000000
// 01000000 02000000 6869, 14 bytes in all.
inline constexpr std::uint32_t kAuxEmptyKey = 10;

// Compressed payload block tags.
inline constexpr std::string_view kBlockTagPrefix = "bv4";
// Followed by the decompressed length, the compressed length, both 32-bit little-endian, and the
// LZ4 data.
inline constexpr std::string_view kBlockLz4 = "bv41";
// Has a single length, since the bytes are stored as they are.
inline constexpr std::string_view kBlockStored = "bv4-";
// Closes the chain and has no length behind it.
inline constexpr std::string_view kBlockEnd = "bv4$";

// Connection-level selectors and capabilities.
inline constexpr std::string_view kCapabilitiesSelector = "_notifyOfPublishedCapabilities:";
inline constexpr std::string_view kBlockCompressionCapability = "com.apple.private.DTXBlockCompression";
// Belongs to kBlockCompressionCapability, as kConnectionVersion belongs to kConnectionCapability.
inline constexpr std::uint64_t kBlockCompressionVersion = 2;
inline constexpr std::string_view kConnectionCapability = "com.apple.private.DTXConnection";
inline constexpr std::uint64_t kConnectionVersion = 1;
// In a selector each colon stands for one argument, so this one takes two, the code and then the
// identifier; the other two selectors take one each.
inline constexpr std::string_view kRequestChannelSelector = "_requestChannelWithCode:identifier:";
inline constexpr std::string_view kChannelCanceledSelector = "_channelCanceled:";

inline constexpr std::int64_t kGlobalChannelCode = 0;
inline constexpr std::uint32_t kGlobalFirstIdentifier = 5;
// Signed on purpose of comparison: the same 32 bits read as unsigned give 4294967295, which does
// not equal this constant.
inline constexpr std::int64_t kDefaultChannelCode = -1;

}  // namespace tobrin::device::dtx::words
