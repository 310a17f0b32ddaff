// Where the desktop's tray reads the icon image from: a directory private to
// one process, under the user's runtime directory, gone when the icon goes;
// and the sweep of those that processes killed outright left behind.
#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace brrap {

class IconDirectory {
 public:
  // Sweeps the orphans of `runtime_dir` first, then makes ours (mode 0700).
  static Result<IconDirectory> create(const std::filesystem::path& runtime_dir);
  IconDirectory(IconDirectory&& other) noexcept;
  IconDirectory& operator=(IconDirectory&&) = delete;
  ~IconDirectory();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit IconDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Removes each icon directory of `runtime_dir` whose owner no longer exists.
// One of an owner that lives (another session's program, or a process that
// took the id since) is left alone.
void remove_orphan_icon_directories(const std::filesystem::path& runtime_dir);

}  // namespace brrap
