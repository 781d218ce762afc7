/*
 * Builds, searches and writes JSON values whose numbers remain the text they were read as. Objects
 * are normalized once, when they are built, and the lookup relies on that order because it
 * searches by halving; callers get the members only as const, so the order holds afterwards. The
 * writer and the size counter walk the tree in the same way and have to be changed together.
 */
#include "services/monitor/json_value.h"

#include <algorithm>

#include "base/json_text.h"

namespace tobrin::services::monitor {

JsonValue JsonValue::boolean(bool b) {
  JsonValue v;
  v.v_ = b;
  return v;
}

// The text is stored unchecked and later written out as it is, so the caller must pass a valid
// JSON number.
JsonValue JsonValue::number(std::string text) {
  JsonValue v;
  v.v_ = Number{std::move(text)};
  return v;
}

JsonValue JsonValue::string(std::string text) {
  JsonValue v;
  v.v_ = std::move(text);
  return v;
}

JsonValue JsonValue::array(Array items) {
  JsonValue v;
  v.v_ = std::move(items);
  return v;
}

JsonValue JsonValue::object(Object members) {
  normalize_members(members);
  JsonValue v;
  v.v_ = std::move(members);
  return v;
}

// Works for numbers and strings only; for any other kind std::get throws std::bad_variant_access.
const std::string& JsonValue::text() const {
  if (const auto* n = std::get_if<Number>(&v_)) return n->text;
  return std::get<std::string>(v_);
}

const JsonValue* JsonValue::find(std::string_view key) const {
  const auto* m = std::get_if<Object>(&v_);
  if (m == nullptr) return nullptr;
  auto it = std::lower_bound(m->begin(), m->end(), key, [](const Member& a, std::string_view k) { return a.first < k; });
  // The search stops at the first key not less than the wanted one, which may be a different key:
  // looking for b among a and c lands on c.
  return it != m->end() && it->first == key ? &it->second : nullptr;
}

void normalize_members(JsonValue::Object& members) {
  if (members.size() < 2) return;
  bool sorted_unique = true;
  // The strict comparison fails for equal neighbours as well as for misplaced ones, so members
  // that pass need neither sorting nor merging.
  for (std::size_t i = 1; i < members.size() && sorted_unique; ++i) sorted_unique = members[i - 1].first < members[i].first;
  if (sorted_unique) return;
  // The sort has to be stable: equal keys must stay in reading order for the last of each group to
  // be the latest.
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of equal keys the last one read stays.
  std::size_t out = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // b:1, a:2, b:3, a:4 is by now a:2, a:4, b:1, b:3. The first of each pair is skipped, leaving
    // a:4, b:3 and out = 2.
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.resize(out);
}

void append_json(std::string& out, const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull: out += "null"; return;
    case JsonValue::Kind::kBool: out += v.as_bool() ? "true" : "false"; return;
    case JsonValue::Kind::kNumber: out += v.text(); return;
    case JsonValue::Kind::kString: append_json_string(out, v.text()); return;
    case JsonValue::Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_json(out, e);
      }
      out.push_back(']');
      return;
    }
    case JsonValue::Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.members()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, k);
        out.push_back(':');
        append_json(out, e);
      }
      out.push_back('}');
      return;
    }
  }
}

std::uint64_t json_size(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull: return 4;
    case JsonValue::Kind::kBool: return v.as_bool() ? 4 : 5;
    case JsonValue::Kind::kNumber: return v.text().size();
    case JsonValue::Kind::kString: return json_string_size(v.text());
    case JsonValue::Kind::kArray: {
      const auto& items = v.items();
      // Two brackets plus the commas. An empty array is handled apart because size() - 1 would
      // wrap around. For [1,2] the sum is 2 + 1 + 1 + 1 = 5.
      std::uint64_t n = 2 + (items.empty() ? 0 : items.size() - 1);
      for (const auto& e : items) n += json_size(e);
      return n;
    }
    case JsonValue::Kind::kObject: {
      const auto& members = v.members();
      std::uint64_t n = 2 + (members.empty() ? 0 : members.size() - 1);
      for (const auto& [k, e] : members) n += json_string_size(k) + 1 + json_size(e);
      return n;
    }
  }
  return 0;
}

}  // namespace tobrin::services::monitor
