// The resource directory: where the installed program's resource files
// lie, and how a relative path is resolved inside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace brrap {

// The running program's own path; empty when it cannot be read.
std::optional<std::filesystem::path> executable_path();

// A development build runs from the CMake build tree: its executable lies
// one level below the directory that holds CMakeCache.txt.
bool is_development_build(const std::filesystem::path& executable_dir);

// The first rule that applies: the executable's directory in a development
// build; <exe dir>/../lib/<product> if it exists; $APPDIR/usr/lib/<product>;
// /usr/lib/<product>. Empty without an executable path.
std::optional<std::filesystem::path> find_resource_dir(
    const std::optional<std::filesystem::path>& executable, std::string_view product_name,
    const char* appdir);

// Appends the relative path's components one by one: a root becomes
// "_root_", ".." becomes "_up_", "." is dropped.
std::filesystem::path resolve_in_resource_dir(const std::filesystem::path& resource_dir,
                                              const std::filesystem::path& relative);

}  // namespace brrap
