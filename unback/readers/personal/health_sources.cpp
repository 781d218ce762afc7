#include "unback/readers/personal/health_sources.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/paths.h"
#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"
#include "unback/readers/personal/query_rows.h"

namespace tobrin::unback::personal {
namespace {

// Per type, its sources from best to worst.
constexpr std::string_view kRankQuery = "SELECT data_type, source_id FROM source_order ORDER BY data_type, priority";
constexpr std::string_view kProvenanceQuery = "SELECT ROWID, source_id FROM data_provenances ORDER BY ROWID";

std::int64_t slot_of(double t) {
  if (std::isnan(t)) return 0;
  const double s = std::floor(t / kHealthSlotSeconds);
  // Beyond any real time: pinned, never undefined.
  if (s >= 9.0e18) return INT64_MAX;
  if (s <= -9.0e18) return INT64_MIN;
  return static_cast<std::int64_t>(s);
}

// Each pair of integer columns of a query on `path`, in row order.
void read_pairs(const std::string& path, std::string_view sql,
                const std::function<void(std::int64_t, std::int64_t)>& take) {
  if (!common::is_existing_file(path)) return;
  auto db = common::open_backup_sqlite(path);
  if (!db) return;
  (void)for_each_row(*db, QuerySpec{sql, {}}, [&](const sqlite::Statement& st) {
    common::RowScan row(st);
    const std::int64_t a = row.integer();
    const std::int64_t b = row.integer();
    if (row.ok()) take(a, b);
  });
}

// Disjoint closed slot intervals, keyed by first slot.
class SlotSet {
 public:
  bool meets(SlotRange r) const {
    auto it = by_first_.upper_bound(r.last);  // first interval starting after r
    if (it == by_first_.begin()) return false;
    --it;
    return it->second >= r.first;
  }
  void add(SlotRange r) {
    auto it = by_first_.upper_bound(r.first);
    if (it != by_first_.begin() && std::prev(it)->second >= r.first - (r.first > INT64_MIN ? 1 : 0)) --it;
    std::int64_t first = r.first, last = r.last;
    while (it != by_first_.end() && it->first <= (last < INT64_MAX ? last + 1 : last)) {
      first = std::min(first, it->first);
      last = std::max(last, it->second);
      it = by_first_.erase(it);
    }
    by_first_.emplace(first, last);
  }

 private:
  std::map<std::int64_t, std::int64_t> by_first_;
};

}  // namespace

HealthSourceLookup read_health_lookup(const std::string& folder) {
  HealthSourceLookup lookup;
  read_pairs(join_path(folder, kHealthSourceDbName), kRankQuery, [&](std::int64_t type, std::int64_t source) {
    auto& sources = lookup.TypeSourceRank[type];
    sources.try_emplace(source, static_cast<int>(sources.size()));
  });
  read_pairs(join_path(folder, kHealthSampleDbName), kProvenanceQuery,
             [&](std::int64_t provenance, std::int64_t source) { lookup.ProvenanceSource[provenance] = source; });
  return lookup;
}

int health_source_rank(const HealthSourceLookup& lookup, std::int64_t type, std::int64_t provenance) {
  const auto p = lookup.ProvenanceSource.find(provenance);
  if (p == lookup.ProvenanceSource.end()) return kUnrankedSourceRank;
  const auto t = lookup.TypeSourceRank.find(type);
  if (t == lookup.TypeSourceRank.end()) return kUnrankedSourceRank;
  const auto s = t->second.find(p->second);
  return s == t->second.end() ? kUnrankedSourceRank : s->second;
}

HealthSourcedSample scan_sourced_sample(common::RowScan& row, std::int64_t type, const HealthSourceLookup& lookup) {
  HealthSourcedSample s;
  s.Start = row.real();
  s.End = row.real();
  s.Value = row.real();
  s.Provenance = row.integer();
  s.Rank = health_source_rank(lookup, type, s.Provenance);
  return s;
}

SlotRange health_slot_range(double start, double end) {
  const double lo = start;
  const double hi = std::max(start, end);
  const std::int64_t first = slot_of(lo);
  if (hi == lo) return {first, first};
  return {first, std::max(first, slot_of(hi - 0.000001))};
}

std::vector<HealthSourcedSample> dedupe_health_samples(const std::vector<HealthSourcedSample>& samples) {
  // Ranks from best to worst; a sample survives when no strictly better
  // sample's range meets its own.
  std::vector<std::size_t> by_rank(samples.size());
  std::iota(by_rank.begin(), by_rank.end(), 0);
  std::stable_sort(by_rank.begin(), by_rank.end(),
                   [&](std::size_t a, std::size_t b) { return samples[a].Rank < samples[b].Rank; });
  std::vector<bool> keep(samples.size(), false);
  SlotSet better;
  for (std::size_t i = 0; i < by_rank.size();) {
    std::size_t j = i;
    while (j < by_rank.size() && samples[by_rank[j]].Rank == samples[by_rank[i]].Rank) ++j;
    for (std::size_t k = i; k < j; ++k) {
      const auto& s = samples[by_rank[k]];
      keep[by_rank[k]] = !better.meets(health_slot_range(s.Start, s.End));
    }
    for (std::size_t k = i; k < j; ++k) {
      const auto& s = samples[by_rank[k]];
      better.add(health_slot_range(s.Start, s.End));
    }
    i = j;
  }
  std::vector<HealthSourcedSample> out;
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (keep[i]) out.push_back(samples[i]);
  std::stable_sort(out.begin(), out.end(),
                   [](const HealthSourcedSample& a, const HealthSourcedSample& b) { return a.Start < b.Start; });
  return out;
}

HealthTotals total_health_samples(const std::vector<HealthSourcedSample>& samples) {
  HealthTotals t;
  for (const auto& s : dedupe_health_samples(samples)) {
    ++t.count;
    t.value_sum += s.Value;
    t.duration_sum += health_span(s.Start, s.End);
  }
  return t;
}

}  // namespace tobrin::unback::personal
