#include "platform/dialogs.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/log.h"

namespace tobrin::platform {
namespace {

using Json = nlohmann::json;

class ScriptedDialogs final : public Dialogs {
 public:
  explicit ScriptedDialogs(std::string path) : path_(std::move(path)) {}

  Result<std::string> save_file(const SaveDialogOptions& o) override {
    return single(TRY(next("save", o.title)));
  }
  Result<std::string> open_file(const OpenDialogOptions& o) override {
    return single(TRY(next("open", o.title)));
  }
  Result<std::vector<std::string>> open_files(const OpenDialogOptions& o) override {
    auto answer = TRY(next("open-multiple", o.title));
    std::vector<std::string> out;
    if (!answer) return out;
    const Json& paths = (*answer)["paths"];
    if (!paths.is_array()) return fail(where_ + ": \"paths\" must be a list of strings", ErrorKind::kMalformed);
    for (const Json& p : paths) {
      if (!p.is_string()) return fail(where_ + ": \"paths\" must be a list of strings", ErrorKind::kMalformed);
      out.push_back(p.get<std::string>());
    }
    return out;
  }
  Result<std::string> open_directory(const std::string& title) override {
    return single(TRY(next("folder", title)));
  }

 private:
  Result<std::string> single(const std::optional<Json>& answer) {
    if (!answer) return std::string();
    const Json& p = (*answer)["path"];
    if (!p.is_string()) return fail(where_ + ": \"path\" must be a string", ErrorKind::kMalformed);
    return p.get<std::string>();
  }

  // The next answer, or nullopt for a cancelled dialog.
  Result<std::optional<Json>> next(std::string_view kind, const std::string& title) {
    std::lock_guard lk(mu_);
    std::ifstream in(path_);
    if (!in) return fail("dialog script " + path_ + ": cannot open", ErrorKind::kIo);
    std::string line;
    std::size_t seen = 0;
    std::size_t line_no = 0;
    while (std::getline(in, line)) {
      ++line_no;
      if (line.find_first_not_of(" \t\r") == std::string::npos || line.front() == '#') continue;
      if (seen++ < used_) continue;
      ++used_;
      where_ = "dialog script " + path_ + " line " + std::to_string(line_no);
      log::info("dialog answered from script", {{"dialog", std::string(kind)}, {"title", title}, {"line", std::to_string(line_no)}});
      Json j = Json::parse(line, nullptr, false);
      if (j.is_discarded() || !j.is_object()) return fail(where_ + ": not a JSON object", ErrorKind::kMalformed);
      if (j.contains("dialog") && j["dialog"] != kind) {
        return fail(where_ + ": answer for a \"" + j["dialog"].dump() + "\" dialog, but a \"" + std::string(kind) +
                    "\" dialog was opened");
      }
      if (j.contains("error")) return fail(j["error"].is_string() ? j["error"].get<std::string>() : j["error"].dump());
      if (j.value("cancel", false)) return std::optional<Json>();
      return std::optional<Json>(std::move(j));
    }
    log::warn("dialog script has no answer left; dialog cancelled", {{"dialog", std::string(kind)}, {"title", title}});
    return std::optional<Json>();
  }

  std::string path_;
  std::mutex mu_;
  std::size_t used_ = 0;
  std::string where_;
};

class CancellingDialogs final : public Dialogs {
 public:
  Result<std::string> save_file(const SaveDialogOptions& o) override { return cancelled("save", o.title); }
  Result<std::string> open_file(const OpenDialogOptions& o) override { return cancelled("open", o.title); }
  Result<std::vector<std::string>> open_files(const OpenDialogOptions& o) override {
    cancelled("open-multiple", o.title);
    return std::vector<std::string>();
  }
  Result<std::string> open_directory(const std::string& title) override { return cancelled("folder", title); }

 private:
  static std::string cancelled(std::string_view kind, const std::string& title) {
    log::warn("no display and no dialog script; dialog cancelled", {{"dialog", std::string(kind)}, {"title", title}});
    return std::string();
  }
};

class NoClipboard final : public Clipboard {
 public:
  Result<void> set_text(const std::string&) override { return fail("clipboard: no display", ErrorKind::kUnsupported); }
};

}  // namespace

std::unique_ptr<Dialogs> scripted_dialogs(std::string script_path) {
  return std::make_unique<ScriptedDialogs>(std::move(script_path));
}
std::unique_ptr<Dialogs> cancelling_dialogs() { return std::make_unique<CancellingDialogs>(); }
std::unique_ptr<Clipboard> no_clipboard() { return std::make_unique<NoClipboard>(); }

}  // namespace tobrin::platform
