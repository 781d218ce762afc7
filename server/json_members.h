// The members of one JSON object with each value as the exact bytes it has
// in the text: what a signature over a member covers. Re-encoding a value
// (other spacing, other member order, other number forms) would change them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tobrin::server {

struct JsonMember {
  std::string key;       // decoded
  std::string_view raw;  // the value's bytes, a view into the parsed text
};

// `text` must be exactly one JSON object (white space around it allowed)
// that is valid JSON throughout, nested no deeper than 256 levels. Members in
// text order, duplicates included. Fails (kMalformed) with the offset.
Result<std::vector<JsonMember>> object_members(std::string_view text);

// The first key that occurs twice, or "" (and false) when every key is unique.
bool has_duplicate_key(const std::vector<JsonMember>& members, std::string* which = nullptr);

// The member named `key` (the last one, should there be several), or nullptr.
const JsonMember* find_member(const std::vector<JsonMember>& members, std::string_view key);

}  // namespace tobrin::server
