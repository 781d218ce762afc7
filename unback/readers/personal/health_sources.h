// Health source ranking and de-duplication: each stretch of time counts once,
// from the best-ranked source that covers it, in slots of 300 seconds on the
// health databases' time base (seconds since 2001-01-01 UTC).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"

namespace tobrin::unback::common {
class RowScan;
}

namespace tobrin::unback::personal {

struct HealthSourceLookup {
  std::map<std::int64_t, std::map<std::int64_t, int>> TypeSourceRank;  // type -> source -> rank (0 best)
  std::map<std::int64_t, std::int64_t> ProvenanceSource;               // provenance -> source
};

// End minus start, 0 when the end lies before the start.
inline double health_span(double start, double end) { return end > start ? end - start : 0; }

struct HealthSourcedSample {
  double Start = 0;
  double End = 0;
  double Value = 0;
  std::int64_t Provenance = 0;
  int Rank = 0;
  std::int64_t Stage = 0;
};

inline constexpr int kUnrankedSourceRank = 1048576;
inline constexpr double kHealthSlotSeconds = 300;

// The health file names inside the tree's Health folder.
inline constexpr std::string_view kHealthFolder = "var/mobile/Library/Health";
inline constexpr std::string_view kHealthSampleDbName = "healthdb_secure.sqlite";
inline constexpr std::string_view kHealthSourceDbName = "healthdb.sqlite";
// The sample database's table of electrocardiograms, which older systems lack.
inline constexpr std::string_view kEcgSampleTable = "ecg_samples";

// The tree path of a health file.
std::string health_file(std::string_view name);

// Ranks from the tree's source database, provenances from its sample
// database (where the samples name them); none from a file or table that is
// not there. A file that cannot be read fails (common::kUnreadableData).
Result<HealthSourceLookup> read_health_lookup(const std::string& unback_path);

int health_source_rank(const HealthSourceLookup& lookup, std::int64_t type, std::int64_t provenance);

// Start, end, value and provenance from the next columns of a row, ranked for
// `type` (the row's ok() tells whether they fitted).
HealthSourcedSample scan_sourced_sample(common::RowScan& row, std::int64_t type, const HealthSourceLookup& lookup);

// The slots a sample covers: [first, last].
struct SlotRange {
  std::int64_t first;
  std::int64_t last;
};
SlotRange health_slot_range(double start, double end);

// The kept samples sorted by Start (stable). A sample is dropped when a
// better-ranked sample's slot range meets its own; the cost does not grow
// with the samples' lengths.
std::vector<HealthSourcedSample> dedupe_health_samples(const std::vector<HealthSourcedSample>& samples);

struct HealthTotals {
  std::int64_t count = 0;
  double value_sum = 0;
  double duration_sum = 0;
};
HealthTotals total_health_samples(const std::vector<HealthSourcedSample>& samples);

}  // namespace tobrin::unback::personal
