// Each monitor's work area from the panels' reserved space: a panel on one monitor leaves the
// other one whole.
#include "core/platform/struts.hpp"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

// Two 1920 x 1080 monitors side by side on a 3840 x 1080 screen.
constexpr Rect LEFT{0, 0, 1920, 1080};
constexpr Rect RIGHT{1920, 0, 1920, 1080};

// Both ends are inclusive: 0 to 1919 covers exactly the left monitor's 1920 columns, and 1920 is
// the first column of the right one.
Strut top_panel(std::int64_t height, std::int64_t from_x, std::int64_t to_x) {
  Strut s;
  s.top = height;
  s.top_start_x = from_x;
  s.top_end_x = to_x;
  return s;
}

// The first four arguments of full_strut are the left, right, top and bottom reservations, the
// last two the screen size. A 64 pixel dock on the right leaves 1920 - 64 = 1856 columns of the
// right monitor only. The last row reserves all 1080 rows, and each monitor then keeps its whole
// area instead of an empty one.
TEST(MonitorWorkArea, EachMonitorLosesOnlyWhatIsReservedOverIt) {
  struct Case {
    const char* what;
    std::vector<Strut> struts;
    Rect left, right;
  } cases[] = {
      {"no panels", {}, LEFT, RIGHT},
      {"a panel on top of the left one", {top_panel(24, 0, 1919)}, {0, 24, 1920, 1056}, RIGHT},
      {"a panel on top of the right one",
       {top_panel(30, 1920, 3839)},
       LEFT,
       {1920, 30, 1920, 1050}},
      {"a panel across both",
       {top_panel(20, 0, 3839)},
       {0, 20, 1920, 1060},
       {1920, 20, 1920, 1060}},
      {"a full-length bottom panel (old form)",
       {full_strut(0, 0, 0, 40, 3840, 1080)},
       {0, 0, 1920, 1040},
       {1920, 0, 1920, 1040}},
      {"a dock on the right edge",
       {full_strut(0, 64, 0, 0, 3840, 1080)},
       LEFT,
       {1920, 0, 1856, 1080}},
      {"a dock on the left edge and a top panel",
       {full_strut(48, 0, 0, 0, 3840, 1080), top_panel(24, 0, 1919)},
       {48, 24, 1872, 1056},
       RIGHT},
      {"a panel reserving everything", {full_strut(0, 0, 1080, 0, 3840, 1080)}, LEFT, RIGHT},
  };
  // Both monitors are checked against the same struts, so a reservation that leaks sideways shows
  // up.
  for (const Case& c : cases) {
    EXPECT_EQ(monitor_work_area(LEFT, c.struts, 3840, 1080), c.left) << c.what;
    EXPECT_EQ(monitor_work_area(RIGHT, c.struts, 3840, 1080), c.right) << c.what;
  }
}

}  // namespace
}  // namespace quorvel::platform
