// Native file dialogs, behind one interface with three providers:
//   - GTK's GtkFileChooserNative whenever a display is present (platform/gtk/),
//   - a scripted provider when TOBRIN_DIALOG_SCRIPT=<file> is set (tests and
//     unattended runs; see scripted_dialogs below),
//   - otherwise every dialog answers "cancelled" and logs that it could not ask.
// A cancelled dialog is no error: the path is "" (the list is empty).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace tobrin::platform {

struct FileFilter {
  std::string display_name;  // may be empty: the pattern is shown instead
  std::string pattern;       // shell form, e.g. "*.ipa"
};

struct SaveDialogOptions {
  std::string title;
  std::string default_name;
  bool can_create_folders = false;
};

struct OpenDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
};

// Each call blocks until the user (or the script) answers. Thread-safe: calls
// may come from any bridge thread.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual Result<std::string> save_file(const SaveDialogOptions& options) = 0;
  virtual Result<std::string> open_file(const OpenDialogOptions& options) = 0;
  virtual Result<std::vector<std::string>> open_files(const OpenDialogOptions& options) = 0;
  virtual Result<std::string> open_directory(const std::string& title) = 0;
};

// Environment variable that selects the scripted provider.
inline constexpr const char* kDialogScriptEnv = "TOBRIN_DIALOG_SCRIPT";

// The scripted provider. The file holds one JSON object per line; the n-th
// dialog the program opens takes the n-th answer (blank lines and lines that
// start with '#' do not count). The file is read again at each dialog, so a
// test may append answers while the program runs.
//   {"dialog": "save", "path": "/tmp/out.log"}
//   {"dialog": "open", "path": "/tmp/app.ipa"}
//   {"dialog": "open-multiple", "paths": ["/tmp/a", "/tmp/b"]}
//   {"dialog": "folder", "path": "/tmp/data"}
//   {"dialog": "folder", "cancel": true}
//   {"dialog": "open", "error": "dialog failed"}     (the dialog fails)
// "dialog" names the kind the answer is meant for; a different kind is an
// error (so a test notices a dialog it did not expect). With no answer left,
// the dialog is cancelled and that is logged. A line that is not such an
// object fails the dialog with an error that names the line.
std::unique_ptr<Dialogs> scripted_dialogs(std::string script_path);

// The provider for a machine with neither a display nor a script.
std::unique_ptr<Dialogs> cancelling_dialogs();

// Puts text on the system clipboard. Thread-safe.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Result<void> set_text(const std::string& text) = 0;
};

// The clipboard of a machine without a display: every call fails with
// "clipboard: no display".
std::unique_ptr<Clipboard> no_clipboard();

}  // namespace tobrin::platform
