#include "services/monitor/process_identity.h"

#include <cmath>


namespace tobrin::services::monitor {

namespace {

std::optional<std::uint64_t> row_pid(const nlohmann::json& row) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find("pid");
  return it == row.end() ? std::nullopt : point_pid(*it);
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
    ProcessIdentity id;
    for (std::size_t k = 0; k < kIdentityKeys.size(); ++k) {
      if (const std::string* t = text_at(r, kIdentityKeys[k])) id.texts[k] = *t;
    }
    table[*pid] = std::move(id);
  }
  return table;
}

bool has_unknown_pid(const std::vector<nlohmann::json>& rows, const ProcessTable* table) {
  for (const auto& row : rows) {
    auto pid = row_pid(row);
    if (!pid) continue;
    if (table == nullptr || !table->contains(*pid)) return true;
  }
  return false;
}

void adopt_by_name(const std::vector<nlohmann::json>& rows, ProcessTable& table) {
  struct Entry {
    ProcessIdentity identity;
    bool ambiguous = false;
  };
  std::optional<std::unordered_map<std::string, Entry>> index;
  for (const auto& row : rows) {
    auto pid = row_pid(row);
    if (!pid || table.contains(*pid)) continue;
    if (!index) {
      index.emplace();
      for (const auto& [_, id] : table) {
        if (id.name().empty() || id.bundle_id().empty()) continue;
        auto [it, added] = index->try_emplace(id.name(), Entry{id});
        if (!added && it->second.identity.bundle_id() != id.bundle_id()) it->second.ambiguous = true;
      }
    }
    const std::string* name = text_at(row, "name");
    if (name == nullptr || name->empty()) continue;
    auto it = index->find(*name);
    if (it == index->end() || it->second.ambiguous) continue;
    table[*pid] = it->second.identity;
  }
}

std::vector<nlohmann::json> enrich_processes(std::vector<nlohmann::json> rows, const ProcessTable* table) {
  if (rows.empty() || table == nullptr || table->empty()) return rows;
  std::vector<nlohmann::json> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    nlohmann::json copy = row.is_object() ? std::move(row) : nlohmann::json::object();
    if (auto pid = row_pid(copy)) {
      if (auto it = table->find(*pid); it != table->end()) {
        for (std::size_t k = 0; k < kIdentityKeys.size(); ++k) {
          if (!it->second.texts[k].empty()) copy[std::string(kIdentityKeys[k])] = it->second.texts[k];
        }
      }
    }
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace tobrin::services::monitor
