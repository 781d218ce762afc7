/*
 * Shows GTK's native file choosers and writes to the clipboard, turning callback-driven GTK calls
 * into calls that return a result. Each dialog method fills a ChooserSpec and passes it to run,
 * which builds and shows the chooser through invoke and then blocks on a future. The main loop
 * later delivers the user's response to on_response, which fulfils the matching promise.
 * Cancelling is not an error: it comes back as an empty string or an empty list.
 */
#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "base/log.h"
#include "platform/gtk/gtk_ui.h"

namespace tobrin::platform::gtk {
namespace {

struct ChooserSpec {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title;
  std::string default_name;
  bool create_folders = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
};

using Answer = std::vector<std::string>;

// Carries one dialog's answer from the response handler to the thread waiting in run.
struct Pending {
  std::promise<Answer> answer;
};

// Takes ownership of pending and drops the dialog's reference, so it must run once per dialog. Any
// response but ACCEPT leaves paths empty, which the callers read as cancelled.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  Answer paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    // The list and each name in it belong to the caller, so every string is freed after copying
    // and the list nodes afterwards.
    for (GSList* it = files; it != nullptr; it = it->next) {
      paths.emplace_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
  }
  pending->answer.set_value(std::move(paths));
  g_object_unref(dialog);
}

class NativeDialogs final : public Dialogs {
 public:
  explicit NativeDialogs(const Window* parent) : parent_(parent) {}

  Result<std::string> save_file(const SaveDialogOptions& o) override {
    ChooserSpec spec{GTK_FILE_CHOOSER_ACTION_SAVE, o.title, o.default_name, o.can_create_folders, false, {}};
    return first(TRY(run(spec)));
  }
  Result<std::string> open_file(const OpenDialogOptions& o) override {
    ChooserSpec spec{GTK_FILE_CHOOSER_ACTION_OPEN, o.title, "", false, false, o.filters};
    return first(TRY(run(spec)));
  }
  Result<std::vector<std::string>> open_files(const OpenDialogOptions& o) override {
    ChooserSpec spec{GTK_FILE_CHOOSER_ACTION_OPEN, o.title, "", false, true, o.filters};
    return run(spec);
  }
  Result<std::string> open_directory(const std::string& title) override {
    ChooserSpec spec{GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, "", false, false, {}};
    return first(TRY(run(spec)));
  }

 private:
  static std::string first(const Answer& a) { return a.empty() ? std::string() : a.front(); }

  Result<Answer> run(const ChooserSpec& spec) {
    auto* pending = new Pending;
    std::future<Answer> answer = pending->answer.get_future();
    // On failure the dialog was never created; `pending` is left to the
    // source that may still hold it (only ever at shutdown).
    TRY(invoke([&] {
      GtkWindow* parent = parent_ != nullptr ? GTK_WINDOW(parent_->native()) : nullptr;
      GtkFileChooserNative* dialog =
          gtk_file_chooser_native_new(spec.title.c_str(), parent, spec.action, nullptr, nullptr);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
      gtk_file_chooser_set_local_only(chooser, TRUE);
      gtk_file_chooser_set_select_multiple(chooser, spec.multiple);
      if (spec.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_create_folders(chooser, spec.create_folders);
        if (!spec.default_name.empty()) gtk_file_chooser_set_current_name(chooser, spec.default_name.c_str());
      }
      for (const FileFilter& f : spec.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        // A filter without a display name shows its pattern, so {"", "*.ipa"} is listed as *.ipa.
        gtk_file_filter_set_name(filter, (f.display_name.empty() ? f.pattern : f.display_name).c_str());
        gtk_file_filter_add_pattern(filter, f.pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
      }
      g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }));
    // invoke returned once the dialog was shown, not answered. The wait is cut into 100 ms slices
    // so that a loop which ends with the dialog open is noticed and counts as cancelled.
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (loop_ended()) {
        log::warn("dialog still open at shutdown; cancelled", {{"title", spec.title}});
        return Answer();
      }
    }
    return answer.get();
  }

  const Window* parent_;
};

class NativeClipboard final : public Clipboard {
 public:
  Result<void> set_text(const std::string& text) override {
    return invoke([&] {
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
      // Asks for the text to be kept after the process exits, which works where the desktop has a
      // clipboard manager.
      gtk_clipboard_store(cb);
    });
  }
};

}  // namespace

std::unique_ptr<Dialogs> native_dialogs(const Window* parent) { return std::make_unique<NativeDialogs>(parent); }
std::unique_ptr<Clipboard> native_clipboard() { return std::make_unique<NativeClipboard>(); }

}  // namespace tobrin::platform::gtk
