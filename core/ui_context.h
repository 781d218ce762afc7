// The handle through which the back end talks to the window (or, in serve
// mode, to every open page): events, native dialogs, clipboard, title, quit.
//
// app/ implements it on top of platform/ and installs it once, when the
// window has started (onStartup). Code that may run earlier (a bound call that
// arrives while the page loads) tests ui_context() for null first.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tobrin::core {

struct FileFilter {
  std::string display_name;
  std::string pattern;  // e.g. "*.json"
};

struct SaveDialogOptions {
  std::string title;
  std::string default_file_name;
  bool can_create_folders = false;
  std::vector<FileFilter> filters;
};

struct OpenDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
};

class UiContext {
 public:
  virtual ~UiContext() = default;

  // Sends one named event with one JSON payload to the front end. Never blocks
  // on the page; thread-safe.
  virtual void emit(std::string_view name, const nlohmann::ordered_json& payload) = 0;
  // The same with the payload already encoded as one JSON value without a
  // line break, for senders that write it themselves. A context that cannot
  // pass text on reads it back into emit(); text that is no JSON is dropped
  // (logged).
  virtual void emit_json_text(std::string_view name, std::string_view json_text);

  // Dialogs block the calling thread until the user closes them. A cancelled
  // dialog is no error: the path is "" (the list empty).
  virtual Result<std::string> save_file_dialog(const SaveDialogOptions& options) = 0;
  virtual Result<std::string> open_file_dialog(const OpenDialogOptions& options) = 0;
  virtual Result<std::vector<std::string>> open_multiple_files_dialog(const OpenDialogOptions& options) = 0;
  virtual Result<std::string> open_directory_dialog(const OpenDialogOptions& options) = 0;

  virtual Result<void> set_clipboard_text(std::string_view text) = 0;
  virtual Result<void> set_title(std::string_view title) = 0;
  virtual void quit() = 0;
};

// Publishes the process-wide context; the first call wins, later calls are
// ignored (it is set once and never cleared). Thread-safe.
void set_ui_context(std::shared_ptr<UiContext> context);
// The context, or null before set_ui_context().
std::shared_ptr<UiContext> ui_context();
// Emits through the context when it is set; otherwise drops the event.
void emit_event(std::string_view name, const nlohmann::ordered_json& payload);
void emit_event_json_text(std::string_view name, std::string_view json_text);
void reset_ui_context_ForTesting();

}  // namespace tobrin::core
