// The table the build generates from the page build's output and the
// built-in sounds, each file stored Brotli-compressed.
#pragma once

#include <cstddef>
#include <span>

namespace brrap::embedded {

struct EmbeddedFile {
  const char* path;
  const unsigned char* data;
  std::size_t stored_size;
  std::size_t served_size;
};

// Sorted by path.
std::span<const EmbeddedFile> files_table();

// 32 x 32 pixels, red-green-blue-alpha, rows from the top.
std::span<const unsigned char, 4096> default_icon_rgba();

}  // namespace brrap::embedded
