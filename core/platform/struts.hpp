#pragma once
// The work area of one monitor from the space that panels and docks reserve along the screen's
// edges. The desktop's one work area covers all monitors at once, so a panel on one monitor
// would shrink the others too; each monitor's own work area only loses what overlaps it.
#include <cstdint>
#include <vector>

#include "core/platform/shell.hpp"

namespace quorvel::platform {

// Space reserved along the screen's edges, with the stretch of each edge it covers (first and
// last pixel, inclusive), in the screen's physical pixels.
struct Strut {
  std::int64_t left = 0, right = 0, top = 0, bottom = 0;
  std::int64_t left_start_y = 0, left_end_y = 0;
  std::int64_t right_start_y = 0, right_end_y = 0;
  std::int64_t top_start_x = 0, top_end_x = 0;
  std::int64_t bottom_start_x = 0, bottom_end_x = 0;
};

// A strut that covers each edge whole (the older four-value form).
Strut full_strut(std::int64_t left, std::int64_t right, std::int64_t top, std::int64_t bottom,
                 std::int64_t screen_width, std::int64_t screen_height);

// The monitor's rectangle without what the struts reserve over it. A monitor that the struts
// would leave nothing of keeps its whole rectangle.
Rect monitor_work_area(const Rect& monitor, const std::vector<Strut>& struts,
                       std::int64_t screen_width, std::int64_t screen_height);

}  // namespace quorvel::platform
