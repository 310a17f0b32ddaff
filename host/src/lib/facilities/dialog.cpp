#include "facilities/dialog.hpp"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "base/diagnostics.hpp"
#include "facilities/dialog_options.hpp"
#include "glue/glib.hpp"
#include "web/native_window.hpp"
#include "web/window.hpp"

namespace brrap {

namespace {

// One open dialog and the request it answers: exactly once, with the
// choice on a response, or with null when the dialog goes without one.
class OpenDialog {
 public:
  OpenDialog(std::function<void(Result<Json>)> respond, bool multiple)
      : respond_(std::move(respond)), multiple_(multiple) {}
  ~OpenDialog() { answer(Json(nullptr)); }

  // Also runs from the destructor and GTK's handlers: nothing escapes.
  void answer(Json value) noexcept {
    if (!respond_) return;
    auto respond = std::move(respond_);
    respond_ = nullptr;
    try {
      respond(std::move(value));
    } catch (...) {
      report_caught("answering the file dialog's request");
    }
  }

  Json choice(GtkFileChooser* chooser) const {
    std::vector<std::string> paths;
    std::unique_ptr<GSList, decltype(&g_slist_free)> files(gtk_file_chooser_get_filenames(chooser),
                                                           g_slist_free);
    for (GSList* file = files.get(); file; file = file->next)
      paths.emplace_back(glib::take_string(static_cast<char*>(file->data)).get());
    if (multiple_) return paths;
    if (paths.empty()) return nullptr;
    return paths.front();
  }

 private:
  std::function<void(Result<Json>)> respond_;
  bool multiple_;
};

void dialog_response_cb(GtkDialog* dialog, gint response, gpointer data) noexcept {
  auto* open = static_cast<OpenDialog*>(data);
  try {
    open->answer(response == GTK_RESPONSE_ACCEPT ? open->choice(GTK_FILE_CHOOSER(dialog))
                                                 : Json(nullptr));
  } catch (...) {
    // The choice could not be read: the user gets what a cancel gives.
    report_caught("reading the file chooser's choice");
    open->answer(Json(nullptr));
  }
  // Destroying it drops its last reference, and with that the OpenDialog.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Whoever destroys the dialog, the page gets its answer now.
void dialog_destroy_cb(GtkWidget*, gpointer data) noexcept {
  static_cast<OpenDialog*>(data)->answer(Json(nullptr));
}

void add_filter(GtkFileChooser* chooser, const OpenOptions::Filter& filter) {
  auto* gtk_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
  for (const auto& extension : filter.extensions)
    gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
  gtk_file_chooser_add_filter(chooser, gtk_filter);
}

// The file dialog that is open, if any. The page cannot stack choosers: a
// burst of requests would open one modal chooser each.
GtkWidget* open_dialog = nullptr;

void forget_open_dialog_cb(GtkWidget* dialog, gpointer) noexcept {
  if (open_dialog == dialog) open_dialog = nullptr;
}

void open_file_dialog(Request& request, const OpenOptions& options) {
  auto action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWindow* parent = request.window ? gtk_window_of(*request.window) : nullptr;
  // The dialog is a toplevel: GTK keeps it until it is destroyed, in its
  // response handler or by anyone else.
  auto* dialog = gtk_file_chooser_dialog_new(options.title ? options.title->c_str() : "Open File",
                                             parent, action, "_Cancel", GTK_RESPONSE_CANCEL, "_Open",
                                             GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_create_folders(chooser, options.can_create_directories);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const auto& filter : options.filters) add_filter(chooser, filter);
  if (options.default_path) {
    if (g_file_test(options.default_path->c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
    else
      gtk_file_chooser_set_filename(chooser, options.default_path->c_str());
  }
  auto* open = new OpenDialog(std::move(request.respond), options.multiple);
  g_object_set_data_full(G_OBJECT(dialog), "brrap-open-dialog", open,
                         [](gpointer o) { delete static_cast<OpenDialog*>(o); });
  g_signal_connect(dialog, "response", G_CALLBACK(dialog_response_cb), open);
  g_signal_connect(dialog, "destroy", G_CALLBACK(dialog_destroy_cb), open);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  open_dialog = dialog;
  g_signal_connect(dialog, "destroy", G_CALLBACK(forget_open_dialog_cb), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace

void dialog_open(Request& request) {
  auto options = read_open_options(request);
  if (!options) {
    request.respond(options.error());
    return;
  }
  if (open_dialog) {
    gtk_window_present(GTK_WINDOW(open_dialog));
    request.respond(Json(nullptr));
    return;
  }
  open_file_dialog(request, *options);
}

}  // namespace brrap
