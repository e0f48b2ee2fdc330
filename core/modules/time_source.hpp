#pragma once
// Where the time modules read the time and how their tickers sleep. Counting (timer, stopwatch)
// uses the steady clock, so a change of the wall clock never moves a countdown; the clock module
// reads the local wall time. Tests hand the modules a source whose time they set by hand.
#include <chrono>
#include <memory>

namespace quorvel {

using SteadyInstant = std::chrono::steady_clock::time_point;

// The local date and time of day, in the system's time zone.
struct LocalDateTime {
  int year = 1970;
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to 31
  int weekday = 4;  // 0 Sunday to 6 Saturday
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::chrono::nanoseconds subsecond{0};  // the fraction of the current second

  bool operator==(const LocalDateTime&) const = default;
};

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual SteadyInstant steady_now() = 0;
  virtual LocalDateTime local_now() = 0;
  // Puts the calling ticker to sleep for a span of its own steady time.
  virtual void sleep_for(std::chrono::nanoseconds span) = 0;
};

// The system's steady clock, local time and sleep; shared by every module of the program.
std::shared_ptr<TimeSource> system_time_source();

}  // namespace quorvel
