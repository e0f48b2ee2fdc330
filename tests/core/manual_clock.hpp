#pragma once
// A Clock that moves only when the test advances it. Threads asleep on it wake once time has
// passed their deadline; settle() waits until the expected number of them are asleep again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "core/base/clock.hpp"

namespace quorvel::testing {

class ManualClock : public Clock {
 public:
  SteadyInstant now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void sleep_until(SteadyInstant deadline) override {
    std::unique_lock lock(mutex_);
    auto sleeping = deadlines_.insert(deadline);
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= deadline; });
    deadlines_.erase(sleeping);
    changed_.notify_all();
  }

  void advance(std::chrono::nanoseconds span) {
    std::lock_guard lock(mutex_);
    now_ += span;
    changed_.notify_all();
  }

  // Lets time run on until `ended` holds (threads that were not asleep yet when time moved
  // sleep again and are woken by the next step); false when it never does.
  template <class Ended>
  bool run_until(Ended ended) {
    for (int i = 0; i < 100; ++i) {
      advance(std::chrono::hours(1));
      if (ended()) return true;
    }
    return false;
  }

  // Waits until exactly `count` threads sleep with deadlines still ahead.
  void settle(std::size_t count) {
    std::unique_lock lock(mutex_);
    const bool settled = changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return deadlines_.size() == count && (count == 0 || *deadlines_.begin() > now_);
    });
    ASSERT_TRUE(settled) << "expected " << count << " sleeping threads, found "
                         << deadlines_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  SteadyInstant now_{std::chrono::hours(1)};
  std::multiset<SteadyInstant> deadlines_;
};

}  // namespace quorvel::testing
