#include "services/monitor/record_writer.h"

#include <fcntl.h>

#include <atomic>
#include <cstring>
#include <system_error>

#include "base/log.h"
#include "base/process.h"
#include "core/data_folders.h"
#include "base/json_text.h"
#include "services/monitor/record_dirs.h"
#include "services/monitor/record_words.h"

namespace tobrin::services::monitor {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> g_writer_seq{0};

Error closed_error() { return Error("monitor record: the writer is closed", ErrorKind::kUnsupported); }

}  // namespace

std::shared_ptr<RecordWriter> RecordWriter::open(std::string_view record_dir) {
  std::uint64_t seq = ++g_writer_seq;
  fs::path dir = fs::path(core::data_dir()) / kPartsRoot /
                 ("p-" + std::to_string(current_process_id()) + "-s-" + std::to_string(seq));
  return open_at(std::move(dir), record_dir);
}

std::shared_ptr<RecordWriter> RecordWriter::open_at(fs::path dir, std::string_view record_dir) {
  if (auto m = write_record_dir_marker(dir, record_dir); !m) {
    log::warn("monitor: cannot mark the record's working folder", {{"dir", dir.string()}, {"error", m.error().text()}});
  }
  return std::shared_ptr<RecordWriter>(new RecordWriter(std::move(dir)));
}

RecordWriter::~RecordWriter() = default;

Result<RecordWriter::Stream*> RecordWriter::stream_locked(std::string_view kind) {
  if (auto it = streams_.find(kind); it != streams_.end()) return &it->second;
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return fail("monitor record: create " + dir_.string() + ": " + ec.message(), ErrorKind::kIo);
  fs::path part = dir_ / (std::string(kind) + std::string(kPartFileExtension));
  auto file = TRY(File::open(part, O_RDWR | O_CREAT | O_TRUNC, 0666));
  auto [it, added] = streams_.emplace(std::string(kind), Stream{std::move(file), {}, 0});
  it->second.line.reserve(kPartBufferSize);
  return &it->second;
}

Result<void> RecordWriter::append(std::string_view kind, const nlohmann::json& value) {
  std::lock_guard lock(mu_);
  if (closed_) return fail(closed_error());
  Stream* s = TRY(stream_locked(kind));
  s->line.clear();
  TRY(append_json(s->line, value));
  s->line.push_back('\n');
  bytes_ += static_cast<std::int64_t>(s->line.size());
  TRY(s->file.write_all(s->line));
  ++s->count;
  // A long line would keep its buffer forever.
  if (s->line.capacity() > 4 * kPartBufferSize) std::string().swap(s->line);
  return {};
}

std::int64_t RecordWriter::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

std::map<std::string, int> RecordWriter::counts() const {
  std::lock_guard lock(mu_);
  std::map<std::string, int> out;
  for (const auto& [name, s] : streams_) out[name] = s.count;
  return out;
}

// The lines are joined in the read buffer itself: a line's LF becomes the
// comma before the next line, so most of a read goes out unmoved; only a
// stripped CR or a skipped empty line moves what follows.
Result<void> copy_part_lines(BufferedWriter& out, const fs::path& part) {
  auto in = TRY(File::open(part, O_RDONLY));
  TRY(out.write("["));
  constexpr std::size_t kHead = 16;  // room for a separator before a read's first byte
  std::string buf(kHead + kMergeBufferSize, '\0');
  bool comma = false;    // a line has ended: a comma before the next content
  bool in_line = false;  // the current line has content out
  std::size_t crs = 0;   // CRs at the end of the last read, not yet known to end a line
  char* o = nullptr;     // [o, w): joined text not yet written
  char* w = nullptr;
  auto flush = [&]() -> Result<void> {
    if (w != o) TRY(out.write(std::string_view(o, static_cast<std::size_t>(w - o))));
    o = w = nullptr;
    return {};
  };
  // `prefix`, then the content at `s`.
  auto put = [&](std::string_view prefix, char* s, std::size_t len) -> Result<void> {
    if (w != nullptr && w + prefix.size() > s) TRY(flush());
    if (w == nullptr) {
      if (prefix.size() > kHead) {
        TRY(out.write(prefix));
        prefix = {};
      }
      o = w = s - prefix.size();
    }
    std::memcpy(w, prefix.data(), prefix.size());
    w += prefix.size();
    if (w != s) std::memmove(w, s, len);
    w += len;
    return {};
  };
  for (;;) {
    char* data = buf.data() + kHead;
    std::size_t n = TRY(in.read(data, kMergeBufferSize));
    if (n == 0) break;
    char* p = data;
    char* end = data + n;
    while (p < end) {
      auto* lf = static_cast<char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      char* seg_end = lf != nullptr ? lf : end;
      char* t = seg_end;
      while (t > p && t[-1] == '\r') --t;
      if (t > p) {
        std::string prefix;
        if (!in_line && comma) prefix.push_back(',');
        prefix.append(crs, '\r');  // they were inside the line after all
        crs = 0;
        TRY(put(prefix, p, static_cast<std::size_t>(t - p)));
        in_line = true;
      }
      if (lf != nullptr) {
        if (in_line) comma = true;
        in_line = false;
        crs = 0;
        p = lf + 1;
      } else {
        crs += static_cast<std::size_t>(seg_end - t);
        p = end;
      }
    }
    TRY(flush());
  }
  return out.write("]");
}

Result<void> RecordWriter::write_file(const fs::path& path, const nlohmann::json& meta) {
  std::lock_guard lock(mu_);
  // The part files are complete: every append writes its whole line.
  auto file = TRY(AtomicFileWriter::create(path));
  BufferedWriter out(file, kMergeBufferSize);
  TRY(out.write("{"));
  bool any = false;
  std::string entry;
  if (meta.is_object()) {
    for (const auto& [key, value] : meta.get_ref<const nlohmann::json::object_t&>()) {
      entry.clear();
      if (any) entry.push_back(',');
      append_json_string(entry, key);
      entry.push_back(':');
      TRY(append_json(entry, value));
      entry.push_back('\n');
      TRY(out.write(entry));
      any = true;
    }
  }
  for (auto name : kRecordStreams) {
    auto it = streams_.find(name);
    if (it == streams_.end()) continue;
    entry.clear();
    if (any) entry.push_back(',');
    append_json_string(entry, name);
    entry.push_back(':');
    TRY(out.write(entry));
    TRY(copy_part_lines(out, dir_ / (std::string(name) + std::string(kPartFileExtension))));
    any = true;
  }
  TRY(out.write("}"));
  TRY(out.flush());
  return file.commit();
}

void RecordWriter::close() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  for (auto& [name, s] : streams_) (void)s.file.close();  // the folder goes next
  streams_.clear();
  std::error_code ec;
  fs::remove_all(dir_, ec);
  remove_dir_if_empty(dir_.parent_path());
}

}  // namespace tobrin::services::monitor
