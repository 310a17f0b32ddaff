// The page files embedded in the program, and the rule by which the web
// view's requests find them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace brrap {

namespace embedded {

// One file of a table the build generates, stored Brotli-compressed.
struct EmbeddedFile {
  const char* path;
  const unsigned char* data;
  std::size_t stored_size;
  std::size_t served_size;
};

}  // namespace embedded

struct ServedFile {
  std::string key;
  std::string content_type;
  std::vector<unsigned char> bytes;
};

class PageFiles {
 public:
  explicit PageFiles(std::span<const embedded::EmbeddedFile> table);

  // The key a request path is served from: the path itself, then with
  // ".html", then with "/index.html", and the entry document for anything
  // else. Empty only when the table lacks the entry document too.
  std::optional<std::string_view> resolve(std::string_view path) const;

  // Decompressed on every request; nothing is cached.
  Result<ServedFile> serve(std::string_view path) const;

  std::span<const embedded::EmbeddedFile> table() const { return table_; }

 private:
  const embedded::EmbeddedFile* find(std::string_view key) const;
  std::span<const embedded::EmbeddedFile> table_;
};

std::string content_type_for(std::string_view name, std::span<const unsigned char> content);

}  // namespace brrap
