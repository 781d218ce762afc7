#include "services/monitor/record_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <cstring>
#include <set>
#include <system_error>

#include "base/file_util.h"
#include "base/process.h"
#include "base/sys_call.h"
#include "core/data_folders.h"
#include "services/monitor/json_reader.h"
#include "base/json_text.h"
#include "services/monitor/record_dirs.h"
#include "services/monitor/record_words.h"

namespace tobrin::services::monitor {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_cache_seq{0};
constexpr std::size_t kSummaryBufferSize = 65536;

// The process-row keys the loader looks at: the summary's and the wanted
// rows' together (kPidKey first).
constexpr std::array<std::string_view, 10> kRowKeys = {
    kPidKey,      kPidAltKey,      kNameKey,
    kNameAltKey,  kBundleIdKey,    kDisplayNameKey,
    kRecordedProcessAttributes[0], kRecordedProcessAttributes[1],
    kRecordedProcessAttributes[2], kRecordedProcessAttributes[3]};

int row_key_index(std::string_view key) {
  for (std::size_t i = 0; i < kRowKeys.size(); ++i) {
    if (kRowKeys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

using RowSlots = std::array<std::optional<JsonValue>, kRowKeys.size()>;

JsonValue row_with(const RowSlots& slots, const std::vector<std::string_view>& keys) {
  JsonValue::Object members;
  for (auto key : keys) {
    const auto& slot = slots[static_cast<std::size_t>(row_key_index(key))];
    if (slot) members.emplace_back(std::string(key), *slot);
  }
  return JsonValue::object(std::move(members));
}

bool is_summary_only_key(int i) { return i >= 2 && i <= 5; }

// One point's process array, read without building the rows whole. Only
// the last point's rows become the summary, so the first reading notes
// where each array starts and the summary is read from there at the end.
struct ProcessScan {
  bool is_array = false;
  std::size_t elements = 0;
  std::uint64_t at = 0;  // the file offset of its "["
  JsonValue::Array summary;
  JsonValue::Array wanted;
};

enum class Summary { kSkip, kRead };

Result<ProcessScan> scan_processes(JsonReader& in, const std::set<std::uint64_t>& wanted, Summary summary) {
  ProcessScan scan;
  if (TRY(in.peek()) != '[') {
    TRY(in.skip_value());
    return scan;
  }
  scan.is_array = true;
  scan.at = in.offset();
  TRY(in.expect('['));
  bool first = true;
  const bool rows_needed = summary == Summary::kRead || !wanted.empty();
  while (TRY(in.next_element(first))) {
    ++scan.elements;
    if (!rows_needed || TRY(in.peek()) != '{') {
      TRY(in.skip_value());
      continue;
    }
    TRY(in.expect('{'));
    RowSlots slots;
    bool first_member = true;
    std::string key;
    while (TRY(in.next_member(first_member, key))) {
      int i = row_key_index(key);
      if (i < 0 || (summary == Summary::kSkip && is_summary_only_key(i))) {
        TRY(in.skip_value());
      } else {
        slots[static_cast<std::size_t>(i)] = TRY(in.read_value());
      }
    }
    if (summary == Summary::kRead) scan.summary.push_back(row_with(slots, process_summary_keys()));
    if (wanted.empty()) continue;
    const auto& pid = slots[0];
    if (!pid || pid->kind() != JsonValue::Kind::kNumber) continue;
    auto id = pid_from_number_text(pid->text());
    if (id && wanted.contains(*id)) scan.wanted.push_back(row_with(slots, wanted_process_keys()));
  }
  return scan;
}

// A block of a point with only the fields the page draws.
Result<std::optional<JsonValue>> read_group(JsonReader& in, const PointFieldGroup& group) {
  if (TRY(in.peek()) != '{') {
    TRY(in.skip_value());
    return std::optional<JsonValue>();
  }
  TRY(in.expect('{'));
  JsonValue::Object members;
  bool first = true;
  std::string key;
  while (TRY(in.next_member(first, key))) {
    if (std::find(group.fields.begin(), group.fields.end(), key) == group.fields.end()) {
      TRY(in.skip_value());
    } else {
      members.emplace_back(key, TRY(in.read_value()));
    }
  }
  return std::optional<JsonValue>(JsonValue::object(std::move(members)));
}

// A system point: its time stamp, its blocks and the wanted process rows;
// also the point's process summary when it has a non-empty process array.
struct SlimPoint {
  JsonValue point;
  std::optional<std::uint64_t> summary_at;  // a non-empty process array
};

Result<SlimPoint> read_system_point(JsonReader& in, const std::set<std::uint64_t>& wanted) {
  const auto& groups = point_field_groups();
  TRY(in.expect('{'));
  std::optional<JsonValue> time;
  std::vector<std::optional<JsonValue>> blocks(groups.size());
  ProcessScan procs;
  bool first = true;
  std::string key;
  // A key given twice counts with its last value, as everywhere else.
  while (TRY(in.next_member(first, key))) {
    if (key == kPointTimeKey) {
      time = TRY(in.read_value());
      continue;
    }
    if (key == kPointProcessesKey) {
      procs = TRY(scan_processes(in, wanted, Summary::kSkip));
      continue;
    }
    auto g = std::find_if(groups.begin(), groups.end(), [&](const PointFieldGroup& x) { return x.key == key; });
    if (g == groups.end()) {
      TRY(in.skip_value());
    } else {
      blocks[static_cast<std::size_t>(g - groups.begin())] = TRY(read_group(in, *g));
    }
  }
  JsonValue::Object members;
  if (time) members.emplace_back(std::string(kPointTimeKey), std::move(*time));
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (blocks[i]) members.emplace_back(std::string(groups[i].key), std::move(*blocks[i]));
  }
  members.emplace_back(std::string(kPointProcessesKey), JsonValue::array(std::move(procs.wanted)));
  SlimPoint out{JsonValue::object(std::move(members)), std::nullopt};
  if (procs.is_array && procs.elements > 0) out.summary_at = procs.at;
  return out;
}

struct StreamRead {
  std::optional<JsonValue::Array> points;  // none for null
  std::optional<std::uint64_t> summary_at;
  bool slimmed = false;
};

Result<StreamRead> read_record_stream(JsonReader& in, std::string_view name, const std::set<std::uint64_t>& wanted) {
  StreamRead r;
  char c = TRY(in.peek());
  if (c == 'n') {
    TRY(in.skip_value());
    return r;
  }
  if (c != '[') {
    return fail(in.error("stream \"" + std::string(name) + "\" is neither a list nor null (found " +
                         TRY(in.describe_next()) + ")"));
  }
  TRY(in.expect('['));
  r.points.emplace();
  bool system = name == kStreamSystem;
  bool first = true;
  while (TRY(in.next_element(first))) {
    if (system && TRY(in.peek()) == '{') {
      auto p = TRY(read_system_point(in, wanted));
      if (p.summary_at) r.summary_at = p.summary_at;
      r.points->push_back(std::move(p.point));
      r.slimmed = true;
    } else {
      r.points->push_back(TRY(in.read_value()));
    }
  }
  return r;
}

bool is_stream_name(std::string_view key) {
  return std::find(kRecordStreams.begin(), kRecordStreams.end(), key) != kRecordStreams.end();
}

std::int64_t stream_size(const std::optional<JsonValue::Array>& points) {
  if (!points) return 5;  // "null\n"
  std::uint64_t n = 2 + (points->empty() ? 0 : points->size() - 1) + 1;
  for (const auto& p : *points) n += json_size(p);
  return static_cast<std::int64_t>(n);
}

// One size pass: thins the largest stream above the floor to what fits.
bool downsample_stream(RecordStreams& streams, const std::map<std::string, std::int64_t>& sizes, std::int64_t total,
                       std::int64_t budget) {
  const std::string* chosen = nullptr;
  for (const auto& [name, points] : streams) {  // by name: the first of equal sizes wins
    if (!points || points->size() <= kThinningFloor) continue;
    if (chosen == nullptr || sizes.at(name) > sizes.at(*chosen)) chosen = &name;
  }
  if (chosen == nullptr) return false;
  auto& points = *streams[*chosen];
  auto n = static_cast<std::int64_t>(points.size());
  std::int64_t size = sizes.at(*chosen);
  std::int64_t target = budget - (total - size);
  std::int64_t avg = size / n;
  std::int64_t keep = target > 0 && avg > 0 ? target / avg : n / 2;
  keep = std::min(keep, n - 1);
  keep = std::max(keep, static_cast<std::int64_t>(kThinningFloor));
  if (keep >= n) return false;
  points = even_sample(std::move(points), static_cast<std::size_t>(keep));
  return true;
}

Result<void> write_value(AtomicFileWriter& out, std::string& chunk, const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::kArray: {
      chunk.push_back('[');
      bool first = true;
      for (const auto& e : v.items()) {
        if (!first) chunk.push_back(',');
        first = false;
        TRY(write_value(out, chunk, e));
      }
      chunk.push_back(']');
      break;
    }
    case JsonValue::Kind::kObject: {
      chunk.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.members()) {
        if (!first) chunk.push_back(',');
        first = false;
        append_json_string(chunk, k);
        chunk.push_back(':');
        TRY(write_value(out, chunk, e));
      }
      chunk.push_back('}');
      break;
    }
    default:
      append_json(chunk, v);
  }
  if (chunk.size() >= kLoadBufferSize) {
    TRY(out.write(as_bytes(chunk)));
    chunk.clear();
  }
  return {};
}

void prune_record_cache(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec || entries.size() <= kCacheFilesKept) return;
  struct Candidate {
    fs::path path;
    fs::file_time_type mtime;
  };
  std::vector<Candidate> own;
  for (const auto& e : entries) {
    std::error_code e1;
    if (e.is_directory(e1)) continue;
    std::string name = e.path().filename().string();
    // Temporaries of writes under way end otherwise and are left alone.
    if (!name_has_own_pid(name) || !name.ends_with(kRecordFileExtension)) continue;
    auto mtime = e.last_write_time(e1);
    if (e1) continue;
    own.push_back({e.path(), mtime});
  }
  std::sort(own.begin(), own.end(), [](const Candidate& a, const Candidate& b) { return a.mtime > b.mtime; });
  for (std::size_t i = kCacheFilesKept; i < own.size(); ++i) fs::remove(own[i].path, ec);
}

}  // namespace

const std::vector<PointFieldGroup>& point_field_groups() {
  static const std::vector<PointFieldGroup> groups = {
      {kCpuBlockKey, {kPointTimeKey, kBlockTypeKey, "totalLoad"}},
      {kMemoryBlockKey,
       {kPointTimeKey, kBlockTypeKey, "physMemSize", "freeMemory", "usedMemory", "wiredMemory", "compressed", "appMemory",
        "cachedFiles", "swapUsed"}},
      {kDiskBlockKey, {kPointTimeKey, kBlockTypeKey, "dataRead", "dataWritten", "readOps", "writeOps"}},
  };
  return groups;
}

const std::vector<std::string_view>& wanted_process_keys() {
  static const std::vector<std::string_view> keys = {kPidKey,
                                                     kPidAltKey,
                                                     kRecordedProcessAttributes[0],
                                                     kRecordedProcessAttributes[1],
                                                     kRecordedProcessAttributes[2],
                                                     kRecordedProcessAttributes[3]};
  return keys;
}

const std::vector<std::string_view>& process_summary_keys() {
  static const std::vector<std::string_view> keys(kProcessIdentityKeys.begin(), kProcessIdentityKeys.end());
  return keys;
}

Error record_file_too_large_error(std::int64_t size, std::int64_t limit) {
  return Error("monitor record file is too large: " + std::to_string(size) + " bytes, the limit is " +
                   std::to_string(limit) + " bytes",
               ErrorKind::kUnsupported)
      .with_detail(RecordFileTooLarge{size, limit});
}

JsonValue::Array even_sample(JsonValue::Array points, std::size_t k) {
  std::size_t n = points.size();
  if (k >= n) return points;
  JsonValue::Array out;
  if (k == 0) return out;
  out.reserve(k);
  if (k >= 2) {
    double step = static_cast<double>(n - 1) / static_cast<double>(k - 1);
    for (std::size_t i = 0; i + 1 < k; ++i) {
      auto at = static_cast<std::size_t>(static_cast<double>(i) * step);
      out.push_back(std::move(points[at]));
    }
  }
  out.push_back(std::move(points[n - 1]));
  return out;
}

void downsample_record(RecordStreams& streams, std::int64_t budget, RecordLoadInfo& info) {
  for (auto name : kRecordStreams) {
    auto it = streams.find(std::string(name));
    if (it == streams.end() || !it->second || it->second->size() <= kPointCap) continue;
    it->second = even_sample(std::move(*it->second), kPointCap);
    info.sampled = true;
  }
  for (int pass = 0; pass < kSizePasses; ++pass) {
    std::map<std::string, std::int64_t> sizes;
    std::int64_t total = 0;
    for (const auto& [name, points] : streams) total += sizes[name] = stream_size(points);
    if (total <= budget) return;
    if (!downsample_stream(streams, sizes, total, budget)) return;
    info.sampled = true;
  }
}

std::uint64_t encoded_size(const JsonValue& v) { return json_size(v) + 1; }

std::uint64_t encoded_size(const RecordDocument& document) {
  std::uint64_t n = 2 + (document.empty() ? 0 : document.size() - 1) + 1;
  for (const auto& [k, v] : document) n += json_string_size(k) + 1 + json_size(v);
  return n;
}

namespace {

Result<LoadedRecord> read_record(File& file, std::int64_t size, const std::vector<std::int64_t>& pids);

}  // namespace

Result<LoadedRecord> load_record_file(const fs::path& path, const std::vector<std::int64_t>& pids) {
  auto opened = File::open(path, O_RDONLY);
  if (!opened) {
    if (sys_error_number(opened.error()) == ENOENT) return fail(Error(opened.error().text(), ErrorKind::kNotFound));
    return fail(std::move(opened).error());
  }
  File file = std::move(*opened);
  struct stat st {};
  TRY(sys_call("examine " + path.string(), [&] { return ::fstat(file.fd(), &st); }));
  if (st.st_size > kMaxRecordFileSize) return fail(record_file_too_large_error(st.st_size, kMaxRecordFileSize));
  auto r = read_record(file, st.st_size, pids);
  // What is not a record is a file of the wrong type to the user.
  if (!r && r.error().root_kind() == ErrorKind::kMalformed) return fail_wrap("monitor record: unsupported file type", std::move(r).error());
  return r;
}

namespace {

// The summary rows of the process array at `at`, read a second time.
Result<JsonValue::Array> read_summary_at(File& file, std::uint64_t at) {
  TRY(sys_call("seek in " + file.path().string(), [&] { return ::lseek(file.fd(), static_cast<off_t>(at), SEEK_SET); }));
  JsonReader in(file, kSummaryBufferSize);
  auto scan = TRY(scan_processes(in, {}, Summary::kRead));
  return std::move(scan.summary);
}

Result<LoadedRecord> read_record(File& file, std::int64_t size, const std::vector<std::int64_t>& pids) {
  LoadedRecord out;
  out.info.fileSize = size;
  // Small records need no buffer of the full size.
  JsonReader in(file, static_cast<std::size_t>(std::min<std::uint64_t>(kLoadBufferSize, static_cast<std::uint64_t>(size) + 1)));
  std::set<std::uint64_t> wanted;
  for (auto pid : pids) {
    if (pid >= 0) wanted.insert(static_cast<std::uint64_t>(pid));
  }

  if (TRY(in.peek()) != '{') {
    return fail(in.error("the top level is not an object (found " + TRY(in.describe_next()) + ")"));
  }
  TRY(in.expect('{'));
  RecordStreams streams;
  std::optional<std::uint64_t> summary_at;
  bool first = true;
  std::string key;
  while (TRY(in.next_member(first, key))) {
    if (!is_stream_name(key)) {
      out.document[key] = TRY(in.read_value());
      continue;
    }
    auto s = TRY(read_record_stream(in, key, wanted));
    if (s.slimmed) out.info.trimmed = true;
    out.info.totalPoints[key] = s.points ? static_cast<std::int64_t>(s.points->size()) : 0;
    if (s.summary_at) summary_at = s.summary_at;
    streams[key] = std::move(s.points);
  }

  auto list = out.document.find(std::string(kProcessListKey));
  bool has_list = list != out.document.end() && list->second.is_array() && !list->second.items().empty();
  if (!has_list && summary_at) {
    auto summary = TRY(read_summary_at(file, *summary_at));
    if (!summary.empty()) out.document[std::string(kProcessListKey)] = JsonValue::array(std::move(summary));
  }
  auto budget = static_cast<std::int64_t>(kDocumentBudget) - static_cast<std::int64_t>(encoded_size(out.document));
  downsample_record(streams, budget, out.info);
  for (auto& [name, points] : streams) {
    out.info.keptPoints[name] = points ? static_cast<std::int64_t>(points->size()) : 0;
    out.document[name] = points ? JsonValue::array(std::move(*points)) : JsonValue();
  }
  return out;
}

}  // namespace

Result<std::string> write_record_cache(const RecordDocument& document) {
  fs::path dir = fs::path(core::data_dir()) / kCacheRoot;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("create folder " + dir.string() + ": " + ec.message(), ErrorKind::kIo);
  fs::path file = dir / (std::string(kRecordFilePrefix) + "p" + std::to_string(current_process_id()) + "-" +
                         std::to_string(++g_cache_seq) + std::string(kRecordFileExtension));
  auto first_try = AtomicFileWriter::create(file);
  if (!first_try) fs::create_directories(dir, ec);  // a sweep may have removed the emptied folder meanwhile
  auto out = first_try ? std::move(*first_try) : TRY(AtomicFileWriter::create(file));
  std::string chunk;
  chunk.reserve(kLoadBufferSize + 4096);
  chunk.push_back('{');
  bool first = true;
  for (const auto& [k, v] : document) {
    if (!first) chunk.push_back(',');
    first = false;
    append_json_string(chunk, k);
    chunk.push_back(':');
    TRY(write_value(out, chunk, v));
  }
  chunk += "}\n";
  TRY(out.write(as_bytes(chunk)));
  TRY(out.commit());
  prune_record_cache(dir);
  return file.string();
}

}  // namespace tobrin::services::monitor
