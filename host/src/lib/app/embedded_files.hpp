// The table the build generates from the page build's output and the
// built-in sounds, each file stored Brotli-compressed; and the icon.
#pragma once

#include <cstddef>
#include <span>

#include "web/page_files.hpp"

namespace brrap::embedded {

// Sorted by path.
std::span<const EmbeddedFile> files_table();

// 32 x 32 pixels, red-green-blue-alpha, rows from the top.
std::span<const unsigned char, 4096> default_icon_rgba();

// The same picture as a PNG of 256 x 256 pixels.
std::span<const unsigned char> large_icon_png();

}  // namespace brrap::embedded
