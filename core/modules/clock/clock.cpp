/*
 * Turns the local time and date into the notch's clock texts and keeps them current. A detached
 * ticker thread loops over tick(), which reads the time, publishes when a shown part differs from
 * its last pass and returns how long to sleep. content() builds both views from one settings copy
 * and one reading of the time, through clock_texts and the formatters under it. start() has to
 * come first: it loads the settings, marks the module active and launches the ticker once.
 * Settings and the App pointer each have their own mutex, and the two are never held together.
 */
#include "core/modules/clock/clock.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/state/app.hpp"
#include "core/state/content.hpp"
#include "core/base/threads.hpp"
#include "core/modules/settings_reader.hpp"
#include "core/state/settings_steps.hpp"

namespace quorvel {

namespace {

using namespace std::chrono_literals;
using Names12 = std::array<std::string_view, 12>;
using Names7 = std::array<std::string_view, 7>;

// Month and weekday names of one interface language (January first, Sunday first).
struct DateNames {
  Names12 months;
  Names12 months_short;
  Names7 days;
  Names7 days_short;
};

// The tables are filled by position, in the field order of DateNames. A list with too few names
// would still compile and leave empty texts at its end, so count the entries when editing.
constexpr DateNames ENGLISH{
    {"January", "February", "March", "April", "May", "June", "July", "August", "September",
     "October", "November", "December"},
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
};
constexpr DateNames GERMAN{
    {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober",
     "November", "Dezember"},
    {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"},
    {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"},
    {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"},
};
constexpr DateNames SPANISH{
    {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre",
     "octubre", "noviembre", "diciembre"},
    {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"},
    {"domingo", "lunes", "martes", "miércoles", "jueves", "viernes", "sábado"},
    {"dom", "lun", "mar", "mié", "jue", "vie", "sáb"},
};
// Short months that French does not abbreviate, such as "mars" and "août", stand in full in both
// month lists.
constexpr DateNames FRENCH{
    {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre",
     "octobre", "novembre", "décembre"},
    {"janv.", "févr.", "mars", "avril", "mai", "juin", "juil.", "août", "sept.", "oct.", "nov.",
     "déc."},
    {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"},
    {"dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."},
};
// Japanese writes months as numbers; its templates never ask for a short month.
constexpr DateNames JAPANESE{
    {"1月", "2月", "3月", "4月", "5月", "6月", "7月", "8月", "9月", "10月", "11月", "12月"},
    {"1月", "2月", "3月", "4月", "5月", "6月", "7月", "8月", "9月", "10月", "11月", "12月"},
    {"日曜日", "月曜日", "火曜日", "水曜日", "木曜日", "金曜日", "土曜日"},
    {"日", "月", "火", "水", "木", "金", "土"},
};

// Only the exact code matches: "de" gives German, while "de-AT" falls through to English. The
// tables are constants, so the returned reference stays valid.
const DateNames& names_of(std::string_view language) {
  if (language == "de") return GERMAN;
  if (language == "es") return SPANISH;
  if (language == "fr") return FRENCH;
  if (language == "ja") return JAPANESE;
  return ENGLISH;
}

// Pads to at least two characters: 7 gives "07" and 12 stays "12". Longer numbers are not cut.
std::string two_digits(int value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

// Pads with zeros on the left, so the year 987 becomes "0987".
std::string four_digits(int value) {
  std::string text = std::to_string(value);
  while (text.size() < 4) text.insert(text.begin(), '0');
  return text;
}

// Long leaves the switch and shares the last return, which also gives a value outside the enum a
// usable key.
std::string_view date_template_key(DateStyle style) {
  switch (style) {
    case DateStyle::Short:
      return "clock.date.short";
    case DateStyle::Numeric:
      return "clock.date.numeric";
    case DateStyle::Long:
      break;
  }
  return "clock.date.long";
}

// One reader per key, in the order clock_settings_to_json writes them; the array form of the
// settings depends on that order. Each reader assigns its field only after the value was read, and
// otherwise passes the error up.
const settings_reader::Field<ClockSettings> CLOCK_FIELDS[] = {
    {"show",
     [](const Json& json, ClockSettings& s) -> Result<void> {
       auto read = settings_reader::read_enum<ClockShow>(json);
       if (!read) return fail(read.error());
       s.show = read.value();
       return {};
     }},
    {"compact",
     [](const Json& json, ClockSettings& s) -> Result<void> {
       auto read = settings_reader::read_enum<ClockShow>(json);
       if (!read) return fail(read.error());
       s.compact = read.value();
       return {};
     }},
    {"hour12",
     [](const Json& json, ClockSettings& s) -> Result<void> {
       auto read = settings_reader::read_bool(json);
       if (!read) return fail(read.error());
       s.hour12 = read.value();
       return {};
     }},
    {"seconds",
     [](const Json& json, ClockSettings& s) -> Result<void> {
       auto read = settings_reader::read_bool(json);
       if (!read) return fail(read.error());
       s.seconds = read.value();
       return {};
     }},
    {"dateStyle",
     [](const Json& json, ClockSettings& s) -> Result<void> {
       auto read = settings_reader::read_enum<DateStyle>(json);
       if (!read) return fail(read.error());
       s.date_style = read.value();
       return {};
     }},
};

}  // namespace

// The keys must match those in CLOCK_FIELDS, or saved settings would not read back. The enums are
// written by name, so the stored record does not depend on their numeric values.
Json clock_settings_to_json(const ClockSettings& settings) {
  Json json = Json::object();
  json["show"] = to_name(settings.show);
  json["compact"] = to_name(settings.compact);
  json["hour12"] = settings.hour12;
  json["seconds"] = settings.seconds;
  json["dateStyle"] = to_name(settings.date_style);
  return json;
}

Result<ClockSettings> clock_settings_from_json(const Json& json) {
  return settings_reader::read_record<ClockSettings>(json, "struct ClockSettings", CLOCK_FIELDS);
}

std::string clock_time_text(const LocalDateTime& now, bool hour12, bool seconds) {
  std::string text;
  if (hour12) {
    // Hours 0 and 12 both leave 0 and are written as 12, so 0:05 reads "12:05 AM" and 12:05 reads
    // "12:05 PM"; 14 leaves 2. The hour is not padded here, unlike in the 24-hour form.
    const int hour = now.hour % 12;
    text = std::to_string(hour == 0 ? 12 : hour);
  } else {
    text = two_digits(now.hour);
  }
  text += ":" + two_digits(now.minute);
  if (seconds) text += ":" + two_digits(now.second);
  if (hour12) text += now.hour < 12 ? " AM" : " PM";
  return text;
}

std::string format_date(std::string_view pattern, const LocalDateTime& date,
                        std::string_view language) {
  const DateNames& names = names_of(language);
  // Months count from 1 and the tables from 0. Clamping keeps the index inside the array whatever
  // the date holds: month 0 would read as January, 13 as December. The numeric conversions below
  // still write the unclamped month.
  const auto month = static_cast<std::size_t>(std::clamp(date.month, 1, 12) - 1);
  const auto weekday = static_cast<std::size_t>(std::clamp(date.weekday, 0, 6));
  std::string text;
  text.reserve(pattern.size() + 16);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Plain text is copied, and so is a lone "%" at the very end, which has no conversion after
    // it.
    if (pattern[i] != '%' || i + 1 >= pattern.size()) {
      text += pattern[i];
      continue;
    }
    const char conversion = pattern[i + 1];
    switch (conversion) {
      case 'A':
        text += names.days[weekday];
        break;
      case 'a':
        text += names.days_short[weekday];
        break;
      case 'B':
        text += names.months[month];
        break;
      case 'b':
        text += names.months_short[month];
        break;
      case 'd':
        text += two_digits(date.day);
        break;
      case 'm':
        text += two_digits(date.month);
        break;
      case 'Y':
        text += four_digits(date.year);
        break;
      case '%':
        text += '%';
        break;
      case '-':
        // "%-m" is the month without padding: March gives "3" where "%m" gives "03". It is three
        // characters long, hence the additional step of i. With anything but "m" after the dash,
        // "%-" is written and the next character is then copied as plain text.
        if (i + 2 < pattern.size() && pattern[i + 2] == 'm') {
          text += std::to_string(date.month);
          ++i;
          break;
        }
        [[fallthrough]];
      default:
        // Not one we write: keep it as it stands, so a faulty template shows rather than hides.
        text += '%';
        text += conversion;
        break;
    }
    ++i;
  }
  return text;
}

std::string clock_date_text(std::string_view language, DateStyle style, const LocalDateTime& now) {
  // The day goes in before the pattern is formatted, so on 5 May the English pattern "{day} %B"
  // becomes "5 %B" and then "5 May". A percent sign in the first-day text would therefore be read
  // as a conversion.
  std::string pattern = translate(language, date_template_key(style));
  const std::string day =
      now.day == 1 ? translate(language, "clock.date.first_day") : std::to_string(now.day);
  constexpr std::string_view placeholder = "{day}";
  // The search goes on behind the inserted text, so every placeholder is replaced once and the
  // loop ends even if the day text itself held "{day}".
  for (std::size_t at = pattern.find(placeholder); at != std::string::npos;
       at = pattern.find(placeholder, at + day.size())) {
    pattern.replace(at, placeholder.size(), day);
  }
  return format_date(pattern, now, language);
}

// A view with a single part puts it in the first text and leaves the second empty, so a date alone
// takes the place of the time.
std::pair<std::string, std::string> clock_texts(ClockShow show, const ClockSettings& settings,
                                                const LocalDateTime& now,
                                                std::string_view language) {
  switch (show) {
    case ClockShow::Time:
      return {clock_time_text(now, settings.hour12, settings.seconds), ""};
    case ClockShow::Date:
      return {clock_date_text(language, settings.date_style, now), ""};
    case ClockShow::TimeAndDate:
      break;
  }
  return {clock_time_text(now, settings.hour12, settings.seconds),
          clock_date_text(language, settings.date_style, now)};
}

// ---- The module --------------------------------------------------------------------------------

ClockModule::ClockModule() : ClockModule(system_time_source()) {}

// The alarm comes from the member time_, not from the parameter, which has been moved from by
// then. This relies on time_ being declared before alarm_.
ClockModule::ClockModule(std::shared_ptr<TimeSource> time)
    : time_(std::move(time)), alarm_(time_->alarm()) {}

ClockSettings ClockModule::settings_copy() {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

void ClockModule::publish() {
  // The lock covers only the turning of the weak pointer into a shared one. That pointer then
  // keeps the App alive while publishing runs without the lock.
  std::shared_ptr<App> app;
  {
    std::lock_guard lock(app_mutex_);
    app = app_.lock();
  }
  if (app) publish_content(*app);
}

void ClockModule::start(ModuleContext context) {
  {
    std::lock_guard lock(app_mutex_);
    app_ = context.app;
  }
  // Without an App these defaults stay in force.
  ClockSettings loaded;
  if (context.app) {
    // Unreadable stored settings quietly give the defaults; the file keeps them until an update.
    if (auto read = clock_settings_from_json(load_module_settings(*context.app, context.id))) {
      loaded = read.value();
    }
  }
  {
    std::lock_guard lock(settings_mutex_);
    settings_ = loaded;
  }
  // Set after the settings are in place and before the alarm rings, so that the woken ticker finds
  // the module active and the loaded settings ready.
  active_ = true;
  // The exchange lets only the first start launch a thread; later starts merely wake the one that
  // exists.
  if (!ticker_started_.exchange(true)) {
    // The thread is detached and loops forever, so it holds the module through its own shared
    // pointer. The module must already be owned by a shared_ptr here, or shared_from_this throws.
    auto self = shared_from_this();
    spawn_thread("clock-ticker", [self] { self->run_ticker(); }).detach();
  }
  alarm_->ring();
  publish();
}

void ClockModule::stop() {
  // Cleared before publishing, because content() returns nothing once the module is inactive. The
  // ticker is not rung; it goes into its open-ended sleep after its next pass.
  active_ = false;
  publish();
}

std::vector<ContentItem> ClockModule::content() {
  if (!active_) return {};
  // One copy and one time reading serve both views, so they cannot disagree when a minute turns or
  // an update arrives halfway.
  const ClockSettings settings = settings_copy();
  const LocalDateTime now = time_->local_now();
  const std::string language = current_locale();

  auto [label, title] = clock_texts(settings.show, settings, now, language);
  auto [compact_label, compact_title] = clock_texts(settings.compact, settings, now, language);

  ContentItem item;
  item.id = "now";
  item.title = std::move(title);
  item.label = std::move(label);
  item.compact = ItemCompact{std::move(compact_label), std::move(compact_title)};
  if (settings.compact == ClockShow::Time) {
    // The folded notch on a side edge shows the time one part per line.
    if (settings.hour12) {
      const int hour = now.hour % 12;
      item.stack.push_back(std::to_string(hour == 0 ? 12 : hour));
    } else {
      item.stack.push_back(two_digits(now.hour));
    }
    item.stack.push_back(two_digits(now.minute));
    if (settings.seconds) item.stack.push_back(two_digits(now.second));
    if (settings.hour12) item.stack.emplace_back(now.hour < 12 ? "AM" : "PM");
  }
  return {std::move(item)};
}

std::optional<Json> ClockModule::settings() { return clock_settings_to_json(settings_copy()); }

Result<Json> ClockModule::call(const std::string& action, const Json& args) {
  if (action != "update") return fail("unknown action " + action);
  // An update replaces the whole record: keys left out return to their defaults. A failed read
  // leaves the settings in use untouched.
  auto read = clock_settings_from_json(args);
  if (!read) return fail(translate("settings.invalid", {{"error", read.error()}}));
  {
    std::lock_guard lock(settings_mutex_);
    settings_ = read.value();
  }
  alarm_->ring();  // seconds on or off: the ticker's next turn is another
  std::shared_ptr<App> app;
  {
    std::lock_guard lock(app_mutex_);
    app = app_.lock();
  }
  if (app) {
    // Saves the record just read rather than settings_, so no lock is needed during the write.
    // Before a start there is no App, and the update stays in memory.
    save_module_settings(*app, id(), clock_settings_to_json(read.value()));
    notify(*app, Notice::SettingsChanged);
    publish_content(*app);
  }
  return Json(nullptr);
}

std::chrono::nanoseconds ClockModule::tick() {
  const bool seconds = settings_copy().seconds;
  const LocalDateTime now = time_->local_now();
  // With seconds off the field is held at 0, so 14:32:07 and 14:32:40 compare equal and nothing is
  // published until 14:33.
  const Shown shown{now.year, now.month, now.day, now.hour, now.minute, seconds ? now.second : 0};
  // last_shown_ is empty at first and differs from any time, so the first active pass publishes.
  // Only the ticker thread touches it, which is why it has no lock.
  if (active_ && last_shown_ != shown) {
    publish();
    last_shown_ = shown;
  }
  // To the turn of the next shown second or minute, on the wall clock: it lands just after the
  // turn, never before, and follows the wall clock when it is set or the machine slept.
  return until_next_turn(now, seconds);
}

void ClockModule::run_ticker() {
  for (;;) {
    // The pass runs even while inactive, but then publishes nothing and its sleep length is
    // ignored.
    const std::chrono::nanoseconds next = tick();
    // Inactive, nothing is shown: the ticker sleeps until a start rings it.
    if (active_) {
      alarm_->sleep_for_wall(next);
    } else {
      alarm_->sleep();
    }
  }
}

}  // namespace quorvel
