#pragma once
// The timer module: one countdown driven from the notch (stepper, typed value, favourite
// durations), counted on the steady clock so that a change of the wall clock never moves it.
// A finished countdown rings until the user clicks it or resets it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/module.hpp"
#include "core/i18n/i18n.hpp"
#include "core/modules/time_source.hpp"

namespace quorvel {

// The longest countdown: what "increase", a typed value and a favourite can reach.
inline constexpr std::uint64_t TIMER_MAX_SECONDS = 36000;
// The largest default or favourite duration.
inline constexpr std::uint64_t TIMER_MAX_MINUTES = 600;
// The most minutes a "set:" action accepts: the longest countdown the nanosecond clock can
// count (about 292 years), so that no duration, remaining time or step can overflow.
inline constexpr std::uint64_t TIMER_MAX_SET_MINUTES =
    static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 60'000'000'000);
inline constexpr std::size_t TIMER_MAX_FAVORITES = 5;
inline constexpr std::uint64_t TIMER_STEPS[] = {30, 60, 120, 300};

struct TimerSettings {
  std::uint64_t default_minutes = 5;                // "defaultMinutes"
  std::vector<std::uint64_t> favorites{5, 15, 25};  // minutes, in the user's order
  std::uint64_t step_seconds = 60;                  // "stepSeconds"

  bool operator==(const TimerSettings&) const = default;
};

// {"defaultMinutes", "favorites", "stepSeconds"} in that order.
Json timer_settings_to_json(const TimerSettings& settings);
// An object (missing keys take their defaults, other keys are ignored) or an array of at most
// three values in key order; every number a JSON integer of at least 0.
Result<TimerSettings> timer_settings_from_json(const Json& json);
// Checks the ranges and drops repeated favourites (the first stays in place). The error is the
// translated message of the first rule broken.
Result<TimerSettings> validate_timer_settings(TimerSettings settings);

// Whole seconds as "05:00", "59:59", or from an hour on "1:00:00".
std::string duration_text(std::uint64_t seconds);
// A typed duration: "minutes", "minutes:seconds" or "hours:minutes:seconds", white space allowed
// around the text and each part; at most TIMER_MAX_SECONDS. None when it cannot be read.
std::optional<std::uint64_t> timer_parse_input(std::string_view text);

// The countdown. Every operation sets the duration to whole seconds.
struct TimerState {
  std::chrono::nanoseconds duration{std::chrono::seconds(300)};
  std::optional<SteadyInstant> started;  // present exactly while it runs
  std::chrono::nanoseconds accumulated{0};

  std::chrono::nanoseconds elapsed(SteadyInstant now) const;
  bool idle() const { return !started && accumulated == std::chrono::nanoseconds::zero(); }
  bool finished(SteadyInstant now) const { return !idle() && elapsed(now) >= duration; }
  bool running(SteadyInstant now) const { return started && elapsed(now) < duration; }
  // Whole seconds left, a fraction counting as a full second; 0 once the end has passed.
  std::uint64_t remaining_seconds(SteadyInstant now) const;
};

class TimerModule : public Module, public std::enable_shared_from_this<TimerModule> {
 public:
  TimerModule();
  explicit TimerModule(std::shared_ptr<TimeSource> time);

  std::string id() const override { return "timer"; }
  std::string name() const override { return translate("timer.name"); }
  std::string description() const override { return translate("timer.description"); }
  void start(ModuleContext context) override;
  void stop() override;
  std::vector<ContentItem> content() override;
  void acknowledge_all() override;
  void acknowledge(const std::string& item) override;
  void action(const std::string& item, const std::string& action) override;
  std::optional<Json> settings() override;
  Result<Json> call(const std::string& action, const Json& args) override;

 private:
  void run_ticker();
  // How long until elapsed time reaches its next whole second; none while nothing runs.
  std::optional<std::chrono::nanoseconds> ticker_wait();
  // After that wait: stops a countdown whose end has come, and publishes while it counts.
  void ticker_step();
  void reset_to_default();
  // Applies an item action to the countdown; whether the content must be published.
  bool apply_action(std::string_view action, SteadyInstant now);
  void publish();
  TimerSettings settings_copy();

  std::shared_ptr<TimeSource> time_;
  std::shared_ptr<Alarm> alarm_;  // the ticker's sleep while nothing runs
  // Never held together: each is taken, used and released before the other.
  std::mutex settings_mutex_;
  TimerSettings settings_;
  std::mutex state_mutex_;
  TimerState state_;
  std::mutex app_mutex_;
  std::weak_ptr<App> app_;  // locked for each use: the App may end before the module
  std::atomic<bool> active_{false};
  std::atomic<bool> ticker_started_{false};
};

}  // namespace quorvel
