// Chat documents: one chat of 100,000 messages encoded as the export's JSON
// document and written to a file, beside Python's json.dumps (indent 2, no
// ASCII escaping) writing the same document; and our peak memory for it.
//   chat_bench [--filter=NAME]
//   chat_bench --rss-child OUT   (one document in a process of its own)
//
// The messages are made outside the timing on both sides (Python loads the
// same messages from a JSON file first). Rounds alternate ours and the
// reference (bench::compare); the ratio is the median of the rounds' ratios.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "base/file_util.h"
#include "bench/bench_report.h"
#include "testing/test_util/run_program.h"
#include "unback/export/chat_document.h"

namespace {

using namespace tobrin;
namespace fs = std::filesystem;
using unback::export_::ChatExport;
using unback::export_::ChatExportMessage;

constexpr int kMessages = 100000;
constexpr const char* kPython = "/usr/bin/python3";

constexpr const char* kRefScript = R"(
import json, sys, time
src, out = sys.argv[1:3]
doc = json.load(open(src, encoding='utf-8'))
t = time.perf_counter()
with open(out, 'w', encoding='utf-8') as f:
    f.write(json.dumps(doc, ensure_ascii=False, indent=2))
    f.write('\n')
print(time.perf_counter() - t)
)";

using bench::expect;

ChatExport make_chat() {
  std::mt19937 rng(20261231);
  static const char* kWords[] = {"hello", "ok", "see you", "\xE4\xBD\xA0\xE5\xA5\xBD", "<b>&amp;</b>", "lunch?", "\xF0\x9F\x98\x80"};
  ChatExport chat{"wechat", "wxid_me", "room@chatroom", "Group", "2026-12-31 20:00:00", {}};
  chat.messages.reserve(kMessages);
  for (int i = 0; i < kMessages; ++i) {
    ChatExportMessage m;
    m.id = 1000000 + i;
    m.timestamp = 1700000000 + i * 37;
    m.time = "2023-11-14 22:13:20";
    m.from_me = rng() % 2;
    m.direction = m.from_me ? "Sent" : "Received";
    m.type = "Text";
    m.sender = m.from_me ? "Me" : "Bo";
    if (!m.from_me) m.sender_id = "wxid_bo";
    for (int w = 0, n = 1 + static_cast<int>(rng() % 12); w < n; ++w) {
      if (w) m.content += ' ';
      m.content += kWords[rng() % 7];
    }
    if (rng() % 10 == 0) m.media_path = "media/img_" + std::to_string(i) + ".jpg";
    chat.messages.push_back(std::move(m));
  }
  return chat;
}

std::string encode(const ChatExport& chat) { return unback::export_::write_chat_json(chat); }

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int rss_child(const char* out) {
  const ChatExport chat = make_chat();
  const long base = bench::resident_kib();
  expect(write_file_atomic(out, encode(chat)).has_value(), "write failed");
  std::printf("%ld %ld\n", base, bench::peak_resident_kib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--rss-child") return rss_child(argv[2]);
  const bench::Filter filter(argc, argv, "chat");
  const bool want_time = filter.wants("chat_json");
  const bool want_rss = filter.wants("chat_json_peak_rss");
  if (!want_time && !want_rss) return 0;

  char dir_template[] = "/tmp/chat-bench-XXXXXX";
  expect(mkdtemp(dir_template) != nullptr, "cannot make a folder");
  const fs::path dir = dir_template;
  const fs::path ours_out = dir / "ours.json";
  const fs::path ref_out = dir / "ref.json";
  const fs::path source = dir / "chat.json";
  const ChatExport chat = make_chat();
  expect(write_file_atomic(source, encode(chat)).has_value(), "cannot write the source document");

  if (want_time) {
    const bench::Round ours = [&]() -> std::optional<double> {
      const auto t0 = std::chrono::steady_clock::now();
      if (!write_file_atomic(ours_out, encode(chat))) return std::nullopt;
      return seconds_since(t0) * 1000;
    };
    const bench::Round ref = [&]() -> std::optional<double> {
      const auto r = test_util::run_program({kPython, "-c", kRefScript, source, ref_out});
      std::istringstream in(r.out);
      double s = 0;
      if (r.exit_code != 0 || !(in >> s)) return std::nullopt;
      return s * 1000;
    };
    expect(bench::compare("chat_json", "ms", bench::Better::kLower, ours, ref), "a round failed");
    std::fprintf(stderr, "chat_bench: ours %ju bytes, python %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(ours_out)),
                 static_cast<std::uintmax_t>(fs::file_size(ref_out)));
  }
  if (want_rss) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    expect(n > 0, "cannot find this program");
    self[n] = '\0';
    const auto r = test_util::run_program({self, "--rss-child", ours_out});
    std::istringstream in(r.out);
    double base = 0, peak = 0;
    expect(r.exit_code == 0 && static_cast<bool>(in >> base >> peak), "the measuring process failed");
    bench::report("chat_json_peak_rss", {peak / 1024, "MiB"}, std::nullopt, bench::Better::kLower);
  }
  fs::remove_all(dir);
  return 0;
}
