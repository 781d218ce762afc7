#include "unback/readers/messages/rich_link.h"

#include <cmath>

#include "base/strings.h"
#include "plist/keyed_archive.h"
#include "plist/plist.h"

namespace tobrin::unback::messages {
namespace {

constexpr std::string_view kValuesKey = "NS.objects";
constexpr std::string_view kMembersKey = "NS.objects";
constexpr std::string_view kIndexKey = "richLinkImageAttachmentSubstituteIndex";
constexpr std::string_view kMetadataKey = "richLinkMetadata";
constexpr std::string_view kOriginalUrlKey = "originalURL";
constexpr std::string_view kUrlTextKey = "NS.relative";
constexpr std::string_view kDetailsKey = "specialization";
constexpr std::string_view kSubtitleKey = "subtitle";

constexpr std::pair<std::string_view, std::string_view> kServices[] = {
    {"youtube.com", "YouTube"},         {"youtu.be", "YouTube"},          {"music.apple.com", "Apple Music"},
    {"apps.apple.com", "App Store"},    {"open.spotify.com", "Spotify"},  {"maps.apple.com", "Maps"},
};

ArchiveNode scalar_node(plist::Value v) {
  ArchiveNode n;
  n.kind = ArchiveNode::Kind::kScalar;
  n.scalar = std::move(v);
  return n;
}

void put(ArchiveNode& dict, std::string key, ArchiveNode value) {
  for (auto& [k, v] : dict.entries)
    if (k == key) {
      v = std::move(value);
      return;
    }
  dict.entries.emplace_back(std::move(key), std::move(value));
}

// The text of a node's entry, "" when missing or no string.
std::string text_at(const ArchiveNode* dict, std::string_view key) {
  const ArchiveNode* v = dict ? dict->find(key) : nullptr;
  return v ? v->text() : "";
}

const ArchiveNode* dictionary_at(const ArchiveNode* dict, std::string_view key) {
  const ArchiveNode* v = dict ? dict->find(key) : nullptr;
  return v && v->kind == ArchiveNode::Kind::kDictionary ? v : nullptr;
}

}  // namespace

const ArchiveNode* ArchiveNode::find(std::string_view key) const {
  if (kind != Kind::kDictionary) return nullptr;
  for (const auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

std::string ArchiveNode::text() const {
  if (kind != Kind::kScalar) return "";
  const auto* s = scalar.get_if<plist::String>();
  return s ? std::string(trim(s->value)) : "";
}

void write_json(JsonWriter& w, const RichLink& link) {
  static const JsonKey kTitle("Title"), kSubtitle("Subtitle"), kService("Service"), kURL("URL"), kIconID("IconID");
  w.begin_object();
  w.key(kTitle);
  w.string(link.Title);
  w.key(kSubtitle);
  w.string(link.Subtitle);
  w.key(kService);
  w.string(link.Service);
  w.key(kURL);
  w.string(link.URL);
  w.key(kIconID);
  w.integer(link.IconID);
  w.end_object();
}

nlohmann::ordered_json to_json(const RichLink& link) {
  JsonWriter w;
  write_json(w, link);
  return w.finish().parse();
}

ArchiveNode resolve_rich_link_archive_refs(const plist::KeyedArchive& archive, const plist::Value* value, int depth) {
  namespace words = plist::archive_words;
  if (depth > kMaxResolveDepth || value == nullptr) return {};
  if (const auto* uid = value->get_if<plist::Uid>()) {
    if (uid->value == 0) return {};
    return resolve_rich_link_archive_refs(archive, archive.entry(uid->value), depth + 1);
  }
  if (const auto* s = value->get_if<plist::String>())
    return s->value == words::kNullEntry ? ArchiveNode{} : scalar_node(*value);
  if (const auto* a = value->get_if<plist::Array>()) {
    ArchiveNode out;
    out.kind = ArchiveNode::Kind::kArray;
    for (const auto& item : a->items) out.items.push_back(resolve_rich_link_archive_refs(archive, &item, depth + 1));
    return out;
  }
  const auto* d = value->get_if<plist::Dictionary>();
  if (d == nullptr) return scalar_node(*value);
  ArchiveNode out;
  out.kind = ArchiveNode::Kind::kDictionary;
  const plist::Value* keys = d->find("NS.keys");
  if (keys && keys->is<plist::Array>()) {
    const plist::Value* values = d->find(kValuesKey);
    static const plist::Array kNone;
    const auto& vals = values && values->is<plist::Array>() ? values->as<plist::Array>() : kNone;
    const auto& key_items = keys->as<plist::Array>().items;
    for (std::size_t i = 0; i < key_items.size(); ++i) {
      ArchiveNode key = resolve_rich_link_archive_refs(archive, &key_items[i], depth + 1);
      const auto* key_text = key.kind == ArchiveNode::Kind::kScalar ? key.scalar.get_if<plist::String>() : nullptr;
      if (key_text == nullptr || key_text->value.empty() || i >= vals.items.size()) continue;
      put(out, key_text->value, resolve_rich_link_archive_refs(archive, &vals.items[i], depth + 1));
    }
    return out;
  }
  if (const plist::Value* members = d->find(kMembersKey); members && members->is<plist::Array>())
    return resolve_rich_link_archive_refs(archive, members, depth + 1);
  for (std::size_t i = 0; i < d->size(); ++i)
    if (d->entries[i].key != words::kClassKey)
      put(out, d->entries[i].key, resolve_rich_link_archive_refs(archive, &d->entries[i].value, depth + 1));
  return out;
}

std::optional<ArchiveNode> decode_rich_link_archive(ByteView payload) {
  if (payload.empty()) return std::nullopt;
  auto decoded = plist::decode_plist(payload);
  if (!decoded) return std::nullopt;
  const auto archive = plist::KeyedArchive::of(*decoded);
  if (!archive || archive->objects().items.empty()) return std::nullopt;
  return resolve_rich_link_archive_refs(*archive, archive->top_member(), 0);
}

std::string find_archive_text(const ArchiveNode& value, const std::vector<std::string_view>& keys, int depth) {
  if (depth > kMaxResolveDepth) return "";
  if (value.kind == ArchiveNode::Kind::kDictionary) {
    for (std::string_view key : keys)
      if (std::string t = text_at(&value, key); !t.empty()) return t;
    for (const auto& [k, v] : value.entries)
      if (std::string t = find_archive_text(v, keys, depth + 1); !t.empty()) return t;
  } else if (value.kind == ArchiveNode::Kind::kArray) {
    for (const auto& item : value.items)
      if (std::string t = find_archive_text(item, keys, depth + 1); !t.empty()) return t;
  }
  return "";
}

std::string rich_title_from_payload(ByteView payload) {
  const auto root = decode_rich_link_archive(payload);
  return root ? find_archive_text(*root, {"title", "ldtext", "caption"}) : "";
}

int archive_attachment_index(const ArchiveNode* dictionary) {
  const ArchiveNode* v = dictionary ? dictionary->find(kIndexKey) : nullptr;
  if (v == nullptr || v->kind != ArchiveNode::Kind::kScalar) return -1;
  if (const auto* i = v->scalar.get_if<plist::Integer>()) {
    if (!i->is_signed && i->value > static_cast<std::uint64_t>(INT32_MAX)) return -1;
    const std::int64_t n = i->as_signed();
    return n < INT32_MIN || n > INT32_MAX ? -1 : static_cast<int>(n);
  }
  if (const auto* r = v->scalar.get_if<plist::Real>()) {
    if (!std::isfinite(r->value) || std::fabs(r->value) > INT32_MAX) return -1;
    return static_cast<int>(std::trunc(r->value));
  }
  return -1;
}

std::vector<int> collect_attachment_indexes(const ArchiveNode& value, int depth) {
  std::vector<int> out;
  if (depth > kMaxIndexDepth) return out;
  const auto append = [&](const ArchiveNode& child) {
    auto more = collect_attachment_indexes(child, depth + 1);
    out.insert(out.end(), more.begin(), more.end());
  };
  if (value.kind == ArchiveNode::Kind::kDictionary) {
    if (const int own = archive_attachment_index(&value); own >= 0) out.push_back(own);
    for (const auto& [k, v] : value.entries) append(v);
  } else if (value.kind == ArchiveNode::Kind::kArray) {
    for (const auto& item : value.items) append(item);
  }
  return out;
}

std::string rich_link_service_name(std::string_view url) {
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) url = url.substr(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  url = trim(url);
  if (url.starts_with("www.")) url.remove_prefix(4);
  const std::string host = ascii_lower(url);
  for (const auto& [h, name] : kServices)
    if (h == host) return std::string(name);
  return host;
}

std::optional<RichLink> decode_rich_link(ByteView payload) {
  const auto root = decode_rich_link_archive(payload);
  if (!root || root->kind != ArchiveNode::Kind::kDictionary) return std::nullopt;
  const ArchiveNode* metadata = dictionary_at(&*root, kMetadataKey);
  if (metadata == nullptr) return std::nullopt;
  RichLink link;
  link.URL = text_at(dictionary_at(metadata, kOriginalUrlKey), kUrlTextKey);
  if (link.URL.empty()) link.URL = text_at(dictionary_at(metadata, "URL"), kUrlTextKey);
  const ArchiveNode* details = dictionary_at(metadata, kDetailsKey);
  link.Title = text_at(details, "name");
  if (link.Title.empty()) link.Title = text_at(metadata, "title");
  for (std::string_view key : {kSubtitleKey, std::string_view("artist"), std::string_view("album")})
    if (link.Subtitle.empty()) link.Subtitle = text_at(details, key);
  link.Service = rich_link_service_name(link.URL);
  for (const ArchiveNode* icon : {dictionary_at(details, "artwork"), dictionary_at(metadata, "icon"),
                                  dictionary_at(details, "icon"), dictionary_at(metadata, "image")})
    if (link.icon_index < 0) link.icon_index = archive_attachment_index(icon);
  link.card_indexes = collect_attachment_indexes(*metadata);
  if (link.Title.empty() && link.URL.empty()) return std::nullopt;
  return link;
}

}  // namespace tobrin::unback::messages
