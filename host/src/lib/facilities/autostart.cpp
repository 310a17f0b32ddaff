#include "facilities/autostart.hpp"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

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

// A descriptor of ours, closed when it goes.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// The entry's bytes when it is one a desktop could read: a regular file
// within the bound; none for anything else at its place, or nothing.
Result<std::optional<std::string>> read_entry(const fs::path& file) {
  using Read = std::optional<std::string>;
  // Without waiting: a FIFO at the entry's place would hold the open, and
  // the GUI thread with it, until someone wrote to it.
  Descriptor entry{open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (entry.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Read{};
    return Failure{"cannot read the autostart entry " + file.string() + ": " + errno_text(errno)};
  }
  struct stat status {};
  if (fstat(entry.fd, &status) != 0)
    return Failure{"cannot read the autostart entry " + file.string() + ": " + errno_text(errno)};
  if (!S_ISREG(status.st_mode) || status.st_size > static_cast<off_t>(kLargestEntry)) return Read{};
  std::string bytes(kLargestEntry + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(entry.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return Failure{"cannot read the autostart entry " + file.string() + ": " + errno_text(errno)};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Grown past the bound since it was looked at.
  if (got > kLargestEntry) return Read{};
  bytes.resize(got);
  return Read{std::move(bytes)};
}

}  // namespace

std::optional<std::string> unstartable_program(const fs::path& program) {
  const std::string& path = program.native();
  if (!program.is_absolute()) return "the program's path " + path + " is not absolute";
  if (path.find('%') != std::string::npos)
    return "a desktop would not start " + path +
           " as an entry names it: GLib's launcher and systemd's autostart generator take \"%\" for "
           "a code of their own";
  if (path.find('\\') != std::string::npos)
    return "a desktop would not start " + path +
           " as an entry names it: systemd's autostart generator takes \"\\\" for an escape";
  return std::nullopt;
}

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
  if (auto reason = unstartable_program(entry.program)) return Failure{*reason};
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

Result<bool> autostart_enabled(const fs::path& file, const fs::path& program) {
  auto bytes = read_entry(file);
  if (!bytes) return bytes.error();
  if (!*bytes) return false;
  KeyFilePtr entry(g_key_file_new());
  // A desktop skips an entry it cannot parse, or one without the group.
  if (!g_key_file_load_from_data(entry.get(), (*bytes)->data(), (*bytes)->size(), G_KEY_FILE_NONE,
                                 nullptr) ||
      !g_key_file_has_group(entry.get(), kGroup))
    return false;
  // Read as false when absent or not a boolean.
  glib::Error unread;
  bool turned_on =
      g_key_file_get_boolean(entry.get(), kGroup, "X-GNOME-Autostart-enabled", unread.out());
  if (!unread && !turned_on) return false;
  // GLib's launcher's own reading: no application without Type=Application,
  // an Exec and a TryExec that is there.
  glib::RefPtr<GDesktopAppInfo> application(g_desktop_app_info_new_from_keyfile(entry.get()));
  if (!application || g_desktop_app_info_get_is_hidden(application.get()) ||
      !g_desktop_app_info_get_show_in(application.get(), nullptr))
    return false;
  // The program its Exec starts, as the launcher splits the line (its own
  // getter stops at the first space, quotes or not).
  const char* exec = g_app_info_get_commandline(G_APP_INFO(application.get()));
  gchar** argv = nullptr;
  if (!exec || !g_shell_parse_argv(exec, nullptr, &argv, nullptr)) return false;
  std::unique_ptr<gchar*, glue::Deleter<g_strfreev>> owned(argv);
  return program.native() == argv[0];
}

fs::path user_config_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return config;
  const char* home = std::getenv("HOME");
  return fs::path(home && home[0] == '/' ? home : g_get_home_dir()) / ".config";
}

fs::path autostart_entry_file(std::string_view identifier) {
  return user_config_dir() / "autostart" / (std::string(identifier) + ".desktop");
}

Result<fs::path> installed_program() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  if (error) return Failure{"cannot find the program's own executable"};
  constexpr std::string_view deleted = " (deleted)";
  const std::string& text = path.native();
  if (!text.ends_with(deleted) || fs::exists(path, error)) return path;
  fs::path installed = text.substr(0, text.size() - deleted.size());
  if (fs::is_regular_file(installed, error) && access(installed.c_str(), X_OK) == 0) return installed;
  return Failure{"the program was removed from " + installed.string() + " while it ran"};
}

void autostart_enable(Request& request, const AutostartApplication& application) {
  auto program = installed_program();
  if (!program) return request.respond(program.error());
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
  // No entry starts a program that is gone.
  auto program = installed_program();
  if (!program) return request.respond(Json(false));
  request.respond(reply(autostart_enabled(autostart_entry_file(application.identifier), *program)));
}

}  // namespace brrap
