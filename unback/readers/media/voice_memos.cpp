#include "unback/readers/media/voice_memos.h"

#include <fmt/format.h>

#include "base/reference_date.h"
#include "base/strings.h"
#include "unback/common/backup_db.h"
#include "unback/common/media_sniff.h"
#include "unback/common/row_scan.h"
#include "unback/common/tree_files.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/media/motion_clips.h"
#include "unback/readers/personal/calendar.h"
#include "unback/readers/personal/query_rows.h"

namespace tobrin::unback::media {
namespace {

// A NULL title leaves the row out; a recording filed in no folder has "".
// {} is the title.
constexpr std::string_view kRecordingsQuery =
    "SELECT r.Z_PK, {}, COALESCE(f.ZENCRYPTEDNAME, ''), r.ZDURATION, "
    "r.ZDATE, r.ZPATH FROM ZCLOUDRECORDING r LEFT JOIN ZFOLDER f ON f.Z_PK = r.ZFOLDER ORDER BY r.ZDATE DESC, r.Z_PK";
constexpr std::string_view kRecordingTable = "ZCLOUDRECORDING";
// Only newer systems keep a title apart from the label.
constexpr std::string_view kTitleColumn = "ZENCRYPTEDTITLE";
constexpr std::string_view kTitle = "COALESCE(r.ZENCRYPTEDTITLE, r.ZCUSTOMLABEL)";
constexpr std::string_view kLabelOnly = "r.ZCUSTOMLABEL";

std::string_view last_element(std::string_view path) {
  const std::size_t sep = path.find_last_of("/\\");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

Result<std::vector<VoiceMemo>> read_recordings(sqlite::Database& db) {
  std::vector<VoiceMemo> out;
  const bool titled = TRY(common::has_column(db, kRecordingTable, kTitleColumn));
  const std::string sql = fmt::format(fmt::runtime(kRecordingsQuery), titled ? kTitle : kLabelOnly);
  TRY(personal::for_each_row(db, personal::QuerySpec{sql}, [&](const sqlite::Statement& st) {
    common::RowScan row(st);
    VoiceMemo m;
    m.ID = row.integer();
    m.Title = row.text();
    m.Folder = row.text();
    m.Duration = row.real();
    const double date = row.real();
    m.Path = row.text();
    if (!row.ok()) return;
    m.Date = date > 0 ? unix_from_2001(date) : 0;
    if (trim(m.Title).empty()) {
      const std::string_view name = last_element(m.Path);
      m.Title = std::string(name.substr(0, name.size() - file_extension(name).size()));
    }
    out.push_back(std::move(m));
  }));
  return out;
}

}  // namespace

Result<VoiceMemo> voice_memo_from_json(const nlohmann::json& record) {
  return from_json_record<VoiceMemo>(record, "voice memo record", JsonNumbers::kWholeReals);
}

Result<std::vector<VoiceMemo>> read_voice_memos(const std::string& unback_path) {
  return common::read_tree_data<std::vector<VoiceMemo>>(unback_path, common::tree::kVoiceMemosDb, read_recordings);
}


std::string voice_memo_source(const std::string& path) {
  if (trim(path).empty()) return "";
  const std::string_view name = last_element(path);
  if (name.empty() || name == "." || name == "..") return "";
  return std::string(name);
}

std::string read_voice_memo_audio_url(const std::string& unback_path, const std::string& path) {
  const std::string source = voice_memo_source(path);
  if (source.empty()) return "";
  const auto recordings = common::open_tree_folder(unback_path, common::tree::kVoiceMemoRecordingsDir);
  if (!recordings) return "";
  const auto bytes = common::read_tree_file(*recordings, source, kMaxMemoAudioBytes);
  if (!bytes) return "";
  const bool wav = iequals(file_extension(source), ".wav");
  return common::data_url(wav ? "audio/wav" : "audio/mp4", *bytes);
}

}  // namespace tobrin::unback::media
