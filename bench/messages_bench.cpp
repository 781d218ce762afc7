// Messages of an extracted tree beside independent readers of the same data.
//   sms_read     ReadUnbackSMS of 100,000 messages (20,000 attachments, 5,000
//                without handle, 2,000 preview payloads) made into the JSON
//                text of its answer,
//                one call / the sqlite3 program's -json output of the
//                equivalent joined query
//   heic_to_png  heicFileToPNG of 20 HEIC pictures of 12 megapixels, each
//                written as a PNG file / heif-convert of the same files to PNG
//   messages_bench [--filter=NAME]
// Rounds alternate ours and the reference (bench::compare).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "bench/bench_report.h"
#include "i18n/catalogue.h"
#include "services/content/messages_replies.h"
#include "testing/test_util/run_program.h"
#include "unback/common/tree_files.h"
#include "unback/readers/messages/media_types.h"
#include "unback/readers/messages/sms_reader.h"

namespace {

using namespace tobrin;
namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";

using bench::expect;

// The message database of the benchmark, by Python's sqlite3 and plistlib.
constexpr const char* kMakeDb = R"py(
import os, plistlib, sqlite3, sys
path = sys.argv[1]
os.makedirs(os.path.dirname(path), exist_ok=True)
card = plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": plistlib.UID(1)},
    "$objects": ["$null", {"richLinkMetadata": plistlib.UID(2)},
                 {"title": "A page", "URL": plistlib.UID(3), "image": plistlib.UID(4)},
                 {"NS.relative": "https://www.example.com/page"}, {"richLinkImageAttachmentSubstituteIndex": 0}]},
    fmt=plistlib.FMT_BINARY)
body = b"\x04\x0bstreamtyped\x81\xe8\x03\x84\x01@\x84\x84\x84\x08NSString\x01\x94\x84\x01+\x0bhello there\x86"
c = sqlite3.connect(path)
c.executescript("""
CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT, service TEXT);
CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, chat_identifier TEXT, display_name TEXT);
CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);
CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);
CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, attributedBody BLOB, date INTEGER, is_from_me INTEGER,
  service TEXT, handle_id INTEGER, destination_caller_id TEXT, balloon_bundle_id TEXT, payload_data BLOB);
CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, filename TEXT, mime_type TEXT, attribution_info BLOB, is_sticker INTEGER);
CREATE INDEX maj ON message_attachment_join(message_id);
CREATE INDEX cmj ON chat_message_join(message_id);
""")
c.executemany("INSERT INTO handle VALUES (?, ?, 'iMessage')", [(i, "+1 555 %04d" % i) for i in range(1, 501)])
c.executemany("INSERT INTO chat VALUES (?, ?, ?)", [(i, "chat%d" % i, "Group %d" % i) for i in range(1, 51)])
rows = []
for i in range(1, 100001):
    handle = 0 if i % 20 == 0 else 1 + i % 500
    payload = card if i % 50 == 1 else None
    text = None if i % 10 == 3 else "message number %d with some words in it" % i
    rows.append((i, text, body if text is None else None, (700000000 + i * 30) * 1000000000, i % 2, handle,
                 "me@example.com", "com.apple.messages.URLBalloonProvider" if payload else None, payload))
c.executemany("INSERT INTO message VALUES (?, ?, ?, ?, ?, 'iMessage', ?, ?, ?, ?)", rows)
c.executemany("INSERT INTO chat_message_join VALUES (?, ?)", [(1 + i % 50, i) for i in range(20, 100001, 20)])
kinds = [("IMG_%d.JPG", "image/jpeg"), ("IMG_%d.HEIC", "image/heic"), ("clip_%d.mov", "video/quicktime"),
         ("Audio_%d.caf", "audio/x-caf"), ("doc_%d.pdf", "application/pdf")]
att = []
for k in range(1, 20001):
    name, mime = kinds[k % len(kinds)]
    att.append((k, "~/Library/SMS/Attachments/%02x/%02x/" % (k % 256, k // 256 % 256) + name % k, mime))
c.executemany("INSERT INTO attachment (ROWID, filename, mime_type) VALUES (?, ?, ?)", att)
c.executemany("INSERT INTO message_attachment_join VALUES (?, ?)", [(k * 5, k) for k in range(1, 20001)])
c.commit()
)py";

// The same rows, joined as the reader joins them.
constexpr const char* kJoinedQuery =
    "SELECT m.ROWID, m.text, hex(m.attributedBody), m.date, m.is_from_me, m.service, h.id, m.destination_caller_id,"
    " m.balloon_bundle_id, hex(m.payload_data), a.ROWID, a.filename, a.mime_type, c.display_name"
    " FROM message m LEFT JOIN handle h ON h.ROWID = m.handle_id"
    " LEFT JOIN message_attachment_join j ON j.message_id = m.ROWID LEFT JOIN attachment a ON a.ROWID = j.attachment_id"
    " LEFT JOIN chat_message_join cj ON cj.message_id = m.ROWID AND h.id IS NULL LEFT JOIN chat c ON c.ROWID = cj.chat_id"
    " ORDER BY m.date, m.ROWID";

constexpr const char* kMakePictures = R"py(
import random, subprocess, sys
from PIL import Image
out, count = sys.argv[1], int(sys.argv[2])
w, h = 4032, 3024
base = Image.linear_gradient("L").resize((w, h))
for i in range(count):
    img = Image.merge("RGB", (base, base.rotate(90 + i * 7).resize((w, h)), Image.effect_noise((w, h), 24 + i)))
    src = "%s/src%d.png" % (out, i)
    img.save(src, compress_level=1)
    subprocess.run(["/usr/bin/heif-enc", "-q", "40", "-o", "%s/p%02d.heic" % (out, i), src], check=True,
                   stdout=subprocess.DEVNULL)
)py";

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void sms_read(const fs::path& dir) {
  const fs::path tree = dir / "tree";
  const fs::path db = tree / "var/mobile/Library/SMS/sms.db";
  expect(test_util::run_program({kPython, "-c", kMakeDb, db.string()}).exit_code == 0, "cannot make the database");
  const bench::Round ours = [&]() -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = services::content::ReadUnbackSMS(tree.string());
    if (r.Status != 0) return std::nullopt;
    const std::string sink = r.to_text().str();
    const double ms = ms_since(t0);
    // Every message once: the key only a message record has.
    std::size_t records = 0;
    for (auto at = sink.find("\"Peer\":"); at != std::string::npos; at = sink.find("\"Peer\":", at + 1)) ++records;
    if (records != 100000) return std::nullopt;
    return ms;
  };
  const bench::Round ref = [&]() -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = test_util::run_program({"/usr/bin/sqlite3", "-json", "-readonly", db.string(), kJoinedQuery});
    if (r.exit_code != 0 || r.out.size() < 1000000) return std::nullopt;
    return ms_since(t0);
  };
  expect(bench::compare("sms_read", "ms", bench::Better::kLower, ours, ref, 5), "a sms_read round failed");
}

void heic_to_png(const fs::path& dir) {
  constexpr int kDistinct = 4;
  constexpr int kFiles = 20;
  const fs::path pictures = dir / "pictures";
  fs::create_directories(pictures);
  expect(test_util::run_program({kPython, "-c", kMakePictures, pictures.string(), std::to_string(kDistinct)}).exit_code == 0,
         "cannot make the pictures");
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path copy = pictures / ("f" + std::to_string(i) + ".heic");
    fs::copy_file(pictures / ("p0" + std::to_string(i % kDistinct) + ".heic"), copy);
    expect(fs::file_size(copy) <= unback::messages::kMaxAttachmentBytes, "a picture is above the size limit");
    files.push_back(copy.string());
  }
  const auto folder = unback::common::open_tree_folder(pictures.string(), "");
  expect(folder.has_value(), "cannot open the pictures' folder");
  const bench::Round ours = [&]() -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < files.size(); ++i) {
      const Bytes png = unback::messages::heic_file_to_png(
          unback::common::TreeFile{&*folder, fs::path(files[i]).filename().string()});
      if (png.empty() || !write_file_atomic(dir / ("ours" + std::to_string(i) + ".png"), png)) return std::nullopt;
    }
    return ms_since(t0);
  };
  const bench::Round ref = [&]() -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < files.size(); ++i)
      if (test_util::run_program({"/usr/bin/heif-convert", files[i], (dir / ("ref" + std::to_string(i) + ".png")).string()})
              .exit_code != 0)
        return std::nullopt;
    return ms_since(t0);
  };
  expect(bench::compare("heic_to_png", "ms", bench::Better::kLower, ours, ref, 3), "a heic_to_png round failed");
}

}  // namespace

int main(int argc, char** argv) {
  expect(i18n::load_message_bundle() && i18n::select_language("en-US"), "no catalogue");
  const bench::Filter filter(argc, argv, "messages");
  if (!filter.wants_any({"sms_read", "heic_to_png"})) return 0;
  char dir_template[] = "/tmp/messages-bench-XXXXXX";
  expect(mkdtemp(dir_template) != nullptr, "cannot make a folder");
  const fs::path dir = dir_template;
  if (filter.wants("sms_read")) sms_read(dir);
  if (filter.wants("heic_to_png")) heic_to_png(dir);
  fs::remove_all(dir);
  return 0;
}
