// The preview card a message's payload describes (a keyed archive of the
// card's metadata), or a plain title found in it. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text.h"

#include "base/bytes.h"
#include "plist/keyed_archive.h"
#include "plist/value.h"

namespace tobrin::unback::messages {

struct RichLink {
  std::string Title;
  std::string Subtitle;
  std::string Service;
  std::string URL;
  std::int64_t IconID = 0;
  // Attachment positions; the message reader maps them, they are not sent.
  int icon_index = -1;
  std::vector<int> card_indexes;
};
void write_json(JsonWriter& w, const RichLink& link);
nlohmann::ordered_json to_json(const RichLink& link);

// The archive with its references resolved: dictionaries (entries in
// archive order), arrays, scalars and the absent value.
struct ArchiveNode {
  enum class Kind { kAbsent, kDictionary, kArray, kScalar };
  Kind kind = Kind::kAbsent;
  std::vector<std::pair<std::string, ArchiveNode>> entries;
  std::vector<ArchiveNode> items;
  plist::Value scalar;

  const ArchiveNode* find(std::string_view key) const;
  // The trimmed text of a string scalar, else "".
  std::string text() const;
};

inline constexpr int kMaxResolveDepth = 24;
inline constexpr int kMaxIndexDepth = 12;

std::optional<ArchiveNode> decode_rich_link_archive(ByteView payload);
ArchiveNode resolve_rich_link_archive_refs(const plist::KeyedArchive& archive, const plist::Value* value, int depth);
std::string find_archive_text(const ArchiveNode& value, const std::vector<std::string_view>& keys, int depth = 0);
std::string rich_title_from_payload(ByteView payload);
int archive_attachment_index(const ArchiveNode* dictionary);
std::vector<int> collect_attachment_indexes(const ArchiveNode& value, int depth = 0);
std::string rich_link_service_name(std::string_view url);
std::optional<RichLink> decode_rich_link(ByteView payload);

}  // namespace tobrin::unback::messages
