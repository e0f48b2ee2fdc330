/*
 * Checks changed_area, which compares two pictures of the same size and returns rectangles
 * covering the pixels that differ. The table test fixes the 32-pixel squares, their joining along
 * a row and their cut at the picture's edge; the second test covers row padding and input that
 * gives an empty answer. Pictures start all zero, so only pixels set by a test differ.
 */
#include "core/base/changed_area.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// The stride counts bytes, four a pixel plus the padding: 40 pixels with 12 bytes of padding make
// rows of 172. It must stay declared before `bytes`, whose size is computed from it.
struct Picture {
  int width;
  int height;
  int stride;
  std::vector<std::uint8_t> bytes;
  Picture(int w, int h, int padding = 0)
      : width(w),
        height(h),
        stride(w * 4 + padding),
        bytes(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h), 0) {}
  // Changes the pixel's fourth byte alone, so a comparison that left that byte out would fail.
  void set(int x, int y, std::uint8_t value) {
    bytes[static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
          static_cast<std::size_t>(x) * 4 + 3] = value;
  }
};

struct Case {
  std::string name;
  int width;
  int height;
  std::vector<std::pair<int, int>> changed;  // pixels that differ
  std::vector<AreaRect> expected;
};

TEST(ChangedArea, CoversEveryChangedPixelWithTilesJoinedAlongRows) {
  // Pixel (99, 69) of a 100x70 picture falls in the square starting at (96, 64), of which 4
  // columns and 6 rows are left.
  const std::vector<Case> cases = {
      {"nothing changed", 100, 70, {}, {}},
      {"one pixel", 100, 70, {{40, 40}}, {{32, 32, 32, 32}}},
      {"squares side by side are one rectangle", 100, 70, {{5, 5}, {40, 5}}, {{0, 0, 64, 32}}},
      {"squares apart stay apart", 100, 70, {{5, 5}, {70, 5}}, {{0, 0, 32, 32}, {64, 0, 32, 32}}},
      {"the last column and row are cut at the picture's edge",
       100,
       70,
       {{99, 69}},
       {{96, 64, 4, 6}}},
      {"one rectangle per band", 100, 70, {{0, 0}, {0, 40}}, {{0, 0, 32, 32}, {0, 32, 32, 32}}},
      {"a picture smaller than a square", 10, 5, {{9, 4}}, {{0, 0, 10, 5}}},
  };
  for (const Case& c : cases) {
    Picture before(c.width, c.height);
    Picture after(c.width, c.height);
    for (auto [x, y] : c.changed) after.set(x, y, 255);
    EXPECT_EQ(
        changed_area(before.bytes.data(), after.bytes.data(), c.width, c.height, before.stride),
        c.expected)
        << c.name;
  }
}

TEST(ChangedArea, IgnoresPaddingAndRefusesWhatItCannotRead) {
  Picture before(40, 40, 12);
  Picture after(40, 40, 12);
  // Bytes past each row's pixels are not part of the picture.
  after.bytes[static_cast<std::size_t>(after.stride) * 3 + 40 * 4 + 1] = 7;
  EXPECT_TRUE(changed_area(before.bytes.data(), after.bytes.data(), 40, 40, before.stride).empty());
  after.set(39, 39, 1);
  EXPECT_EQ(changed_area(before.bytes.data(), after.bytes.data(), 40, 40, before.stride),
            (std::vector<AreaRect>{{32, 32, 8, 8}}));
  // A stride too short for the width, or no picture at all, gives nothing rather than a read
  // past the buffer.
  EXPECT_TRUE(changed_area(before.bytes.data(), after.bytes.data(), 40, 40, 40).empty());
  EXPECT_TRUE(changed_area(nullptr, after.bytes.data(), 40, 40, before.stride).empty());
  EXPECT_TRUE(
      changed_area(before.bytes.data(), after.bytes.data(), 40, 40, before.stride, 0).empty());
}

}  // namespace
}  // namespace quorvel
