// Records the keyed archiver writes or reads in place of the device
// platform's classes: plain values, no identity. Field names are also their
// JSON names. Which records each side accepts: archive_encoder.h and
// archive_decoder.h.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "device/dtx/dict.h"

namespace tobrin::device::dtx {

// An archived error object. Its text (text()) is what shows wherever it is
// used as an error.
struct NSError {
  std::uint64_t ErrorCode = 0;
  std::string Domain;
  Dict UserInfo;

  std::string text() const;
  friend bool operator==(const NSError&, const NSError&) = default;
};

// A point in time to the millisecond, with the host's zone at that instant.
struct NSDate {
  std::chrono::sys_time<std::chrono::nanoseconds> Timestamp{};
  std::int32_t zone_offset_seconds = 0;  // east of UTC
  std::string zone_abbreviation;         // "UTC", "CST", ...

  // Takes the host's local zone at `t`.
  static NSDate in_local_zone(std::chrono::sys_time<std::chrono::nanoseconds> t);
  // "2023-03-08 20:26:40.5 +0000 UTC"
  std::string text() const;
  friend bool operator==(const NSDate&, const NSDate&) = default;
};

struct NSUUID {
  Bytes bytes;  // 16 for a well-formed UUID, kept as stored

  // Canonical 8-4-4-4-12 lower-case text for 16 bytes, bare hex otherwise.
  std::string text() const;
  friend bool operator==(const NSUUID&, const NSUUID&) = default;
};

// A file URL given by its path, without a base URL.
struct NSURL {
  std::string Path;
  friend bool operator==(const NSURL&, const NSURL&) = default;
};

struct NSValue {
  std::uint64_t NSSpecial = 0;
  std::string NSRectval;
  friend bool operator==(const NSValue&, const NSValue&) = default;
};

struct NSNull {
  friend bool operator==(const NSNull&, const NSNull&) = default;
};

// Array object (same archive as a plain list).
struct ArchiveArray {
  List Values;
  friend bool operator==(const ArchiveArray& a, const ArchiveArray& b);
};

// The array subclass (value list chain).
struct ArchiveValueList {
  List Values;
  friend bool operator==(const ArchiveValueList& a, const ArchiveValueList& b);
};

// Set object.
struct ArchiveObjectList {
  List Objects;
  friend bool operator==(const ArchiveObjectList& a, const ArchiveObjectList& b);
};

// Dictionary object with the three-name (mutable) class chain.
struct ArchiveDictionary {
  ::tobrin::device::dtx::Dict Dict;
  friend bool operator==(const ArchiveDictionary&, const ArchiveDictionary&) = default;
};

// A list typed as text only; archived exactly like a plain list of strings.
struct StringList {
  std::vector<std::string> Values;
  friend bool operator==(const StringList&, const StringList&) = default;
};

// One message of an instruments tap.
struct TapMessage {
  Dict DTTapMessagePlist;
  friend bool operator==(const TapMessage&, const TapMessage&) = default;
};

struct ClusterInfo {
  std::uint64_t ClusterID = 0;
  std::uint64_t ClusterFlags = 0;
  friend bool operator==(const ClusterInfo&, const ClusterInfo&) = default;
};

// --- XCTest session objects (xctest.h has their coders) ---------------------

struct XCTCapabilities {
  Dict CapabilitiesDictionary;
  friend bool operator==(const XCTCapabilities&, const XCTCapabilities&) = default;
};

struct XCTTestIdentifier {
  // Option bits with names of their own in the archive.
  static constexpr std::uint64_t kOptionFlag1 = 1;
  static constexpr std::uint64_t kOptionFlag2 = 2;
  static constexpr std::uint64_t kOptionFlag4 = 4;

  std::vector<std::string> Components;
  std::uint64_t Options = 0;
  friend bool operator==(const XCTTestIdentifier&, const XCTTestIdentifier&) = default;
};

struct XCTTestIdentifierSet {
  std::vector<XCTTestIdentifier> Identifiers;
  friend bool operator==(const XCTTestIdentifierSet&, const XCTTestIdentifierSet&) = default;
};

struct TestIdentifierSelection {
  std::optional<XCTTestIdentifierSet> IdentifiersToRun;
  std::optional<XCTTestIdentifierSet> IdentifiersToSkip;
  friend bool operator==(const TestIdentifierSelection&, const TestIdentifierSelection&) = default;
};

struct XCTestConfiguration {
  std::array<std::uint8_t, 16> SessionIdentifier{};
  std::string ProductModuleName;
  std::string TestBundleURL;
  std::string TargetApplicationBundleID;
  std::string TargetApplicationPath;
  bool InitializeForUITesting = false;
  std::vector<std::string> TestsToRun;
  std::vector<std::string> TestsToSkip;
  friend bool operator==(const XCTestConfiguration&, const XCTestConfiguration&) = default;
};

}  // namespace tobrin::device::dtx
