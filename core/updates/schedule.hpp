#pragma once
// When the automatic check runs, and how download progress turns into status reports. Both are
// decisions without clocks or threads of their own, so they can be tested as tables.
#include <chrono>
#include <cstdint>
#include <optional>

namespace quorvel::updates {

using Clock = std::chrono::system_clock;

inline constexpr std::chrono::seconds FIRST_CHECK_DELAY{30};
inline constexpr std::chrono::hours WAKE_INTERVAL{1};
inline constexpr std::chrono::hours CHECK_INTERVAL{24};

// On each wake-up: check when automatic checks are on and there was no check yet, the clock
// was set back before the last check, or the last check is at least a day old.
bool check_due(bool enabled, std::optional<Clock::time_point> last_check, Clock::time_point now);

// Turns received chunks into percentages. Starts as if "no percentage" had been reported.
class DownloadProgress {
 public:
  // What to report for this chunk: nothing, or a status with the percentage (none when the
  // server stated no size after a percentage was shown).
  struct Report {
    std::optional<std::uint8_t> percent;
  };
  std::optional<Report> on_chunk(std::size_t chunk, std::optional<std::uint64_t> total);

 private:
  std::uint64_t received_ = 0;
  std::optional<std::uint8_t> last_;
};

}  // namespace quorvel::updates
