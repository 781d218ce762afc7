// The device's own property lists inside a backup record (info, status and
// manifest lists), read back in any property-list form. Blocking file reads;
// no state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tobrin::unback::format {

// The trimmed string under `key` of the info list; when absent, empty or only
// white space, the matching device fact of the manifest list; else "". A
// missing or undecodable list counts as holding nothing.
std::string read_record_plist_string(const std::filesystem::path& record, std::string_view key);
std::string read_record_version(const std::filesystem::path& record);
std::string read_record_product_type(const std::filesystem::path& record);
// The trimmed snapshot state of the status list ("" when missing or not a
// string). Fails when the list cannot be read or decoded.
Result<std::string> read_record_status_string(const std::filesystem::path& record);
std::filesystem::path manifest_db_path(const std::filesystem::path& record);
// Whether the manifest list marks the record encrypted (only a real boolean
// true does). A record's extracted tree (path + "_unback") answers for its
// record. Fails when the manifest list cannot be read or decoded.
Result<bool> is_record_encrypted(const std::filesystem::path& record_or_tree);
// The record's path for a record or its extracted tree.
std::filesystem::path strip_unback_suffix(const std::filesystem::path& p);

}  // namespace tobrin::unback::format
