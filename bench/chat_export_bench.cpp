// The chat readers and exports beside independent programs doing the same
// work:
//   whatsapp_page_read  a 100,000-message WhatsApp chat read in pages of 1000,
//                       beside Debian's sqlite3 running the same queries;
//   whatsapp_chat_list  the chat list of 200 chats sharing 100,000 messages
//                       (no index on the messages' chat, 150 profile
//                       pictures), its answer as JSON text, beside Python
//                       (sqlite3, base64, json) running the same queries;
//   chat_export_csv     that chat exported as CSV, beside Python (sqlite3 +
//                       csv) writing the same six columns;
//   chat_export_xlsx    a 10,000-message WeChat chat with 500 pictures as a
//                       workbook, beside openpyxl writing the same sheet and
//                       pictures.
//   chat_export_bench [--filter=NAME]
// Fixtures are made outside the timing; rounds alternate (bench::compare).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "base/file_util.h"
#include "bench/bench_report.h"
#include "i18n/catalogue.h"
#include "services/content/chat_replies.h"
#include "unback/export/testing/chosen_file.h"
#include "testing/test_util/run_program.h"
#include "unback/wechat/exports.h"
#include "unback/wechat/wechat_service.h"
#include "unback/whatsapp/chat_export.h"
#include "unback/whatsapp/messages.h"
#include "unback/whatsapp/whatsapp_words.h"

namespace {

using namespace tobrin;
namespace fs = std::filesystem;
namespace wa = unback::whatsapp;

constexpr int kMessages = 100000;
constexpr int kPage = 1000;
constexpr int kChats = 200;
constexpr int kWeChatMessages = 10000;
constexpr int kPictures = 500;
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kJid = "4915550001@s.whatsapp.net";

using bench::expect;

std::string ref_script() { return std::string(TOBRIN_SOURCE_DIR) + "/bench/chat_export_ref.py"; }

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::optional<double> python_seconds(const std::vector<std::string>& argv) {
  const auto r = test_util::run_program(argv);
  std::istringstream in(r.out);
  double s = 0;
  if (r.exit_code != 0 || !(in >> s)) return std::nullopt;
  return s * 1000;
}

// The reader's queries for every page, as one sqlite3 script. The tree's one
// chat is session 1.
std::string page_queries(int pages) {
  const auto bound = [](std::string_view query, const std::string& value) {
    std::string q(query);
    q.replace(q.find("?1"), 2, value);
    return q;
  };
  const std::string session_query = bound(wa::words::kSessionQuery, std::string("'") + kJid + "'");
  const std::string message_query = bound(wa::words::kSessionMessageQuery, "1");
  std::string script;
  for (int p = 0; p < pages; ++p) {
    script += std::string(wa::words::kPushNameQuery) + ";\n";
    script += std::string(wa::words::kMemberNameQuery) + ";\n";
    script += session_query + ";\n";
    script += message_query + " LIMIT " + std::to_string(kPage + 1) + " OFFSET " + std::to_string(p * kPage) + ";\n";
  }
  return script;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Filter filter(argc, argv, "chat_export");
  const bool want_pages = filter.wants("whatsapp_page_read");
  const bool want_list = filter.wants("whatsapp_chat_list");
  const bool want_csv = filter.wants("chat_export_csv");
  const bool want_xlsx = filter.wants("chat_export_xlsx");
  if (!want_pages && !want_list && !want_csv && !want_xlsx) return 0;
  expect(i18n::load_message_bundle().has_value() && i18n::select_language("en-US").has_value(), "no catalogue");
  unback::export_::ChosenFile ui;

  char dir_template[] = "/tmp/chat-export-bench-XXXXXX";
  expect(mkdtemp(dir_template) != nullptr, "cannot make a folder");
  const fs::path dir = dir_template;
  const fs::path tree = dir / "whatsapp";
  expect(test_util::run_program({kPython, ref_script(), "whatsapp-tree", tree, std::to_string(kMessages)}).exit_code == 0,
         "cannot make the WhatsApp tree");
  const std::string db = (tree / "Apps/group.net.whatsapp.WhatsApp.shared/ChatStorage.sqlite").string();

  if (want_pages) {
    const fs::path script = dir / "pages.sql";
    expect(write_file_atomic(script, page_queries(kMessages / kPage)).has_value(), "cannot write the queries");
    const bench::Round ours = [&]() -> std::optional<double> {
      const auto t0 = std::chrono::steady_clock::now();
      std::size_t seen = 0;
      for (int offset = 0;;) {
        auto page = wa::read_whatsapp_messages(tree.string(), kJid, kPage, offset);
        if (!page) return std::nullopt;
        seen += page->Messages.size();
        offset = page->NextOffset;
        if (!page->HasMore) break;
      }
      if (seen != static_cast<std::size_t>(kMessages)) return std::nullopt;
      return seconds_since(t0) * 1000;
    };
    const bench::Round ref = [&]() -> std::optional<double> {
      const auto t0 = std::chrono::steady_clock::now();
      const auto r = test_util::run_program(
          {"/bin/sh", "-c", "exec /usr/bin/sqlite3 -batch -readonly \"$0\" < \"$1\" > /dev/null", db, script.string()});
      if (r.exit_code != 0) return std::nullopt;
      return seconds_since(t0) * 1000;
    };
    expect(bench::compare("whatsapp_page_read", "ms", bench::Better::kLower, ours, ref), "a page round failed");
  }

  if (want_list) {
    const fs::path chats = dir / "chats";
    expect(test_util::run_program({kPython, ref_script(), "chat-list-tree", chats, std::to_string(kChats),
                                   std::to_string(kMessages)})
                   .exit_code == 0,
           "cannot make the chat list tree");
    std::string answer;
    const bench::Round ours = [&]() -> std::optional<double> {
      const auto t0 = std::chrono::steady_clock::now();
      answer = services::content::ReadUnbackWhatsAppChats(chats.string()).to_text().str();
      return seconds_since(t0) * 1000;
    };
    const bench::Round ref = [&]() -> std::optional<double> { return python_seconds({kPython, ref_script(), "chat-list", chats}); };
    expect(bench::compare("whatsapp_chat_list", "ms", bench::Better::kLower, ours, ref, 7), "a chat list round failed");
    // The same work: the same answer, chat for chat.
    const fs::path ref_out = dir / "chats.json";
    expect(test_util::run_program({kPython, ref_script(), "chat-list", chats, ref_out}).exit_code == 0,
           "the reference chat list failed");
    const auto ref_text = read_file(ref_out);
    expect(ref_text && nlohmann::json::parse(*ref_text) == nlohmann::json::parse(answer) &&
               nlohmann::json::parse(answer)["Data"].size() == static_cast<std::size_t>(kChats),
           "the two chat lists differ");
  }

  if (want_csv) {
    const fs::path ours_out = dir / "ours.csv", ref_out = dir / "ref.csv";
    const bench::Round ours = [&]() -> std::optional<double> {
      fs::remove(ours_out);
      ui.path = ours_out.string();
      const auto t0 = std::chrono::steady_clock::now();
      const auto r = wa::export_whatsapp_chat(ui, tree.string(), kJid, "csv");
      if (!r) return std::nullopt;
      return seconds_since(t0) * 1000;
    };
    const bench::Round ref = [&]() -> std::optional<double> {
      return python_seconds({kPython, ref_script(), "csv", db, kJid, ref_out.string()});
    };
    expect(bench::compare("chat_export_csv", "ms", bench::Better::kLower, ours, ref), "a CSV round failed");
    // The same work: the two files are the same bytes.
    const auto ours_csv = read_file(ours_out), ref_csv = read_file(ref_out);
    expect(ours_csv && ref_csv && *ours_csv == *ref_csv, "the two CSV files differ");
  }

  if (want_xlsx) {
    const fs::path wechat = dir / "wechat";
    expect(test_util::run_program({kPython, std::string(TOBRIN_SOURCE_DIR) + "/unback/wechat/oracle/wechat_tree.py",
                                   wechat.string()})
                   .exit_code == 0 &&
               test_util::run_program({kPython, ref_script(), "wechat-chat", wechat, std::to_string(kWeChatMessages),
                                       std::to_string(kPictures)})
                       .exit_code == 0,
           "cannot make the WeChat tree");
    unback::wechat::prepare_wechat_reader();
    const std::string account = "d4ef1c150ace9ab890ff3a0a079aea7e";
    int round = 0;
    const bench::Round ours = [&]() -> std::optional<double> {
      const fs::path out = dir / ("ours" + std::to_string(++round)) / "chat.xlsx";
      fs::create_directories(out.parent_path());
      ui.path = out.string();
      const auto t0 = std::chrono::steady_clock::now();
      const auto r = unback::wechat::export_wechat_chat(ui, wechat.string(), account, "wxid_big", "excel",
                                                         services::content::wechat_voice_cache_dir());
      if (!r) return std::nullopt;
      return seconds_since(t0) * 1000;
    };
    const bench::Round ref = [&]() -> std::optional<double> {
      const fs::path out = dir / ("ref" + std::to_string(round)) / "chat.xlsx";
      fs::create_directories(out.parent_path());
      return python_seconds({kPython, ref_script(), "xlsx", wechat.string(), out.string()});
    };
    expect(bench::compare("chat_export_xlsx", "ms", bench::Better::kLower, ours, ref, 5), "a workbook round failed");
  }
  fs::remove_all(dir);
  return 0;
}
