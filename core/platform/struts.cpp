/*
 * Cuts a monitor's rectangle down by the reserved edge strips that overlap it, computing in 64-bit
 * boxes with exclusive ends.
 */
#include "core/platform/struts.hpp"

#include <algorithm>

namespace quorvel::platform {

namespace {

struct Box {
  std::int64_t left, top, right, bottom;  // right and bottom exclusive
  bool overlaps(const Box& o) const {
    return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
  }
};

}  // namespace

Strut full_strut(std::int64_t left, std::int64_t right, std::int64_t top, std::int64_t bottom,
                 std::int64_t screen_width, std::int64_t screen_height) {
  Strut s;
  s.left = left;
  s.right = right;
  s.top = top;
  s.bottom = bottom;
  // End pixels are inclusive, hence the minus one; the starts keep their default 0.
  s.left_end_y = s.right_end_y = screen_height - 1;
  s.top_end_x = s.bottom_end_x = screen_width - 1;
  return s;
}

Rect monitor_work_area(const Rect& monitor, const std::vector<Strut>& struts,
                       std::int64_t screen_width, std::int64_t screen_height) {
  const Box m{monitor.x, monitor.y, std::int64_t{monitor.x} + monitor.width,
              std::int64_t{monitor.y} + monitor.height};
  Box work = m;
  // Each strip is tested against the whole monitor, not the shrinking result, so the order of
  // struts does not matter.
  for (const Strut& s : struts) {
    // A strip over columns 0 to 1919 misses a monitor starting at 1920, since 1920 < 1920 fails.
    if (s.top > 0 && m.overlaps({s.top_start_x, 0, s.top_end_x + 1, s.top})) {
      work.top = std::max(work.top, s.top);
    }
    // Measured from the screen's bottom, not the monitor's: 200 reserved on a 1080-high screen
    // cuts a monitor ending at 900 to 880.
    if (s.bottom > 0 && m.overlaps({s.bottom_start_x, screen_height - s.bottom, s.bottom_end_x + 1,
                                    screen_height})) {
      work.bottom = std::min(work.bottom, screen_height - s.bottom);
    }
    if (s.left > 0 && m.overlaps({0, s.left_start_y, s.left, s.left_end_y + 1})) {
      work.left = std::max(work.left, s.left);
    }
    if (s.right > 0 &&
        m.overlaps({screen_width - s.right, s.right_start_y, screen_width, s.right_end_y + 1})) {
      work.right = std::min(work.right, screen_width - s.right);
    }
  }
  // Opposite strips can meet or cross, giving a zero or negative size.
  if (work.right <= work.left || work.bottom <= work.top) return monitor;
  return Rect{static_cast<std::int32_t>(work.left), static_cast<std::int32_t>(work.top),
              static_cast<std::int32_t>(work.right - work.left),
              static_cast<std::int32_t>(work.bottom - work.top)};
}

}  // namespace quorvel::platform
