#include "unback/readers/personal/health_sources.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <optional>
#include <vector>

#include "base/paths.h"
#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"
#include "unback/readers/personal/query_rows.h"

namespace tobrin::unback::personal {
namespace {

// Per type, its sources from best to worst.
constexpr std::string_view kRankTable = "source_order";
constexpr std::string_view kRankQuery = "SELECT data_type, source_id FROM source_order ORDER BY data_type, priority";
constexpr std::string_view kProvenanceTable = "data_provenances";
constexpr std::string_view kProvenanceQuery = "SELECT ROWID, source_id FROM data_provenances ORDER BY ROWID";

std::int64_t slot_of(double t) {
  if (std::isnan(t)) return 0;
  const double s = std::floor(t / kHealthSlotSeconds);
  // Beyond any real time: pinned, never undefined.
  if (s >= 9.0e18) return INT64_MAX;
  if (s <= -9.0e18) return INT64_MIN;
  return static_cast<std::int64_t>(s);
}

// Each pair of integer columns of a query on a table of a health file, in
// row order; nothing when the file or the table is not there.
Result<void> read_pairs(const std::string& unback_path, std::string_view name, std::string_view table,
                        std::string_view sql, const std::function<void(std::int64_t, std::int64_t)>& take) {
  return common::read_tree_data<void>(unback_path, health_file(name), [&](sqlite::Database& db) -> Result<void> {
    if (!TRY(common::has_table(db, table))) return {};
    return for_each_row(db, QuerySpec{sql}, [&](const sqlite::Statement& st) {
      common::RowScan row(st);
      const std::int64_t a = row.integer();
      const std::int64_t b = row.integer();
      if (row.ok()) take(a, b);
    });
  });
}

// Per rank, the largest (Pick = std::greater) or smallest (std::less) value
// recorded so far; asked for the pick among all ranks better than a given one.
// Ranks are the group's distinct ranks numbered from the best (a Fenwick tree).
template <class Pick>
class BetterRanks {
 public:
  explicit BetterRanks(std::size_t ranks) : tree_(ranks + 1) {}
  void record(std::size_t rank, std::int64_t value) {
    for (std::size_t i = rank + 1; i < tree_.size(); i += i & (~i + 1)) {
      if (!tree_[i] || Pick{}(value, *tree_[i])) tree_[i] = value;
    }
  }
  std::optional<std::int64_t> better_than(std::size_t rank) const {
    std::optional<std::int64_t> out;
    for (std::size_t i = rank; i > 0; i -= i & (~i + 1)) {
      if (tree_[i] && (!out || Pick{}(*tree_[i], *out))) out = tree_[i];
    }
    return out;
  }

 private:
  std::vector<std::optional<std::int64_t>> tree_;
};

// The distinct ranks of the samples, best first.
std::vector<int> distinct_ranks(const std::vector<HealthSourcedSample>& samples) {
  std::vector<int> ranks;
  for (const auto& s : samples) {
    // A group has few sources: a short list, sorted once at the end.
    if (!ranks.empty() && ranks.back() == s.Rank) continue;
    if (std::find(ranks.begin(), ranks.end(), s.Rank) == ranks.end()) ranks.push_back(s.Rank);
    if (ranks.size() > 32) {
      ranks.clear();
      for (const auto& t : samples) ranks.push_back(t.Rank);
      break;
    }
  }
  std::sort(ranks.begin(), ranks.end());
  ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
  return ranks;
}

// Visits the positions 0..n-1 ordered by `less`, stably; without a sort when
// they are in that order already.
template <class Less, class Visit>
void visit_sorted(std::size_t n, Less less, Visit visit) {
  bool sorted = true;
  for (std::size_t i = 1; i < n && sorted; ++i) sorted = !less(i, i - 1);
  if (sorted) {
    for (std::size_t i = 0; i < n; ++i) visit(i);
    return;
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), less);
  for (std::size_t i : order) visit(i);
}

// Which samples survive. Two slot ranges meet exactly when the one that
// begins first (either one, on a tie) reaches the other's first slot: a sweep
// by first slot each way finds, for every sample, whether a better-ranked
// one meets it from before or from after.
std::vector<bool> kept_flags(const std::vector<HealthSourcedSample>& samples) {
  const std::size_t n = samples.size();
  const std::vector<int> ranks = distinct_ranks(samples);
  std::vector<SlotRange> slots(n);
  std::vector<std::size_t> level(n);
  for (std::size_t i = 0; i < n; ++i) {
    slots[i] = health_slot_range(samples[i].Start, samples[i].End);
    level[i] = static_cast<std::size_t>(std::lower_bound(ranks.begin(), ranks.end(), samples[i].Rank) - ranks.begin());
  }
  std::vector<std::size_t> by_first;
  visit_sorted(
      n, [&](std::size_t a, std::size_t b) { return slots[a].first < slots[b].first; },
      [&](std::size_t i) { by_first.push_back(i); });
  std::vector<bool> keep(n, true);
  BetterRanks<std::greater<>> latest_last(ranks.size());
  for (std::size_t i : by_first) {
    const auto last = latest_last.better_than(level[i]);
    if (last && *last >= slots[i].first) keep[i] = false;
    latest_last.record(level[i], slots[i].last);
  }
  BetterRanks<std::less<>> earliest_first(ranks.size());
  for (auto it = by_first.rbegin(); it != by_first.rend(); ++it) {
    const std::size_t i = *it;
    const auto first = earliest_first.better_than(level[i]);
    if (first && *first <= slots[i].last) keep[i] = false;
    earliest_first.record(level[i], slots[i].first);
  }
  return keep;
}

// Visits the kept samples by Start, stably.
template <class Visit>
void visit_kept(const std::vector<HealthSourcedSample>& samples, Visit visit) {
  const std::vector<bool> keep = kept_flags(samples);
  visit_sorted(
      samples.size(), [&](std::size_t a, std::size_t b) { return samples[a].Start < samples[b].Start; },
      [&](std::size_t i) {
        if (keep[i]) visit(samples[i]);
      });
}

}  // namespace

std::string health_file(std::string_view name) { return join_path(kHealthFolder, name); }

Result<HealthSourceLookup> read_health_lookup(const std::string& unback_path) {
  HealthSourceLookup lookup;
  TRY(read_pairs(unback_path, kHealthSourceDbName, kRankTable, kRankQuery, [&](std::int64_t type, std::int64_t source) {
    auto& sources = lookup.TypeSourceRank[type];
    sources.try_emplace(source, static_cast<int>(sources.size()));
  }));
  TRY(read_pairs(unback_path, kHealthSampleDbName, kProvenanceTable, kProvenanceQuery,
                 [&](std::int64_t provenance, std::int64_t source) { lookup.ProvenanceSource[provenance] = source; }));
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
  std::vector<HealthSourcedSample> out;
  visit_kept(samples, [&](const HealthSourcedSample& s) { out.push_back(s); });
  return out;
}

HealthTotals total_health_samples(const std::vector<HealthSourcedSample>& samples) {
  HealthTotals t;
  visit_kept(samples, [&](const HealthSourcedSample& s) {
    ++t.count;
    t.value_sum += s.Value;
    t.duration_sum += health_span(s.Start, s.End);
  });
  return t;
}

}  // namespace tobrin::unback::personal
