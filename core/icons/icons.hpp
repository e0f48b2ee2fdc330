#pragma once
// The program's icons as PNG files, compiled in from core/icons (see icons.cmake).
#include <span>

namespace quorvel {

struct IconImage {
  int size;  // width and height in pixels
  std::span<const unsigned char> png;
};

// Smallest first: 32, 128 and 256 pixels.
std::span<const IconImage> app_icons();

}  // namespace quorvel
