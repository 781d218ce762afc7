#include "device/plist_fields.h"

namespace tobrin::device {
namespace {

Error kind_error(std::string_view key, std::string_view want, const plist::Value& v) {
  return Error("field \"" + std::string(key) + "\": expected " + std::string(want) + ", got " +
                   std::string(v.type_name()),
               ErrorKind::kMalformed);
}

}  // namespace

Result<std::string> text_field(const plist::Dictionary& d, std::string_view key) {
  const plist::Value* v = d.find(key);
  if (v == nullptr) return std::string();
  if (auto* s = v->get_if<plist::String>()) return s->value;
  return fail(kind_error(key, "string", *v));
}

std::string string_at(const plist::Dictionary& d, std::string_view key) {
  const plist::Value* v = d.find(key);
  const auto* s = v == nullptr ? nullptr : v->get_if<plist::String>();
  return s == nullptr ? std::string() : s->value;
}

Result<std::int64_t> int_field(const plist::Dictionary& d, std::string_view key) {
  const plist::Value* v = d.find(key);
  if (v == nullptr) return std::int64_t{0};
  auto* i = v->get_if<plist::Integer>();
  if (i == nullptr) return fail(kind_error(key, "integer", *v));
  if (!i->is_signed && i->value > static_cast<std::uint64_t>(INT64_MAX))
    return fail("field \"" + std::string(key) + "\": " + std::to_string(i->value) + " out of range",
                ErrorKind::kMalformed);
  return i->as_signed();
}

Result<std::uint64_t> uint_field(const plist::Dictionary& d, std::string_view key, std::uint64_t max) {
  const plist::Value* v = d.find(key);
  if (v == nullptr) return std::uint64_t{0};
  auto* i = v->get_if<plist::Integer>();
  if (i == nullptr) return fail(kind_error(key, "integer", *v));
  if ((i->is_signed && i->as_signed() < 0) || i->value > max)
    return fail("field \"" + std::string(key) + "\": " +
                    (i->is_signed ? std::to_string(i->as_signed()) : std::to_string(i->value)) +
                    " out of range",
                ErrorKind::kMalformed);
  return i->value;
}

Result<bool> bool_field(const plist::Dictionary& d, std::string_view key) {
  const plist::Value* v = d.find(key);
  if (v == nullptr) return false;
  if (auto* b = v->get_if<plist::Boolean>()) return b->value;
  return fail(kind_error(key, "boolean", *v));
}

Result<Bytes> data_field(const plist::Dictionary& d, std::string_view key) {
  const plist::Value* v = d.find(key);
  if (v == nullptr) return Bytes();
  if (auto* b = v->get_if<plist::Data>()) return b->value;
  return fail(kind_error(key, "data", *v));
}

Result<const plist::Dictionary*> dict_field(const plist::Dictionary& d, std::string_view key) {
  const plist::Value* v = d.find(key);
  if (v == nullptr) return static_cast<const plist::Dictionary*>(nullptr);
  if (auto* m = v->get_if<plist::Dictionary>()) return m;
  return fail(kind_error(key, "dictionary", *v));
}

}  // namespace tobrin::device
