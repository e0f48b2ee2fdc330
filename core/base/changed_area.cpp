/*
 * Compares two pictures of the same layout tile by tile and turns each run of changed tiles into
 * one rectangle. Runs are not joined across bands, so a tall change gives one rectangle per band.
 */
#include "core/base/changed_area.hpp"

#include <algorithm>
#include <cstring>

namespace quorvel {

std::vector<AreaRect> changed_area(const std::uint8_t* before, const std::uint8_t* after, int width,
                                   int height, int stride, int tile) {
  std::vector<AreaRect> rects;
  if (before == nullptr || after == nullptr || width <= 0 || height <= 0 || tile <= 0 ||
      stride < width * 4) {
    return rects;
  }
  for (int y = 0; y < height; y += tile) {
    const int rows = std::min(tile, height - y);
    int run_start = -1;  // first column of the changed squares being joined on this band
    for (int x = 0; x < width; x += tile) {
      // The last column may be narrower: at width 70 and tile 32, the tile at x = 64 compares 6
      // pixels, 24 bytes.
      const auto bytes = static_cast<std::size_t>(std::min(tile, width - x)) * 4;
      bool changed = false;
      for (int row = y; row < y + rows && !changed; ++row) {
        const std::size_t at = static_cast<std::size_t>(row) * static_cast<std::size_t>(stride) +
                               static_cast<std::size_t>(x) * 4;
        changed = std::memcmp(before + at, after + at, bytes) != 0;
      }
      if (changed && run_start < 0) run_start = x;
      if (!changed && run_start >= 0) {
        rects.push_back({run_start, y, x - run_start, rows});
        run_start = -1;
      }
    }
    // A run that reaches the right edge meets no unchanged tile to close it.
    if (run_start >= 0) rects.push_back({run_start, y, width - run_start, rows});
  }
  return rects;
}

}  // namespace quorvel
