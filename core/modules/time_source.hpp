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

// A sleep that another thread can cut short. A ticker with nothing to show sleeps on its alarm
// until its module rings it (a start, a resume, a track that plays, new settings), so that it
// does not wake on a fixed step to look. A ring while the ticker is awake ends its next sleep at
// once.
class Alarm {
 public:
  virtual ~Alarm() = default;
  // Until the wall clock has moved on by `span`, or a ring. A change of the wall clock, or the
  // machine sleeping, moves the wake with it: a clock shows the right time at once after either.
  virtual void sleep_for_wall(std::chrono::nanoseconds span) = 0;
  // Until a ring.
  virtual void sleep() = 0;
  virtual void ring() = 0;
};

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual SteadyInstant steady_now() = 0;
  virtual LocalDateTime local_now() = 0;
  // Puts the calling ticker to sleep for a span of its own steady time.
  virtual void sleep_for(std::chrono::nanoseconds span) = 0;
  // A new alarm, for one ticker.
  virtual std::shared_ptr<Alarm> alarm() = 0;
};

// The time from `now` to the next turn of the shown clock: the next whole second with seconds
// shown, else the next whole minute. Never zero: on the turn itself, the one after.
std::chrono::nanoseconds until_next_turn(const LocalDateTime& now, bool with_seconds);

// The system's steady clock, local time and sleep; shared by every module of the program.
std::shared_ptr<TimeSource> system_time_source();

}  // namespace quorvel
