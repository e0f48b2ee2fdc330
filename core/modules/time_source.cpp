#include "core/modules/time_source.hpp"

#include <ctime>
#include <thread>

namespace quorvel {

namespace {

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
    if (fraction < system_clock::duration::zero() || fraction >= seconds_cast(1)) {
      fraction = system_clock::duration::zero();
    }
    local.subsecond = duration_cast<nanoseconds>(fraction);
    return local;
  }

  void sleep_for(std::chrono::nanoseconds span) override { std::this_thread::sleep_for(span); }

 private:
  static std::chrono::system_clock::duration seconds_cast(int n) {
    return std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(n));
  }
};

}  // namespace

std::shared_ptr<TimeSource> system_time_source() {
  static const std::shared_ptr<TimeSource> source = std::make_shared<SystemTimeSource>();
  return source;
}

}  // namespace quorvel
