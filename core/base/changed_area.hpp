#pragma once
// The part of a picture that differs from the picture shown before it. A transparent window
// whose web view redraws it whole for every frame need only have that part copied to the
// screen: the display server then copies and blends a few tiles instead of the whole window.

#include <cstdint>
#include <vector>

namespace quorvel {

struct AreaRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const AreaRect&, const AreaRect&) = default;
};

// Rectangles covering every pixel that differs between two pictures of `width` x `height`
// pixels of 4 bytes each, rows `stride` bytes apart (padding past a row's pixels is ignored).
// The pictures are compared in squares of `tile` pixels; changed squares next to each other on
// one band of rows are joined into one rectangle, and every rectangle lies within the picture.
std::vector<AreaRect> changed_area(const std::uint8_t* before, const std::uint8_t* after, int width,
                                   int height, int stride, int tile = 32);

}  // namespace quorvel
