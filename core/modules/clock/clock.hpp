#pragma once
// The clock module: the local time and date in the notch, in the user's formats and the interface
// language. A ticker publishes whenever the shown minute (or second) or the date changes.
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/state/module.hpp"
#include "core/i18n/i18n.hpp"
#include "core/modules/time_source.hpp"
#include "core/settings/config.hpp"

namespace quorvel {

// What one view of the clock shows.
enum class ClockShow { TimeAndDate, Time, Date };
// Which date template is used.
enum class DateStyle { Long, Short, Numeric };

template <>
struct EnumNames<ClockShow> {
  static constexpr std::array<std::string_view, 3> names{"time_and_date", "time", "date"};
};
template <>
struct EnumNames<DateStyle> {
  static constexpr std::array<std::string_view, 3> names{"long", "short", "numeric"};
};

struct ClockSettings {
  ClockShow show = ClockShow::TimeAndDate;  // the open notch
  ClockShow compact = ClockShow::Time;      // the closed notch and the pin
  bool hour12 = false;
  bool seconds = false;
  DateStyle date_style = DateStyle::Long;  // "dateStyle"

  bool operator==(const ClockSettings&) const = default;
};

// {"show", "compact", "hour12", "seconds", "dateStyle"} in that order.
Json clock_settings_to_json(const ClockSettings& settings);
// An object (missing keys take their defaults, other keys are ignored) or an array of at most
// five values in key order. The error describes what could not be read.
Result<ClockSettings> clock_settings_from_json(const Json& json);

// "14:32", "14:32:07", "2:32 PM", "12:00 AM".
std::string clock_time_text(const LocalDateTime& now, bool hour12, bool seconds);
// A strftime-style pattern with the names of `language` ("de", "es", "fr", "ja", anything else
// English): %A %a %B %b %d %m %-m %Y and %%; any other conversion is written as it stands.
std::string format_date(std::string_view pattern, const LocalDateTime& date,
                        std::string_view language);
// The date in the style's template of `language`, the first of the month written as that
// language's first-day text.
std::string clock_date_text(std::string_view language, DateStyle style, const LocalDateTime& now);
// The main and second text of one view.
std::pair<std::string, std::string> clock_texts(ClockShow show, const ClockSettings& settings,
                                                const LocalDateTime& now,
                                                std::string_view language);

class ClockModule : public Module, public std::enable_shared_from_this<ClockModule> {
 public:
  ClockModule();
  explicit ClockModule(std::shared_ptr<TimeSource> time);

  std::string id() const override { return "clock"; }
  std::string name() const override { return translate("clock.name"); }
  std::string description() const override { return translate("clock.description"); }
  bool enabled_by_default() const override { return true; }
  void start(ModuleContext context) override;
  void stop() override;
  std::vector<ContentItem> content() override;
  std::optional<Json> settings() override;
  Result<Json> call(const std::string& action, const Json& args) override;

 private:
  // What the ticker compares between passes: the date and the shown time of day.
  struct Shown {
    int year, month, day, hour, minute, second;
    bool operator==(const Shown&) const = default;
  };

  void run_ticker();
  // One pass of the ticker: publishes when something shown changed; returns how long to sleep.
  std::chrono::nanoseconds tick();
  void publish();
  ClockSettings settings_copy();

  std::shared_ptr<TimeSource> time_;
  std::shared_ptr<Alarm> alarm_;  // the ticker's sleep
  std::mutex settings_mutex_;
  ClockSettings settings_;
  std::mutex app_mutex_;
  std::weak_ptr<App> app_;  // locked for each use: the App may end before the module
  std::atomic<bool> active_{false};
  std::atomic<bool> ticker_started_{false};
  std::optional<Shown> last_shown_;  // the ticker's own
};

}  // namespace quorvel
