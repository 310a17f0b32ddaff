#include "facilities/autostart.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <system_error>

#include "base/resource_dir.hpp"
#include "glue/glib.hpp"

namespace brrap {

namespace {

namespace fs = std::filesystem;

using KeyFilePtr = std::unique_ptr<GKeyFile, glue::Deleter<g_key_file_unref>>;

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

// The characters the desktop-entry rules reserve in an Exec argument: one
// that holds any of them is quoted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// One argument as the Exec rules quote it, before the string escape that
// the key file applies to the whole value.
std::string quoted_argument(std::string_view argument) {
  std::string out;
  bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  if (quote) out += '"';
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    // A literal percent sign, not a field code.
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

Result<std::string> checked_text(std::string_view text, std::string_view what) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return Failure{std::string(what) + " is not UTF-8, which an autostart entry cannot hold"};
  for (char c : text)
    if (is_control(static_cast<unsigned char>(c)))
      return Failure{std::string(what) +
                     " holds a control character, which an autostart entry cannot hold"};
  return std::string(text);
}

std::string errno_text(int error) { return std::generic_category().message(error); }

}  // namespace

Result<std::string> autostart_exec_value(const fs::path& program,
                                         const std::vector<std::string>& arguments) {
  auto checked = checked_text(program.native(), "the program's path");
  if (!checked) return checked.error();
  std::string exec = quoted_argument(*checked);
  for (const auto& argument : arguments) {
    auto text = checked_text(argument, "a launch argument");
    if (!text) return text.error();
    exec += ' ' + quoted_argument(*text);
  }
  return exec;
}

Result<void> enable_autostart(const AutostartEntry& entry) {
  auto exec = autostart_exec_value(entry.program, entry.arguments);
  if (!exec) return exec.error();
  KeyFilePtr file(g_key_file_new());
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE,
                        G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, entry.name.c_str());
  if (!entry.comment.empty())
    g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_COMMENT, entry.comment.c_str());
  if (!entry.icon.empty())
    g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_ICON, entry.icon.c_str());
  // Set as a string, so that the key file adds the string escape of the
  // backslash over the quoting.
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, exec->c_str());
  g_key_file_set_boolean(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(file.get(), kGroup, "X-GNOME-Autostart-enabled", TRUE);

  std::string folder = entry.file.parent_path();
  // As the XDG rules ask of a configuration folder made on the user's behalf.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
    return Failure{"cannot make the autostart folder " + folder + ": " + errno_text(errno)};
  glib::Error error;
  // Written beside and renamed over, so a login never finds half an entry.
  if (!g_key_file_save_to_file(file.get(), entry.file.c_str(), error.out()))
    return Failure{"cannot write the autostart entry " + entry.file.string() + ": " + error.message()};
  return {};
}

Result<void> disable_autostart(const fs::path& file) {
  if (g_remove(file.c_str()) != 0 && errno != ENOENT)
    return Failure{"cannot remove the autostart entry " + file.string() + ": " + errno_text(errno)};
  return {};
}

Result<bool> autostart_enabled(const fs::path& file) {
  KeyFilePtr entry(g_key_file_new());
  glib::Error error;
  if (!g_key_file_load_from_file(entry.get(), file.c_str(), G_KEY_FILE_NONE, error.out())) {
    if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT) ||
        g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOTDIR))
      return false;
    // A desktop skips an entry it cannot parse, or one that is no file.
    if (error.get()->domain == G_KEY_FILE_ERROR) return false;
    return Failure{"cannot read the autostart entry " + file.string() + ": " + error.message()};
  }
  // Both read as false when absent or not a boolean.
  auto is_true = [&](const char* key) {
    return g_key_file_get_boolean(entry.get(), kGroup, key, nullptr) == TRUE;
  };
  auto is_false = [&](const char* key) {
    glib::Error unread;
    bool value = g_key_file_get_boolean(entry.get(), kGroup, key, unread.out());
    return !unread && !value;
  };
  return !is_true(G_KEY_FILE_DESKTOP_KEY_HIDDEN) && !is_false("X-GNOME-Autostart-enabled");
}

fs::path autostart_entry_file(std::string_view identifier) {
  return fs::path(g_get_user_config_dir()) / "autostart" / (std::string(identifier) + ".desktop");
}

void autostart_enable(Request& request, const AutostartApplication& application) {
  auto program = executable_path();
  if (!program) return request.respond(Failure{"cannot find the program's own executable"});
  request.respond(reply(enable_autostart({.file = autostart_entry_file(application.identifier),
                                          .name = application.name,
                                          .program = *program,
                                          .arguments = application.launch_arguments,
                                          .icon = application.icon,
                                          .comment = application.comment})));
}

void autostart_disable(Request& request, const AutostartApplication& application) {
  request.respond(reply(disable_autostart(autostart_entry_file(application.identifier))));
}

void autostart_is_enabled(Request& request, const AutostartApplication& application) {
  request.respond(reply(autostart_enabled(autostart_entry_file(application.identifier))));
}

}  // namespace brrap
