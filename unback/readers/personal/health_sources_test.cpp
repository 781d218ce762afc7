#include "unback/readers/personal/health_sources.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "unback/common/backup_db.h"
#include "unback/readers/personal/testing/health_test_env.h"

namespace tobrin::unback::personal {
namespace {

HealthSourcedSample sample(double start, double end, int rank, double value = 1) {
  HealthSourcedSample s;
  s.Start = start;
  s.End = end;
  s.Value = value;
  s.Rank = rank;
  return s;
}

std::vector<double> starts(const std::vector<HealthSourcedSample>& v) {
  std::vector<double> out;
  for (const auto& s : v) out.push_back(s.Start);
  return out;
}

// The rule as stated: every slot's best rank, then each sample against its slots.
std::vector<HealthSourcedSample> slot_by_slot(const std::vector<HealthSourcedSample>& in) {
  std::map<std::int64_t, int> best;
  for (const auto& s : in) {
    const SlotRange r = health_slot_range(s.Start, s.End);
    for (std::int64_t k = r.first; k <= r.last; ++k) {
      auto [it, fresh] = best.try_emplace(k, s.Rank);
      if (!fresh) it->second = std::min(it->second, s.Rank);
    }
  }
  std::vector<HealthSourcedSample> out;
  for (const auto& s : in) {
    const SlotRange r = health_slot_range(s.Start, s.End);
    bool keep = true;
    for (std::int64_t k = r.first; k <= r.last && keep; ++k) keep = s.Rank <= best[k];
    if (keep) out.push_back(s);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Start < b.Start; });
  return out;
}

TEST(HealthDedupe, SlotRangesFollowTheBoundaryRules) {
  struct Case {
    double start, end;
    std::int64_t first, last;
  };
  const Case cases[] = {
      {600.0, 900.0, 2, 2}, {600.0, 900.5, 2, 3}, {600.0, 600.0, 2, 2}, {650.0, 100.0, 2, 2},
      {-1.0, -1.0, -1, -1}, {-300.0, -0.5, -1, -1}, {-300.5, 0.0, -2, -1}, {0.0, 0.0000005, 0, 0},
  };
  for (const Case& c : cases) {
    const SlotRange r = health_slot_range(c.start, c.end);
    EXPECT_EQ(r.first, c.first) << c.start << " " << c.end;
    EXPECT_EQ(r.last, c.last) << c.start << " " << c.end;
  }
}

TEST(HealthDedupe, TheBetterSourceWinsEveryMeetingSlot) {
  const double t0 = 300.0 * 1000;
  // A (rank 1) spans 10:00:00 to 10:04:59, B (rank 0) lies inside it.
  auto kept = dedupe_health_samples({sample(t0, t0 + 299, 1, 100), sample(t0 + 60, t0 + 180, 0, 40)});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Value, 40);
  const HealthTotals t = total_health_samples({sample(t0, t0 + 299, 1, 100), sample(t0 + 60, t0 + 180, 0, 40)});
  EXPECT_EQ(t.count, 1);
  EXPECT_EQ(t.value_sum, 40);
  EXPECT_EQ(t.duration_sum, 120);

  // Equal ranks, and unranked samples, all stay.
  EXPECT_EQ(dedupe_health_samples({sample(t0, t0 + 10, 2), sample(t0 + 5, t0 + 20, 2)}).size(), 2u);
  EXPECT_EQ(dedupe_health_samples({sample(t0, t0 + 10, kUnrankedSourceRank), sample(t0, t0 + 9, kUnrankedSourceRank)}).size(),
            2u);
  // Touching one of four slots drops the whole worse sample.
  EXPECT_EQ(starts(dedupe_health_samples({sample(t0, t0 + 1200, 1), sample(t0 + 950, t0 + 960, 0)})),
            std::vector<double>{t0 + 950});
  // An end exactly on a boundary stays out of the next slot.
  EXPECT_EQ(starts(dedupe_health_samples({sample(600, 900, 1), sample(600, 900.5, 1), sample(900, 1000, 0)})),
            (std::vector<double>{600, 900}));
}

TEST(HealthDedupe, KeptSamplesComeSortedByStartStably) {
  auto kept = dedupe_health_samples(
      {sample(5000, 5010, 0, 1), sample(100, 110, 0, 2), sample(5000, 5001, 0, 3), sample(-1.0, -1.0, 0, 4)});
  std::vector<double> values;
  for (const auto& s : kept) values.push_back(s.Value);
  EXPECT_EQ(values, (std::vector<double>{4, 2, 1, 3}));
  const HealthTotals none = total_health_samples({});
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.value_sum, 0);
  EXPECT_EQ(total_health_samples({sample(900, 100, 0)}).duration_sum, 0);
}

TEST(HealthDedupe, LongSamplesCostNothingAndAreJudgedByTheirWholeRange) {
  auto kept = dedupe_health_samples({sample(0, 3.0e10, 1), sample(1.5e10, 1.5e10 + 5, 0), sample(-1e300, 1e300, 2),
                                     sample(4.0e10, 1e308, 0)});
  EXPECT_EQ(starts(kept), (std::vector<double>{1.5e10, 4.0e10}));
}

TEST(HealthDedupe, AgreesWithTheSlotBySlotRuleOnRandomSamples) {
  std::mt19937 rng(25);
  std::uniform_real_distribution<double> start(-3000, 30000);
  std::uniform_real_distribution<double> length(-200, 2400);
  // Few ranks, as on a phone, and many, where the better ranks are looked up in a tree.
  for (const int ranks : {4, 13, 60}) {
    std::uniform_int_distribution<int> rank(0, ranks);
    for (int round = 0; round < 300; ++round) {
      std::vector<HealthSourcedSample> in;
      const int n = 1 + round % 40;
      for (int i = 0; i < n; ++i) {
        double s = start(rng);
        if (i % 7 == 0) s = std::round(s / 300) * 300;  // on a boundary
        double e = s + length(rng);
        if (i % 5 == 0) e = std::round(e / 300) * 300;
        const int r = rank(rng);
        in.push_back(sample(s, e, r == ranks ? kUnrankedSourceRank : r, i));
      }
      // Rows that come in time order, as from the daily query, half of the time.
      if (round % 2 == 0)
        std::stable_sort(in.begin(), in.end(), [](const auto& a, const auto& b) { return a.Start < b.Start; });
      const auto want = slot_by_slot(in);
      const auto got = dedupe_health_samples(in);
      ASSERT_EQ(got.size(), want.size()) << round;
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].Value, want[i].Value) << round;
    }
  }
}

class HealthLookupTest : public HealthTest {};

TEST_F(HealthLookupTest, RanksFollowTheSourceOrderAndProvenancesTheirLastRow) {
  sources(
      "INSERT INTO source_order VALUES(7, 20, 0), (7, 10, 1), (7, 20, 2), (7, 30, 3), (5, 30, 0);"
      "INSERT INTO source_order VALUES(7, 'x', 4);");
  samples("INSERT INTO data_provenances(ROWID, source_id) VALUES(1, 10), (2, 20), (3, 30), (4, 99);");
  const HealthSourceLookup lookup = MUST(read_health_lookup(tree()));
  EXPECT_EQ(lookup.TypeSourceRank.at(7), (std::map<std::int64_t, int>{{20, 0}, {10, 1}, {30, 2}}));
  EXPECT_EQ(health_source_rank(lookup, 7, 2), 0);
  EXPECT_EQ(health_source_rank(lookup, 7, 1), 1);
  EXPECT_EQ(health_source_rank(lookup, 7, 3), 2);
  EXPECT_EQ(health_source_rank(lookup, 5, 3), 0);
  EXPECT_EQ(health_source_rank(lookup, 7, 4), kUnrankedSourceRank);   // source not listed for the type
  EXPECT_EQ(health_source_rank(lookup, 7, 77), kUnrankedSourceRank);  // unknown provenance
  EXPECT_EQ(health_source_rank(lookup, 8, 1), kUnrankedSourceRank);   // type without sources
}

TEST_F(HealthLookupTest, MissingDatabasesOrTablesGiveAnEmptyLookupAndADamagedOneFails) {
  EXPECT_TRUE(MUST(read_health_lookup(tree())).TypeSourceRank.empty());
  make_db(in_tree(kSourceDb), "CREATE TABLE other(x);");
  make_db(in_tree(kSampleDb), "CREATE TABLE other(x);");
  const HealthSourceLookup lookup = MUST(read_health_lookup(tree()));
  EXPECT_TRUE(lookup.TypeSourceRank.empty());
  EXPECT_TRUE(lookup.ProvenanceSource.empty());
  std::filesystem::remove(in_tree(kSourceDb));
  std::ofstream(in_tree(kSourceDb)) << std::string(4096, 'x');
  const auto damaged = read_health_lookup(tree());
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().text().find(common::kUnreadableData), std::string::npos) << damaged.error().text();
}

}  // namespace
}  // namespace tobrin::unback::personal
