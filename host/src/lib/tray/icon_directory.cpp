/*
 * Gives a process its own directory for the tray icon, removed with the object that owns it. The
 * process id in the name ties each directory to its owner, so create can first sweep away those
 * whose process is gone.
 */
#include "tray/icon_directory.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

namespace brrap {

namespace {

// "brrap-tray-" + the owner's process id + "-" + six random characters.
constexpr std::string_view kPrefix = "brrap-tray-";

// The owner named by an icon directory's name; 0 for a name of another form.
pid_t owner_of(const std::string& name) {
  if (!name.starts_with(kPrefix)) return 0;
  std::string rest = name.substr(kPrefix.size());
  auto dash = rest.find('-');
  // At most nine digits, so the number fits pid_t: "brrap-tray-1234-ab12cd" gives 1234,
  // "brrap-tray-12a-ab12cd" gives 0.
  if (dash == 0 || dash == std::string::npos || dash > 9 ||
      rest.find_first_not_of("0123456789") != dash)
    return 0;
  return static_cast<pid_t>(std::stol(rest.substr(0, dash)));
}

}  // namespace

void remove_orphan_icon_directories(const std::filesystem::path& runtime_dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(runtime_dir, error)) {
    pid_t owner = owner_of(entry.path().filename().string());
    // Signal 0 sends nothing and only tests for the process. EPERM means that it lives under
    // another user, so only ESRCH counts as gone.
    if (owner == 0 || kill(owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

Result<IconDirectory> IconDirectory::create(const std::filesystem::path& runtime_dir) {
  remove_orphan_icon_directories(runtime_dir);
  std::string pattern =
      (runtime_dir / (std::string(kPrefix) + std::to_string(getpid()) + "-XXXXXX")).string();
  // mkdtemp makes the directory with mode 0700.
  if (!mkdtemp(pattern.data()))
    return Failure{"failed to create the tray icon directory " + pattern + ": " +
                   std::generic_category().message(errno)};
  return IconDirectory(pattern);
}

IconDirectory::IconDirectory(IconDirectory&& other) noexcept : path_(std::move(other.path_)) {
  // A moved-from path need not be empty; uncleared, its destructor could delete the new owner's
  // directory.
  other.path_.clear();
}

IconDirectory::~IconDirectory() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace brrap
