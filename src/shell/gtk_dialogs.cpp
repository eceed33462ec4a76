/*
 * Shows GTK message boxes and native file choosers for page requests, and hands each answer to a
 * `done` callback. The three public functions read their JSON arguments with args_of and stop if
 * that yields nothing. The open and save dialogs share one helper, chooser, which differs by
 * action; the message box is built on its own. None of them waits: each shows its dialog and
 * returns, so the callback is copied to the heap and the "response" handler owns it from then on.
 */
#include "shell/gtk_dialogs.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shell/config.hpp"

namespace quenwick_lib::shell {

namespace {

// ---- Arguments of the dialog services ------------------------------------------------------

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct MessageArgs {
  std::string message;
  std::optional<std::string> title;
  std::optional<std::string> kind;     // "info" (default), "warning", "error"
  std::optional<std::string> buttons;  // "ok" (default), "okCancel", "yesNo"
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

// When `directory` is set the chooser picks folders instead of files; `multiple` applies in both
// cases and makes the answer a list, even for a single choice.
struct OpenArgs {
  std::optional<std::string> title;
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

struct SaveArgs {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

QW_RECORD(FileFilter, name, extensions)
QW_RECORD(MessageArgs, message, title, kind, buttons, ok_label, cancel_label)
QW_RECORD(OpenArgs, title, directory, multiple, default_path, filters)
QW_DEFAULTED(OpenArgs, directory, multiple, filters)
QW_RECORD(SaveArgs, title, default_path, filters)
QW_DEFAULTED(SaveArgs, filters)

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      if (ext == "*") {
        // A lone "*" must skip the pattern building below, which would give "*.*" and hide names
        // without a dot, such as README.
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // Case-insensitive: "jpg" matches IMG_1.JPG too.
      std::string pattern = "*.";
      // Each ASCII letter becomes a two-letter class and other characters stay as they are: "mp3"
      // gives "*.[mM][pP]3".
      for (char c : ext) {
        if (g_ascii_isalpha(c)) pattern += fmt::format("[{}{}]", g_ascii_tolower(c), g_ascii_toupper(c));
        else pattern += c;
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    // The chooser takes over the filter's floating reference, so there is nothing to release here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Gives an empty string, not null, for a file that has no local path. The GFile stays the caller's
// to release.
std::string file_chooser_path(GFile* file) {
  char* path = g_file_get_path(file);
  std::string out = path ? path : "";
  g_free(path);
  return out;
}

// Builds the native chooser, shows it and returns at once; the answer comes later from the
// "response" handler. A missing title becomes "Save" or "Open" by action.
void chooser(GtkWindow* parent, GtkFileChooserAction action, const std::optional<std::string>& title,
             const std::optional<std::string>& default_path, const std::vector<FileFilter>& filters, bool multiple,
             const Done& done) {
  const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title.value_or(save ? "Save" : "Open").c_str(), parent, action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(fc, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (default_path && !default_path->empty()) {
    std::filesystem::path p(*default_path);
    std::error_code ec;
    // With the error_code overload a path that can't be examined counts as "not a directory"
    // instead of throwing.
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(fc, p.c_str());
    } else {
      // For "/tmp/out/list.txt" the chooser starts in /tmp/out, and a save proposes list.txt. A
      // bare "list.txt" has no parent, so the starting folder is left alone.
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
      if (save) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
      else gtk_file_chooser_set_filename(fc, p.c_str());
    }
  }
  add_filters(fc, filters);
  struct State {
    Done done;
    bool multiple;
  };
  // Lives on the heap because `done` and `multiple` are needed after this function has returned.
  auto* state = new State{done, multiple};
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     // Takes ownership, so the state is freed when the handler ends. The handler
                     // may therefore run only once for each chooser.
                     std::unique_ptr<State> s(static_cast<State*>(data));
                     // Stays null for responses other than accept, which is how a cancelled
                     // chooser is reported.
                     Json result(nullptr);
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GtkFileChooser* c = GTK_FILE_CHOOSER(d);
                       if (s->multiple) {
                         result = Json::array();
                         GSList* files = gtk_file_chooser_get_files(c);
                         for (GSList* f = files; f; f = f->next) result.push_back(file_chooser_path(G_FILE(f->data)));
                         // The list and a reference to each file in it belong to the caller, so
                         // both are released.
                         g_slist_free_full(files, g_object_unref);
                       } else if (GFile* file = gtk_file_chooser_get_file(c)) {
                         result = file_chooser_path(file);
                         g_object_unref(file);
                       }
                     }
                     // The native dialog is not a widget owned by its parent: the reference from
                     // its creation is dropped here, and `d` must not be used afterwards.
                     g_object_unref(d);
                     s->done(result);
                   }),
                   state);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

void message_dialog(GtkWindow* parent, const Json& args, const Done& done) {
  auto a = args_of<MessageArgs>(args, "message", done);
  if (!a) return;
  GtkMessageType type = GTK_MESSAGE_INFO;
  // An absent or unknown kind compares unequal to both strings and leaves the dialog at info.
  if (a->kind == "warning") type = GTK_MESSAGE_WARNING;
  else if (a->kind == "error") type = GTK_MESSAGE_ERROR;
  const std::string buttons = a->buttons.value_or("ok");
  // An unknown value gives a single button, like "ok".
  const bool two = buttons == "okCancel" || buttons == "yesNo";
  // The text goes in through "%s", so a percent sign in it is shown and not read as a format. With
  // a title, the title is the main text and the message goes below it; without one, the message is
  // the main text.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_NONE, "%s", a->title ? a->title->c_str() : a->message.c_str());
  if (a->title) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", a->message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), a->title.value_or(std::string(kProductName)).c_str());
  if (two) {
    const std::string no = a->cancel_label.value_or(buttons == "yesNo" ? "No" : "Cancel");
    gtk_dialog_add_button(GTK_DIALOG(dialog), no.c_str(), GTK_RESPONSE_CANCEL);
  }
  const std::string yes = a->ok_label.value_or(buttons == "yesNo" ? "Yes" : "OK");
  gtk_dialog_add_button(GTK_DIALOG(dialog), yes.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* box = new Done(done);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     // Owns the copied callback until the handler ends. The dialog is destroyed
                     // before the callback runs, and a response other than OK, such as closing the
                     // dialog with Escape, answers false.
                     std::unique_ptr<Done> finish(static_cast<Done*>(data));
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*finish)(Json(response == GTK_RESPONSE_OK));
                   }),
                   box);
  gtk_widget_show_all(dialog);
}

void open_dialog(GtkWindow* parent, const Json& args, const Done& done) {
  auto a = args_of<OpenArgs>(args, "open", done);
  if (!a) return;
  chooser(parent, a->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, a->title, a->default_path,
          a->filters, a->multiple, done);
}

void save_dialog(GtkWindow* parent, const Json& args, const Done& done) {
  auto a = args_of<SaveArgs>(args, "save", done);
  if (!a) return;
  chooser(parent, GTK_FILE_CHOOSER_ACTION_SAVE, a->title, a->default_path, a->filters, false, done);
}

}  // namespace quenwick_lib::shell
