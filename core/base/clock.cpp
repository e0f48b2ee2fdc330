/*
 * One stateless clock over the standard steady clock, created on the first call, which is
 * thread-safe, and shared by every caller afterwards.
 */
#include "core/base/clock.hpp"

#include <thread>

namespace quorvel {

namespace {

class SystemClock final : public Clock {
 public:
  SteadyInstant now() override { return std::chrono::steady_clock::now(); }
  void sleep_until(SteadyInstant deadline) override { std::this_thread::sleep_until(deadline); }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace quorvel
