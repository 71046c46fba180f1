// The desktop's file dialogs for the page: a file to open, a place to save
// one, a folder. They run modally over the window with GTK's native chooser,
// which uses the desktop's own dialog where a portal offers one.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "shell/gtk/gtk_shell.hpp"

namespace emberwick::shell::gtk {
namespace {

GtkFileChooserAction action_for(FileChoice::Mode mode) {
  switch (mode) {
    case FileChoice::Mode::Save: return GTK_FILE_CHOOSER_ACTION_SAVE;
    case FileChoice::Mode::Folder: return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case FileChoice::Mode::Open: break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

// Under automation nobody can press a desktop dialog's buttons, so the
// driver answers ahead: the file EMBERWICK_DIALOG_ANSWER names holds the
// path to choose (empty for Cancel), and is used once.
std::optional<std::string> automation_answer() {
  const char* file = std::getenv("EMBERWICK_DIALOG_ANSWER");
  if (file == nullptr || *file == '\0') return std::nullopt;
  std::ifstream in(file);
  std::string path;
  if (!in || !std::getline(in, path)) return std::nullopt;
  in.close();
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::string> GtkShell::choose_path(const FileChoice& choice) {
  if (setup_.automation) return automation_answer();
  const GtkFileChooserAction action = action_for(choice.mode);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      choice.title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr, action,
      choice.mode == FileChoice::Mode::Save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (choice.mode == FileChoice::Mode::Save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!choice.suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, choice.suggested_name.c_str());
  }
  for (const FileFilter& wanted : choice.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    for (const std::string& extension : wanted.extensions)
      gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(chooser)) {
      chosen = name;
      g_free(name);
    }
  }
  g_object_unref(dialog);
  return chosen;
}

}  // namespace emberwick::shell::gtk
