// GTK's dialogs for the window-shell services "message", "open" and "save": a message with one
// or two buttons, and the system's file chooser for opening files or folders and for saving.
// Each is modal over its parent window and answers through `done` once the user has chosen:
// true or false for a message; a path, a list of paths (`multiple`) or null when cancelled for
// a chooser. Arguments that don't read answer their error at once. Call on the GTK thread.
#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "lib/commands.hpp"
#include "shell/services.hpp"

namespace quenwick_lib::shell {

// {message, title?, kind? ("info", "warning", "error"), buttons? ("ok", "okCancel", "yesNo"),
//  okLabel?, cancelLabel?}
void message_dialog(GtkWindow* parent, const Json& args, const Done& done);
// {title?, directory, multiple, defaultPath?, filters: [{name, extensions}]}
void open_dialog(GtkWindow* parent, const Json& args, const Done& done);
// {title?, defaultPath?, filters}; an existing file is replaced only after the user confirms.
void save_dialog(GtkWindow* parent, const Json& args, const Done& done);

}  // namespace quenwick_lib::shell
