#include "services/monitor/process_identity.h"

#include <algorithm>
#include <cmath>

#include "base/json_text.h"

namespace tobrin::services::monitor {

namespace {

std::optional<std::uint64_t> row_pid(const nlohmann::json& row) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find("pid");
  return it == row.end() ? std::nullopt : point_pid(*it);
}

// The identity keys in byte order, each with its quoted form and colon.
struct IdentityKey {
  std::size_t index;
  std::string_view key;
  std::string quoted;
};
const std::array<IdentityKey, kIdentityKeys.size()>& identity_keys_in_order() {
  static const auto keys = [] {
    std::array<IdentityKey, kIdentityKeys.size()> out;
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = {i, kIdentityKeys[i], {}};
      append_json_string(out[i].quoted, kIdentityKeys[i]);
      out[i].quoted.push_back(':');
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return out;
  }();
  return keys;
}

const std::string* text_at(const nlohmann::json& row, std::string_view key) {
  if (!row.is_object()) return nullptr;
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::optional<std::uint64_t> point_pid(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // NaN and values an unsigned 64-bit integer cannot hold convert to nothing.
    if (!(d >= 0) || d >= 18446744073709551616.0) return std::nullopt;
    return static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

ProcessTable table_from_records(const nlohmann::json& records) {
  ProcessTable table;
  if (!records.is_array()) return table;
  table.reserve(records.size());
  for (const auto& r : records) {
    if (!r.is_object()) continue;
    auto pid_it = r.find("Pid");
    if (pid_it == r.end()) continue;
    auto pid = point_pid(*pid_it);
    if (!pid) continue;
    auto id = std::make_shared<ProcessIdentity>();
    for (std::size_t k = 0; k < kIdentityKeys.size(); ++k) {
      if (const std::string* t = text_at(r, kIdentityKeys[k])) id->texts[k] = *t;
    }
    table[*pid] = std::move(id);
  }
  return table;
}

ProcessRow::ProcessRow(nlohmann::json decoded) : attributes(std::move(decoded)), pid(row_pid(attributes)) {}

std::vector<ProcessRow> process_rows(std::vector<nlohmann::json> decoded) {
  std::vector<ProcessRow> rows;
  rows.reserve(decoded.size());
  for (auto& d : decoded) rows.emplace_back(std::move(d));
  return rows;
}

bool has_unknown_pid(const std::vector<ProcessRow>& rows, const ProcessTable* table) {
  for (const auto& row : rows) {
    if (!row.pid) continue;
    if (table == nullptr || !table->contains(*row.pid)) return true;
  }
  return false;
}

void adopt_by_name(const std::vector<ProcessRow>& rows, ProcessTable& table) {
  struct Entry {
    std::shared_ptr<const ProcessIdentity> identity;
    bool ambiguous = false;
  };
  std::optional<std::unordered_map<std::string_view, Entry>> index;
  for (const auto& row : rows) {
    if (!row.pid || table.contains(*row.pid)) continue;
    if (!index) {
      index.emplace();
      for (const auto& [_, id] : table) {
        if (id->name().empty() || id->bundle_id().empty()) continue;
        auto [it, added] = index->try_emplace(id->name(), Entry{id});
        if (!added && it->second.identity->bundle_id() != id->bundle_id()) it->second.ambiguous = true;
      }
    }
    const std::string* name = text_at(row.attributes, "name");
    if (name == nullptr || name->empty()) continue;
    auto it = index->find(*name);
    if (it == index->end() || it->second.ambiguous) continue;
    // The index views the texts of identities it shares; the table only
    // gains entries here, so none of them goes away.
    table[*row.pid] = it->second.identity;
  }
}

void enrich_processes(std::vector<ProcessRow>& rows, const ProcessTable* table) {
  if (rows.empty() || table == nullptr || table->empty()) return;
  for (auto& row : rows) {
    if (!row.attributes.is_object()) row.attributes = nlohmann::json::object();
    if (!row.pid) continue;
    if (auto it = table->find(*row.pid); it != table->end()) row.identity = it->second;
  }
}

const std::string* identity_text(const ProcessRow& row, std::string_view key) {
  if (!row.identity) return nullptr;
  for (std::size_t k = 0; k < kIdentityKeys.size(); ++k) {
    if (kIdentityKeys[k] == key) return row.identity->texts[k].empty() ? nullptr : &row.identity->texts[k];
  }
  return nullptr;
}

Result<void> append_process_row(std::string& out, const ProcessRow& row) {
  if (!row.identity) return append_json(out, row.attributes);
  const auto& keys = identity_keys_in_order();
  const auto& texts = row.identity->texts;
  std::size_t k = 0;
  auto skip_empty = [&] {
    while (k < keys.size() && texts[keys[k].index].empty()) ++k;
  };
  bool first = true;
  auto separate = [&] {
    if (!first) out.push_back(',');
    first = false;
  };
  auto put_identity = [&] {
    separate();
    out += keys[k].quoted;
    append_json_string(out, texts[keys[k].index]);
    ++k;
    skip_empty();
  };
  out.push_back('{');
  skip_empty();
  if (row.attributes.is_object()) {
    for (const auto& [key, v] : row.attributes.get_ref<const nlohmann::json::object_t&>()) {
      while (k < keys.size() && keys[k].key < key) put_identity();
      if (k < keys.size() && keys[k].key == key) {
        put_identity();
        continue;
      }
      separate();
      append_json_string(out, key);
      out.push_back(':');
      TRY(append_json(out, v));
    }
  }
  while (k < keys.size()) put_identity();
  out.push_back('}');
  return {};
}

}  // namespace tobrin::services::monitor
