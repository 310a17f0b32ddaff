#include "facilities/dialog.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/diagnostics.hpp"
#include "glue/glib.hpp"
#include "web/arguments.hpp"
#include "web/window.hpp"

namespace brrap {

namespace {

// The open dialog's options, as the page's dialog API sends them.
struct OpenOptions {
  std::optional<std::string> title;
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> default_path;
  bool can_create_directories = false;
};

// A field that must have JSON type `Type` when present and not null.
template <typename Type>
Result<std::optional<Type>> field(const Request& request, const Json& options, const char* key,
                                  Json::value_t kind, const char* expected) {
  auto found = options.find(key);
  if (found == options.end() || found->is_null()) return std::optional<Type>();
  if (found->type() != kind)
    return invalid_args(request, "options",
                        type_mismatch(*found, expected) + " for `" + key + "`");
  auto value = found->get<Type>();
  if constexpr (std::is_same_v<Type, std::string>)
    if (holds_nul(value))
      return invalid_args(request, "options", kNulInString + std::string(" for `") + key + "`");
  return std::optional<Type>(std::move(value));
}

Result<std::vector<OpenOptions::Filter>> read_filters(const Request& request, const Json& options) {
  auto list = field<Json>(request, options, "filters", Json::value_t::array, "a sequence");
  if (!list) return list.error();
  std::vector<OpenOptions::Filter> filters;
  if (!*list) return filters;
  for (const auto& entry : **list) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
        !entry.contains("extensions") || !entry["extensions"].is_array())
      return invalid_args(request, "options",
                          "a filter needs a string `name` and a list of `extensions`");
    OpenOptions::Filter filter{entry["name"].get<std::string>(), {}};
    if (holds_nul(filter.name))
      return invalid_args(request, "options", kNulInString + std::string(" for a filter's `name`"));
    for (const auto& extension : entry["extensions"]) {
      if (!extension.is_string())
        return invalid_args(request, "options", type_mismatch(extension, "a string extension"));
      filter.extensions.push_back(extension.get<std::string>());
      if (holds_nul(filter.extensions.back()))
        return invalid_args(request, "options", kNulInString + std::string(" for an extension"));
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

Result<OpenOptions> read_open_options(const Request& request) {
  auto given = arg<Json>(request, "options");
  if (!given) return given.error();
  const Json& options = *given;

  OpenOptions open;
  auto title = field<std::string>(request, options, "title", Json::value_t::string, "a string");
  auto multiple = field<bool>(request, options, "multiple", Json::value_t::boolean, "a boolean");
  auto directory = field<bool>(request, options, "directory", Json::value_t::boolean, "a boolean");
  auto default_path =
      field<std::string>(request, options, "defaultPath", Json::value_t::string, "a string");
  auto create =
      field<bool>(request, options, "canCreateDirectories", Json::value_t::boolean, "a boolean");
  auto filters = read_filters(request, options);
  for (const Failure* error : {title ? nullptr : &title.error(), multiple ? nullptr : &multiple.error(),
                             directory ? nullptr : &directory.error(),
                             default_path ? nullptr : &default_path.error(),
                             create ? nullptr : &create.error(), filters ? nullptr : &filters.error()})
    if (error) return *error;
  // `recursive`, `pickerMode` and `fileAccessMode` mean nothing to GTK's
  // chooser and are accepted as they come.
  open.title = *title;
  open.multiple = multiple->value_or(false);
  open.directory = directory->value_or(false);
  open.default_path = *default_path;
  open.can_create_directories = create->value_or(false);
  open.filters = std::move(filters).value();
  return open;
}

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

// GTK 3's patterns tell letter case apart, and files from other systems often
// come as LOUD.WAV: each ASCII letter of the extension matches in both cases.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c))
      pattern += std::string{'[', g_ascii_tolower(c), g_ascii_toupper(c), ']'};
    else
      pattern += c;
  }
  return pattern;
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
  auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWindow* parent = request.window ? request.window->gtk_window() : nullptr;
  // The dialog is a toplevel: GTK keeps it until it is destroyed, in its
  // response handler or by anyone else.
  auto* dialog = gtk_file_chooser_dialog_new(options.title ? options.title->c_str() : "Open File",
                                             parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                             "_Open", GTK_RESPONSE_ACCEPT, nullptr);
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
