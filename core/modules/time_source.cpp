/*
 * Supplies the real clocks, sleeps and alarms behind the TimeSource interface, and works out how
 * long a clock display can wait before it changes. An alarm remembers a ring until a sleep uses it
 * up, so a ring that comes just before the sleep is not lost.
 */
#include "core/modules/time_source.hpp"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

namespace quorvel {

namespace {

class SystemAlarm : public Alarm {
 public:
  void sleep_for_wall(std::chrono::nanoseconds span) override {
    // An absolute time of the system (wall) clock: the wait follows changes of that clock and
    // ends on waking from suspend when its time has passed, which a steady wait would not.
    const auto deadline = std::chrono::system_clock::now() +
                          std::chrono::duration_cast<std::chrono::system_clock::duration>(span);
    std::unique_lock lock(mutex_);
    // The predicate ignores spurious wakes and returns at once when the alarm has already rung.
    // Several rings before one wait count as one.
    wake_.wait_until(lock, deadline, [&] { return rung_; });
    rung_ = false;
  }

  void sleep() override {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return rung_; });
    rung_ = false;
  }

  void ring() override {
    std::lock_guard lock(mutex_);
    rung_ = true;
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool rung_ = false;
};

class SystemTimeSource : public TimeSource {
 public:
  SteadyInstant steady_now() override { return std::chrono::steady_clock::now(); }

  LocalDateTime local_now() override {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm tm{};
#if defined(_WIN32)
    localtime_s(&tm, &seconds);
#else
    localtime_r(&seconds, &tm);
#endif
    LocalDateTime local;
    local.year = tm.tm_year + 1900;
    local.month = tm.tm_mon + 1;
    local.day = tm.tm_mday;
    local.weekday = tm.tm_wday;
    local.hour = tm.tm_hour;
    local.minute = tm.tm_min;
    // A leap second is shown as the last second of its minute.
    local.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    auto fraction = now - system_clock::from_time_t(seconds);
    // The conversion to time_t may round instead of cutting off, which could put the fraction
    // outside one second; it is then taken as zero.
    if (fraction < system_clock::duration::zero() || fraction >= seconds_cast(1)) {
      fraction = system_clock::duration::zero();
    }
    local.subsecond = duration_cast<nanoseconds>(fraction);
    return local;
  }

  void sleep_for(std::chrono::nanoseconds span) override { std::this_thread::sleep_for(span); }

  // Every call makes a separate alarm, so ringing one does not wake a thread sleeping on another.
  std::shared_ptr<Alarm> alarm() override { return std::make_shared<SystemAlarm>(); }

 private:
  static std::chrono::system_clock::duration seconds_cast(int n) {
    return std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(n));
  }
};

}  // namespace

// At 42.25 s into a minute the result is 750 ms with seconds and 17.75 s without. Exactly on a
// turn it is the whole second or minute, never zero, so a caller sleeping for it cannot spin.
std::chrono::nanoseconds until_next_turn(const LocalDateTime& now, bool with_seconds) {
  using namespace std::chrono_literals;
  using std::chrono::nanoseconds;
  const nanoseconds subsecond = std::clamp<nanoseconds>(now.subsecond, 0ns, 1s);
  if (with_seconds) return subsecond > 0ns && subsecond < 1s ? 1s - subsecond : nanoseconds(1s);
  const nanoseconds into_minute = std::chrono::seconds(std::clamp(now.second, 0, 59)) + subsecond;
  return into_minute > 0ns && into_minute < 60s ? 60s - into_minute : nanoseconds(60s);
}

std::shared_ptr<TimeSource> system_time_source() {
  // Created on the first call, which C++ makes thread-safe, and shared by all callers.
  static const std::shared_ptr<TimeSource> source = std::make_shared<SystemTimeSource>();
  return source;
}

}  // namespace quorvel
