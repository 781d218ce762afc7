/*
 * Reads from a backup's health sample database the single samples of one type in a time window,
 * and the electrocardiograms with their voltage traces. Both readers query by start time and turn
 * the 2001-based seconds of the tables into Unix seconds. An electrocardiogram's blob is
 * unwrapped, decoded to floats, counted, and only then thinned for display.
 */
#include "unback/readers/personal/health_samples.h"

#include <bit>
#include <cstring>

#include "base/reference_date.h"
#include "i18n/catalogue.h"
#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"
#include "unback/readers/personal/calendar.h"
#include "unback/readers/personal/health_sources.h"
#include "unback/readers/personal/health_types.h"
#include "unback/readers/personal/query_rows.h"

namespace tobrin::unback::personal {
namespace {


// Samples starting inside the window: quantities (category 0), then
// category samples, by start time.
constexpr std::string_view kSampleQuery =
    "SELECT s.start_date, s.end_date, q.quantity, IFNULL(o.provenance, 0), 0 FROM samples s "
    "JOIN quantity_samples q ON q.data_id = s.data_id LEFT JOIN objects o ON o.data_id = s.data_id "
    "WHERE s.data_type = ?1 AND s.start_date >= ?2 AND s.start_date < ?3 UNION ALL "
    "SELECT s.start_date, s.end_date, c.value, IFNULL(o.provenance, 0), c.value FROM samples s "
    "JOIN category_samples c ON c.data_id = s.data_id LEFT JOIN objects o ON o.data_id = s.data_id "
    "WHERE s.data_type = ?4 AND s.start_date >= ?2 AND s.start_date < ?3 ORDER BY 1";
// The column order is the order in which read_ecg_records takes the values; change both together.
constexpr std::string_view kEcgQuery =
    "SELECT e.private_classification, e.average_heart_rate, e.voltage_payload, s.start_date, s.end_date "
    "FROM ecg_samples e JOIN samples s ON s.data_id = e.data_id ORDER BY s.start_date";

// Seven bits a byte, at most ten bytes, the tenth at most 1.
bool read_varint(ByteView b, std::size_t& at, std::uint64_t& value) {
  value = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    if (at >= b.size()) return false;
    const std::uint8_t byte = b[at++];
    // Nine bytes already fill 63 bits, so the tenth has room for one more; a larger value would
    // overflow 64 bits.
    if (i == 9 && byte > 1) return false;
    // The lowest group comes first: AC 02 gives 0x2C = 44, then 2 << 7 = 256, together 300.
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// Strips an outer protobuf field 1 of length-delimited type (key byte 0x0A) and returns its
// content. A blob that starts otherwise, or whose length runs past its end, comes back whole. The
// result is a view, so the blob must outlive it.
ByteView voltage_payload(ByteView blob) {
  if (blob.size() < 2 || blob[0] != 0x0A) return blob;
  std::size_t at = 1;
  std::uint64_t length = 0;
  if (!read_varint(blob, at, length) || length > blob.size() - at) return blob;
  return blob.subspan(at, static_cast<std::size_t>(length));
}

}  // namespace

// Walks the protobuf fields and collects the 32-bit floats of field 3, skipping other fields by
// their wire type. Damaged or cut-off data ends the walk, and the readings decoded up to there are
// returned.
std::vector<float> decode_float32_samples(ByteView blob) {
  const ByteView p = voltage_payload(blob);
  std::vector<float> out;
  // A reading takes five bytes, one of key and four of value, so this is the most there can be.
  out.reserve(p.size() / 5);
  std::size_t i = 0;
  while (i < p.size()) {
    const std::uint8_t key = p[i];
    std::size_t at = i + 1;
    std::uint64_t v = 0;
    switch (key & 7) {
      case 0:
        if (!read_varint(p, at, v)) return out;
        i = at;
        break;
      case 1:
        // With exactly nine bytes left the field is complete but the last one, so stopping loses
        // no reading.
        if (p.size() - i <= 9) return out;
        i += 9;
        break;
      case 2:
        // The length is compared with what remains, not added to the position first, since a huge
        // one would wrap around.
        if (!read_varint(p, at, v) || v > p.size() - at) return out;
        i = at + static_cast<std::size_t>(v);
        break;
      case 5: {
        if (p.size() - at < 4) return out;
        // Key 0x1D passes: its low three bits are 5 and the rest is 3.
        if ((key >> 3) == 3) {
          const std::uint32_t bits = static_cast<std::uint32_t>(p[at]) | static_cast<std::uint32_t>(p[at + 1]) << 8 |
                                     static_cast<std::uint32_t>(p[at + 2]) << 16 |
                                     static_cast<std::uint32_t>(p[at + 3]) << 24;
          out.push_back(std::bit_cast<float>(bits));
        }
        i += 5;
        break;
      }
      default: return out;
    }
  }
  return out;
}

// Picks evenly spaced values without averaging; a short trace is returned unchanged. Were the
// limit 4, ten values would give a step of 2.5 and the indexes 0, 2, 5 and 7.
std::vector<float> thin_trace(const std::vector<float>& values) {
  const std::size_t n = values.size();
  if (n <= kEcgTracePoints) return values;
  const double step = static_cast<double>(n) / static_cast<double>(kEcgTracePoints);
  std::vector<float> out(kEcgTracePoints);
  for (std::size_t k = 0; k < kEcgTracePoints; ++k) {
    const auto at = static_cast<std::size_t>(static_cast<double>(k) * step);
    out[k] = values[std::min(at, n - 1)];
  }
  return out;
}

std::string ecg_classification_label(std::int64_t code) {
  struct Label {
    const char* en;
    const char* zh;
  };
  static constexpr Label kLabels[] = {
      {"Sinus rhythm", "窦性心律"},
      {"Atrial fibrillation", "心房颤动"},
      {"Inconclusive: low heart rate", "无法判定：心率过低"},
      {"Inconclusive: high heart rate", "无法判定：心率过高"},
      {"Inconclusive: poor recording", "无法判定：记录不佳"},
      {"Inconclusive", "无法判定"},
  };
  static constexpr Label kUnclassified{"Unclassified", "未分类"};
  // Codes 3 to 8 map to indexes 0 to 5, so 5 gives the low heart rate label. The bounds must
  // follow the length of the table.
  const Label& l = code >= 3 && code <= 8 ? kLabels[code - 3] : kUnclassified;
  return i18n::is_english() ? l.en : l.zh;
}

// The window takes in start and leaves out end, both Unix seconds. A type without a listed unit
// has an empty mode, so its samples are neither de-duplicated nor filtered.
Result<std::vector<HealthSample>> read_health_samples(const std::string& unback_path, std::int64_t type,
                                                      std::int64_t start, std::int64_t end) {
  const HealthTypeUnit* unit = health_type_unit(type);
  const std::string_view mode = unit ? unit->mode : std::string_view();
  return common::read_tree_data<std::vector<HealthSample>>(
      unback_path, health_file(kHealthSampleDbName), [&](sqlite::Database& db) -> Result<std::vector<HealthSample>> {
        // Only the sum mode de-duplicates by source, so the other modes do without reading the
        // lookup.
        const HealthSourceLookup lookup = mode == kModeSum ? TRY(read_health_lookup(unback_path)) : HealthSourceLookup{};
        std::vector<HealthSourcedSample> samples;
        samples.reserve(256);
        TRY(for_each_row(db, QuerySpec{kSampleQuery, {type, seconds_since_2001(start), seconds_since_2001(end), type}},
                         [&](const sqlite::Statement& st) {
                           common::RowScan row(st);
                           HealthSourcedSample s = scan_sourced_sample(row, type, lookup);
                           // The scan goes column by column: scan_sourced_sample takes the first
                           // four, which leaves the category for this read.
                           s.Stage = row.integer();
                           if (row.ok()) samples.push_back(s);
                         }));
        if (mode == kModeSum) {
          samples = dedupe_health_samples(samples);
        } else if (mode == kModeAvg && !health_keeps_zero_values(type)) {
          // read_general_series leaves the same values out of the daily figures of this mode.
          std::erase_if(samples, [](const HealthSourcedSample& s) { return s.Value <= 0; });
        }
        std::vector<HealthSample> out;
        out.reserve(samples.size());
        for (const auto& s : samples)
          out.push_back({unix_from_2001(s.Start), s.Value, health_span(s.Start, s.End), s.Stage});
        return out;
      });
}

// None from a sample database without the ECG table (systems before it).
Result<std::vector<ECGRecord>> read_ecg_records(const std::string& unback_path) {
  return common::read_tree_data<std::vector<ECGRecord>>(
      unback_path, health_file(kHealthSampleDbName), [](sqlite::Database& db) -> Result<std::vector<ECGRecord>> {
        std::vector<ECGRecord> out;
        // SQLite refuses a query that names a missing table, which would turn an empty result into
        // an error.
        if (!TRY(common::has_table(db, kEcgSampleTable))) return out;
        TRY(for_each_row(db, QuerySpec{kEcgQuery}, [&](const sqlite::Statement& st) {
          common::RowScan row(st);
          ECGRecord r;
          const std::int64_t code = row.integer();
          r.AverageHeartRate = row.real();
          const Bytes blob = row.bytes();
          const double start = row.real();
          const double end = row.real();
          if (!row.ok()) return;
          const std::vector<float> values = decode_float32_samples(blob);
          r.Time = unix_from_2001(start);
          r.Classification = ecg_classification_label(code);
          r.DurationSec = health_span(start, end);
          // Count and rate come from the full trace, before thinning: 15360 readings in 30 seconds
          // give 512 Hz.
          r.SampleCount = static_cast<std::int64_t>(values.size());
          r.SamplingHz = r.DurationSec > 0 ? static_cast<double>(values.size()) / r.DurationSec : 0;
          r.Voltages = thin_trace(values);
          out.push_back(std::move(r));
        }));
        return out;
      });
}

}  // namespace tobrin::unback::personal
