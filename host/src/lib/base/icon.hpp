// An icon as the program carries it: unpremultiplied 8-bit RGBA rows, in
// memory that outlives whoever draws it.
#pragma once

#include <span>

namespace brrap {

struct Icon {
  std::span<const unsigned char> rgba;
  int width;
  int height;
  // The same picture as a PNG at its largest size, for desktops that draw it
  // larger than this; empty where there is none.
  std::span<const unsigned char> large_png = {};
};

}  // namespace brrap
