#include "plist/keyed_archive.h"

namespace tobrin::plist {

std::optional<KeyedArchive> KeyedArchive::of(const Value& archive) {
  const auto* d = archive.get_if<Dictionary>();
  return d ? of(*d) : std::nullopt;
}

std::optional<KeyedArchive> KeyedArchive::of(const Dictionary& archive) {
  const Value* objects = archive.find(archive_words::kObjectsKey);
  if (objects == nullptr || !objects->is<Array>()) return std::nullopt;
  const Value* top = archive.find(archive_words::kTopKey);
  return KeyedArchive(objects->as<Array>(), top ? top->get_if<Dictionary>() : nullptr);
}

const Value* KeyedArchive::top_member(std::string_view key) const { return top_ ? top_->find(key) : nullptr; }

}  // namespace tobrin::plist
