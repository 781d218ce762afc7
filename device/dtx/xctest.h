// Coders of the XCTest session objects (records.h): five object encoders of
// the archive registry, the capabilities decoder, and the parser that turns
// test names into identifiers. Reached through archive() and unarchive().
#pragma once

#include <string>
#include <vector>

#include "device/dtx/archive_decoder.h"
#include "device/dtx/archive_encoder.h"

namespace tobrin::device::dtx {

Result<PlistUID> encode_xctest_configuration(const Dynamic& value, ObjectTable& table);
Result<PlistUID> encode_xct_capabilities(const Dynamic& value, ObjectTable& table);
Result<PlistUID> encode_xct_test_identifier(const Dynamic& value, ObjectTable& table);
Result<PlistUID> encode_xct_test_identifier_set(const Dynamic& value, ObjectTable& table);
Result<PlistUID> encode_test_identifier_selection(const Dynamic& value, ObjectTable& table);

// Never fails: a missing or unusable member gives an empty dictionary.
Dynamic decode_xct_capabilities(const plist::Dictionary& object, ArchiveReader& reader);

enum class TestListMode { kRun, kSkip };

// One to three identifiers per name, in name order: "Suite" gives options 3
// and 1; "Suite/test" 2 and 1 (skip: 6 first); "Suite/test()" the name as is
// with 0, then the short form without "()" with 2 (skip: 6 first); any other
// name ending in ")" only itself with 0. Leading and trailing "/" are cut.
std::vector<XCTTestIdentifier> parse_test_identifiers(const std::vector<std::string>& names, TestListMode mode);

}  // namespace tobrin::device::dtx
