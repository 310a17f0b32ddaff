// An icon as the program carries it: unpremultiplied 8-bit RGBA rows, in
// memory that outlives whoever draws it.
#pragma once

#include <span>

namespace brrap {

struct Icon {
  std::span<const unsigned char> rgba;
  int width;
  int height;
};

}  // namespace brrap
