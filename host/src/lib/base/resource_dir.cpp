/*
 * Finds where the resource files lie from the path of the executable, and maps relative paths into
 * that directory. Filesystem queries use their error-code forms, so a failed one moves on to the
 * next rule or gives an empty result. Nothing is kept between calls.
 */
#include "base/resource_dir.hpp"

#include <string>
#include <system_error>

namespace brrap {

namespace fs = std::filesystem;

std::optional<fs::path> executable_path() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

bool is_development_build(const fs::path& executable_dir) {
  std::error_code error;
  return fs::exists(executable_dir.parent_path() / "CMakeCache.txt", error);
}

std::optional<fs::path> find_resource_dir(const std::optional<fs::path>& executable,
                                          std::string_view product_name, const char* appdir) {
  if (!executable) return std::nullopt;
  auto dir = executable->parent_path();
  if (is_development_build(dir)) return dir;
  std::error_code error;
  // canonical fails when the path does not exist, so this is the existence test too.
  auto installed = fs::canonical(dir / ".." / "lib" / product_name, error);
  if (!error) return installed;
  if (appdir) return fs::path(std::string(appdir) + "/usr/lib/" + std::string(product_name));
  return fs::path("/usr/lib") / product_name;
}

fs::path resolve_in_resource_dir(const fs::path& resource_dir, const fs::path& relative) {
  fs::path out = resource_dir;
  for (const auto& part : relative) {
    // Appending "/" itself would replace all that came before. "/a/../b" ends in
    // "_root_/a/_up_/b".
    if (part == "/")
      out /= "_root_";
    else if (part == "..")
      out /= "_up_";
    else if (part != ".")
      out /= part;
  }
  return out;
}

}  // namespace brrap
