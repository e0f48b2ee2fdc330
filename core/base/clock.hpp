#pragma once
// The monotonic clock of the notch's timed steps (reveals, typing, the topmost guard's checks),
// behind an interface so that tests move time by hand.
#include <chrono>
#include <memory>

namespace quorvel {

using SteadyInstant = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyInstant now() = 0;
  // Puts the calling thread to sleep until the instant (at once when it has passed).
  virtual void sleep_until(SteadyInstant deadline) = 0;
  void sleep_for(std::chrono::nanoseconds span) { sleep_until(now() + span); }
};

// The system's steady clock.
std::shared_ptr<Clock> system_clock();

}  // namespace quorvel
