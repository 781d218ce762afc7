// The WeChat reader beside references doing the same work:
//   wechat_chat_list  the chat list of 200 chats over 4 message databases,
//                     beside the same list searching every database again
//                     for each chat's message table;
//   wechat_page_read  a 100,000-message chat read in pages of 200, beside
//                     Debian's sqlite3 running the same paged queries;
//   voice_convert     a 60 s voice converted to WAV with a cold cache,
//                     beside the bare decoder run by node;
//   voice_cached      the same voice again, from the cache (no reference).
//   wechat_bench [--filter=NAME]
// Fixtures are made outside the timing; rounds alternate (bench::compare).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/filter_process.h"
#include "bench/bench_report.h"
#include "i18n/catalogue.h"
#include "testing/test_util/run_program.h"
#include "unback/wechat/conversations.h"
#include "unback/wechat/messages.h"
#include "unback/wechat/paths.h"
#include "unback/wechat/voice.h"
#include "unback/wechat/wechat_service.h"
#include "unback/wechat/wechat_words.h"

namespace {

using namespace tobrin;
namespace fs = std::filesystem;
namespace wc = unback::wechat;

// Builds a throwaway WeChat tree or an encoded test voice, depending on which figures are wanted,
// and times the reader on it against its references. The chat list and page figures share one
// tree, and each adds its own chats to it before measuring. The voice figures share one encoded
// tone and one cache folder, which is emptied for cold rounds and filled for cached ones. Rounds
// return nullopt when the result is too small, so a fast but incomplete run can't count as a time.
constexpr int kChats = 200;
constexpr int kMessageDbs = 4;
constexpr int kMessages = 100000;
constexpr int kPage = 200;
constexpr int kVoiceSeconds = 60;
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kNode = "/usr/bin/node";
constexpr const char* kBigChat = "wxid_big";

using bench::expect;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::string source(const std::string& relative) { return std::string(TOBRIN_SOURCE_DIR) + "/" + relative; }

// Takes the arguments by value, so putting the interpreter in front changes only this copy.
bool python(std::vector<std::string> args) {
  args.insert(args.begin(), kPython);
  return test_util::run_program(args).exit_code == 0;
}

// The reader's query for every page of the big chat, as one sqlite3 script.
std::string page_queries(const std::string& table) {
  std::string script;
  const std::string query = std::string(wc::words::kMessageQuery);
  const std::string quoted = sqlite::quote_identifier(table);
  std::string base = query;
  // The table name fills the two-character placeholder, quoted as an identifier. Without a
  // placeholder in the query, find gives npos and replace throws.
  base.replace(base.find("{}"), 2, quoted);
  // 100,000 messages in pages of 200 make 500 queries, with offsets 0 to 99800, the same pages our
  // side reads.
  for (int offset = 0; offset < kMessages; offset += kPage)
    script += base + " LIMIT " + std::to_string(kPage) + " OFFSET " + std::to_string(offset) + ";\n";
  return script;
}

// A tone of the given length, encoded by the SILK encoder.
Bytes tone_silk(int seconds) {
  Bytes pcm;
  for (int i = 0; i < wc::kVoiceSampleRate * seconds; ++i) {
    // A 440 Hz sine whose peak of 8000 stays well within 16 bits.
    const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / wc::kVoiceSampleRate));
    pcm.push_back(static_cast<std::uint8_t>(v));
    // Samples are stored low byte first. Going through the unsigned type makes the shift work on
    // the plain bit pattern: -2 is stored as FE, then FF.
    pcm.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
  }
  auto silk = run_filter({kNode, source("unback/wechat/silk/encode.mjs")}, pcm);
  // A failed encoder becomes empty bytes, which voice() tests with is_silk before it times
  // anything.
  return silk ? *silk : Bytes();
}

void chat_list(const fs::path& tree) {
  // The chats have to be in the tree before the account folder is resolved and read.
  expect(python({source("bench/wechat_ref.py"), "chats", tree.string(), std::to_string(kChats),
                 std::to_string(kMessageDbs)}),
         "cannot add the chats");
  const std::string account_id = wc::md5_hex("wxid_owner_a");
  const std::string dir = *wc::resolve_wechat_account_dir(tree.string(), account_id);
  // The different start values keep the final comparison from passing when neither side has stored
  // a total.
  std::int64_t ours_total = -1, ref_total = -2;
  auto total = [](const std::vector<wc::WeChatConversation>& list) {
    std::int64_t n = 0;
    for (const auto& c : list) n += c.MessageCount;
    return n;
  };
  const bench::Round ours = [&]() -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    auto list = wc::read_wechat_conversations_with_avatars(dir, account_id);
    // At least kChats rather than exactly, because the script adds its chats to a tree that
    // already exists.
    if (!list || list->size() < kChats) return std::nullopt;
    ours_total = total(*list);
    return ms_since(t0);
  };
  // Every chat searches the message databases for its table again.
  const bench::Round ref = [&]() -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    // A new locator each round, so the reference carries nothing over from the round before.
    wc::WeChatMediaLocator locator(dir, account_id);
    // The callback is asked for a chat's row count. It searches for the chat's table afresh,
    // answers 0 when there is none, and passes a search error on through TRY.
    auto list = wc::read_wechat_conversations(dir, account_id, locator, [&](const std::string& user) -> Result<std::int64_t> {
      auto table = TRY(wc::find_wechat_chat_table(dir, user));
      if (!table) return 0;
      return wc::count_wechat_rows(dir, table->rel, table->table);
    });
    if (!list || list->size() < kChats) return std::nullopt;
    ref_total = total(*list);
    return ms_since(t0);
  };
  expect(bench::compare("wechat_chat_list", "ms", bench::Better::kLower, ours, ref), "a chat-list round failed");
  // Speed only compares fairly if both sides counted the same messages; these are the totals of
  // each side's last round.
  expect(ours_total == ref_total, "the two chat lists count differently");
}

void page_read(const fs::path& tree, const fs::path& dir) {
  expect(python({source("bench/chat_export_ref.py"), "wechat-chat", tree.string(), std::to_string(kMessages), "0"}),
         "cannot add the big chat");
  const std::string account_id = wc::md5_hex("wxid_owner_a");
  const std::string account_dir = *wc::resolve_wechat_account_dir(tree.string(), account_id);
  const auto files = wc::open_wechat_account_folder(tree.string(), account_id);
  const auto found = wc::find_wechat_chat_table(account_dir, kBigChat);
  // Two layers are tested: the search itself may fail, or it may succeed and find no table.
  expect(found && found->has_value(), "no table of the big chat");
  const auto& table = *found;
  const fs::path script = dir / "pages.sql";
  // Written before the rounds, so building the script is not timed.
  expect(write_file_atomic(script, page_queries(table->table)).has_value(), "cannot write the queries");
  const bench::Round ours = [&]() -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t seen = 0;
    for (int offset = 0; offset < kMessages; offset += kPage) {
      // The account folder is opened once, outside the timing; if it could not be opened, a null
      // pointer is passed instead.
      auto page = wc::read_wechat_messages(account_dir, files ? &*files : nullptr, kBigChat, kPage, offset, false);
      // An empty page before the last offset means that messages are missing, so the round fails
      // at once.
      if (!page || page->empty()) return std::nullopt;
      seen += page->size();
    }
    // The pages together must hold every message; short pages would otherwise look like speed.
    if (seen != static_cast<std::size_t>(kMessages)) return std::nullopt;
    return ms_since(t0);
  };
  const bench::Round ref = [&]() -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    // The shell is there only for the redirections. The paths arrive as $0 and $1 in quotes, so
    // spaces in them don't split, and exec replaces the shell with sqlite3.
    const auto r = test_util::run_program({"/bin/sh", "-c", "exec /usr/bin/sqlite3 -batch -readonly \"$0\" < \"$1\" > /dev/null",
                                           table->db_path, script.string()});
    if (r.exit_code != 0) return std::nullopt;
    return ms_since(t0);
  };
  // Three rounds are passed here, where the other comparisons leave the count to bench::compare.
  expect(bench::compare("wechat_page_read", "ms", bench::Better::kLower, ours, ref, 3), "a page round failed");
}

void voice(const fs::path& dir, bool want_convert, bool want_cached) {
  const std::string cache = wc::voice_cache_dir((dir / "data").string());
  const Bytes silk = tone_silk(kVoiceSeconds);
  expect(wc::is_silk(silk), "cannot encode the voice");
  // A 44-byte WAV header plus two bytes per sample. The rounds require only half of this, so it
  // catches badly cut output without demanding an exact length.
  const std::size_t wav_size = 44 + 2u * wc::kVoiceSampleRate * kVoiceSeconds;
  if (want_convert) {
    const bench::Round ours = [&]() -> std::optional<double> {
      // Emptied before the clock starts, so every round converts again and the clearing isn't
      // counted.
      wc::clear_voice_cache(cache);
      const auto t0 = std::chrono::steady_clock::now();
      auto wav = wc::convert_voice_file(silk, cache);
      if (!wav || wav->size() < wav_size / 2) return std::nullopt;
      return ms_since(t0);
    };
    const bench::Round ref = [&]() -> std::optional<double> {
      const auto t0 = std::chrono::steady_clock::now();
      // The result is checked against the same half-size limit as our WAV, so a missing header
      // makes no difference.
      auto pcm = run_filter({kNode, source("unback/wechat/silk/decode.mjs")}, silk);
      if (!pcm || pcm->size() < wav_size / 2) return std::nullopt;
      return ms_since(t0);
    };
    expect(bench::compare("voice_convert", "ms", bench::Better::kLower, ours, ref), "a voice round failed");
  }
  if (want_cached) {
    // Fills the cache untimed, which is needed when the cold rounds were not asked for.
    expect(wc::convert_voice_file(silk, cache).has_value(), "cannot fill the cache");
    std::vector<double> times;
    for (int i = 0; i < bench::kRounds; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      auto wav = wc::convert_voice_file(silk, cache);
      // More than 44 bytes means that samples follow the header.
      expect(wav && wav->size() > 44, "a cached voice failed");
      times.push_back(ms_since(t0));
    }
    std::sort(times.begin(), times.end());
    // The middle of the sorted times is the median.
    bench::report("voice_cached", {times[times.size() / 2], "ms"}, std::nullopt, bench::Better::kLower);
  }
  wc::clear_voice_cache(cache);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Filter filter(argc, argv, "wechat");
  const bool want_list = filter.wants("wechat_chat_list");
  const bool want_pages = filter.wants("wechat_page_read");
  const bool want_convert = filter.wants("voice_convert");
  const bool want_cached = filter.wants("voice_cached");
  // Returns before the catalogue is loaded or any fixture is made.
  if (!want_list && !want_pages && !want_convert && !want_cached) return 0;
  expect(i18n::load_message_bundle().has_value() && i18n::select_language("en-US").has_value(), "no catalogue");

  char dir_template[] = "/tmp/wechat-bench-XXXXXX";
  expect(mkdtemp(dir_template) != nullptr, "cannot make a folder");
  const fs::path dir = dir_template;
  if (want_list || want_pages) {
    const fs::path tree = dir / "tree";
    expect(python({source("unback/wechat/oracle/wechat_tree.py"), tree.string()}), "cannot make the WeChat tree");
    // Called once, before either measurement reads the tree.
    wc::prepare_wechat_reader();
    if (want_list) chat_list(tree);
    if (want_pages) page_read(tree, dir);
  }
  if (want_convert || want_cached) voice(dir, want_convert, want_cached);
  fs::remove_all(dir);
  return 0;
}
