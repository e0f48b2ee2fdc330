/*
 * Runs one countdown and turns it into the items the app shows. Item actions arrive as text,
 * apply_action() changes state_ under its mutex, and publish() then wakes the ticker and hands the
 * new content to the App. The first start() spawns one ticker thread, which waits for the next
 * whole second of elapsed time, ends a countdown that has reached its duration and publishes
 * again. Settings pass from JSON through a reader and then a range check before they are stored.
 * Until start() has run, and again after stop(), content() gives an empty list.
 */
#include "core/modules/timer/timer.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/state/app.hpp"
#include "core/state/content.hpp"
#include "core/base/threads.hpp"
#include "core/modules/settings_reader.hpp"
#include "core/state/settings_steps.hpp"

namespace quorvel {

namespace {

using namespace std::chrono_literals;

// An unsigned 64-bit decimal number with an optional leading "+", and nothing else.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // std::from_chars takes no plus sign, so one is cut off here; the second of "++5" makes the
  // parse fail. A minus sign fails too, since the value is unsigned.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // A number too large for 64 bits sets `ec`; stray characters leave `ptr` short of the end, as in
  // "12x", where it stops at the x.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The length in bytes of a Unicode white-space character that `text` starts with, or 0.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  // Plain char may be signed, and a byte such as 0xC2 would then compare as a negative number.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  if (first == ' ' || (first >= 0x09 && first <= 0x0D)) return 1;
  // U+0085 and U+00A0, which take two bytes in UTF-8.
  if (text.size() >= 2 && first == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  if (text.size() >= 3) {
    const unsigned char second = byte(1), third = byte(2);
    if (first == 0xE1 && second == 0x9A && third == 0x80) return 3;  // U+1680
    if (first == 0xE2 && second == 0x80 &&
        (third <= 0x8A || third == 0xA8 || third == 0xA9 || third == 0xAF)) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (first == 0xE2 && second == 0x81 && third == 0x9F) return 3;  // U+205F
    if (first == 0xE3 && second == 0x80 && third == 0x80) return 3;  // U+3000
  }
  return 0;
}

// The length in bytes of a Unicode white-space character that `text` ends with, or 0.
std::size_t trailing_space(std::string_view text) {
  // No white-space character here is longer than three bytes, so three suffixes are enough. The
  // space must fill the whole suffix: for U+3000 (E3 80 80) the last one and two bytes match
  // nothing, and only length 3 does.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    if (leading_space(text.substr(text.size() - length)) == length) return length;
  }
  return 0;
}

// The result is a view into the caller's bytes and must not outlive them. Text made only of white
// space comes back empty.
std::string_view trim(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

// Gives a * b + c, or nothing when either step leaves 64 bits. Without the checks a huge typed
// number could wrap round to a small one that passes the limit.
std::optional<std::uint64_t> multiply_add(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(product, c, &sum)) return std::nullopt;
  return sum;
}

// Steps of whole minutes are named in minutes: 120 reads as 2 minutes, while 30 stays 30 seconds.
std::string step_label(std::uint64_t step_seconds) {
  if (step_seconds % 60 == 0) return translate("timer.minutes", {{"minutes", step_seconds / 60}});
  return translate("timer.seconds", {{"seconds", step_seconds}});
}

// Fractions are dropped. A negative span gives 0, because the cast to unsigned would turn it into
// a huge number.
std::uint64_t whole_seconds(std::chrono::nanoseconds span) {
  return span <= 0ns ? 0
                     : static_cast<std::uint64_t>(
                           std::chrono::duration_cast<std::chrono::seconds>(span).count());
}

ItemAction start_action() { return {"start", translate("action.start"), Icon::Play}; }
ItemAction pause_action() { return {"pause", translate("action.pause"), Icon::Pause}; }
ItemAction reset_action() { return {"reset", translate("action.reset"), Icon::Reset}; }

// Writes `out` only on success, so a failed read leaves the old value in place.
Result<void> read_number(const Json& json, std::uint64_t& out) {
  auto read = settings_reader::read_u64(json);
  if (!read) return fail(read.error());
  out = read.value();
  return {};
}

// Pairs each stored key with the code that reads it into the record. Settings may also come as an
// array in key order, so the order of the entries matters.
const settings_reader::Field<TimerSettings> TIMER_FIELDS[] = {
    {"defaultMinutes",
     [](const Json& json, TimerSettings& s) { return read_number(json, s.default_minutes); }},
    {"favorites",
     [](const Json& json, TimerSettings& s) -> Result<void> {
       if (!json.is_array()) return settings_reader::invalid_type(json, "a sequence");
       // Collected aside first, so that a bad element leaves the record's list as it was. The
       // error names the element's index from zero: the second one adds " at [1]".
       std::vector<std::uint64_t> favorites;
       for (std::size_t i = 0; i < json.size(); ++i) {
         std::uint64_t value = 0;
         if (auto read = read_number(json[i], value); !read) {
           return fail(read.error() + " at [" + std::to_string(i) + "]");
         }
         favorites.push_back(value);
       }
       // The list read replaces the default favourites and is not added to them; an empty array
       // means no favourites.
       s.favorites = std::move(favorites);
       return {};
     }},
    {"stepSeconds",
     [](const Json& json, TimerSettings& s) { return read_number(json, s.step_seconds); }},
};

}  // namespace

// ---- Settings ----------------------------------------------------------------------------------

Json timer_settings_to_json(const TimerSettings& settings) {
  Json json = Json::object();
  json["defaultMinutes"] = settings.default_minutes;
  json["favorites"] = settings.favorites;
  json["stepSeconds"] = settings.step_seconds;
  return json;
}

// Checks only the shape and the number types. Ranges are left to validate_timer_settings(), which
// both start() and call() run on the result before they store it.
Result<TimerSettings> timer_settings_from_json(const Json& json) {
  return settings_reader::read_record<TimerSettings>(json, "struct TimerSettings", TIMER_FIELDS);
}

Result<TimerSettings> validate_timer_settings(TimerSettings settings) {
  if (std::find(std::begin(TIMER_STEPS), std::end(TIMER_STEPS), settings.step_seconds) ==
      std::end(TIMER_STEPS)) {
    return fail(translate("timer.step_invalid"));
  }
  // Only the upper end is checked: a default of 0 is allowed and gives an idle timer at 00:00
  // without a start action. A favourite must be at least 1.
  if (settings.default_minutes > TIMER_MAX_MINUTES) {
    return fail(translate("timer.duration_range", {{"max", TIMER_MAX_MINUTES}}));
  }
  for (std::uint64_t favorite : settings.favorites) {
    if (favorite < 1 || favorite > TIMER_MAX_MINUTES) {
      return fail(translate("timer.favorites_range", {{"max", TIMER_MAX_MINUTES}}));
    }
  }
  // Repeats go before the count is checked, so 5, 5, 10, 15, 20, 25 passes as five favourites. The
  // plain search keeps the user's order, which a sorted set would lose.
  std::vector<std::uint64_t> unique;
  for (std::uint64_t favorite : settings.favorites) {
    if (std::find(unique.begin(), unique.end(), favorite) == unique.end()) {
      unique.push_back(favorite);
    }
  }
  if (unique.size() > TIMER_MAX_FAVORITES) {
    return fail(translate("timer.favorites_max", {{"max", TIMER_MAX_FAVORITES}}));
  }
  settings.favorites = std::move(unique);
  return settings;
}

// ---- Texts and input ---------------------------------------------------------------------------

std::string duration_text(std::uint64_t seconds) {
  // Pads to two digits but never shortens. For example, 3725 seconds give 1 hour, 62 % 60 = 2
  // minutes and 5 seconds: "1:02:05".
  auto two = [](std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  if (seconds >= 3600) {
    return std::to_string(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
  }
  return two(seconds / 60) + ":" + two(seconds % 60);
}

std::optional<std::uint64_t> timer_parse_input(std::string_view text) {
  text = trim(text);
  std::vector<std::uint64_t> parts;
  for (;;) {
    const std::size_t colon = text.find(':');
    // Without a colon, substr() takes all the text that is left. An empty part is refused by
    // parse_u64(), so "5:" and ":30" give nothing.
    auto part = parse_u64(trim(text.substr(0, colon)));
    if (!part) return std::nullopt;
    parts.push_back(*part);
    if (parts.size() > 3) return std::nullopt;
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  std::optional<std::uint64_t> seconds;
  if (parts.size() == 3) {
    // Only the parts after the first are held below 60. The first may be larger: "90:00" is 5400
    // seconds.
    if (parts[1] > 59 || parts[2] > 59) return std::nullopt;
    auto minutes = multiply_add(parts[0], 60, parts[1]);
    // If the minutes overflowed, `seconds` stays empty and the check at the end refuses the input.
    if (minutes) seconds = multiply_add(*minutes, 60, parts[2]);
  } else if (parts.size() == 2) {
    if (parts[1] > 59) return std::nullopt;
    seconds = multiply_add(parts[0], 60, parts[1]);
  } else {
    // A number alone means minutes, so "5" gives 300 seconds.
    seconds = multiply_add(parts[0], 60, 0);
  }
  // The limit itself is allowed: "600" gives exactly 36000 seconds. Zero is accepted too.
  if (!seconds || *seconds > TIMER_MAX_SECONDS) return std::nullopt;
  return seconds;
}

// ---- State -------------------------------------------------------------------------------------

std::chrono::nanoseconds TimerState::elapsed(SteadyInstant now) const {
  // Time from before the last pause is in `accumulated`; while nothing runs, that is the whole
  // elapsed time.
  if (!started) return accumulated;
  const auto running_for = now - *started;
  // Callers read the clock before they take the state lock, so another thread may have set
  // `started` slightly later than `now`. Such a negative span counts as zero.
  return accumulated + std::max<std::chrono::nanoseconds>(running_for, 0ns);
}

std::uint64_t TimerState::remaining_seconds(SteadyInstant now) const {
  const auto left = duration - elapsed(now);
  if (left <= 0ns) return 0;
  // Rounded up: with 4.2 seconds left it gives 5, so 0 appears only when the end is reached.
  return static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(left).count());
}

// ---- The module --------------------------------------------------------------------------------

TimerModule::TimerModule() : TimerModule(system_time_source()) {}

// `time_` is declared before `alarm_` and so is set first. The alarm must come from the member, as
// the parameter has been moved from. The source must not be null.
TimerModule::TimerModule(std::shared_ptr<TimeSource> time)
    : time_(std::move(time)), alarm_(time_->alarm()) {}

// Returns a copy so that callers can go on to take state_mutex_ without still holding the settings
// lock.
TimerSettings TimerModule::settings_copy() {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

void TimerModule::publish() {
  // Every change of the state is published: a start or a resume wakes the idle ticker.
  alarm_->ring();
  // The strong reference keeps the App alive during the call, and app_mutex_ is released before
  // it. Call publish() with no module mutex held: content() takes two of them, and a std::mutex
  // cannot be locked twice by one thread.
  std::shared_ptr<App> app;
  {
    std::lock_guard lock(app_mutex_);
    app = app_.lock();
  }
  if (app) publish_content(*app);
}

// Leaves the countdown idle at the default length. It takes state_mutex_ itself, so a caller must
// have released that lock first.
void TimerModule::reset_to_default() {
  const std::uint64_t minutes = settings_copy().default_minutes;
  std::lock_guard lock(state_mutex_);
  state_.duration = std::chrono::minutes(minutes);
  state_.started.reset();
  state_.accumulated = 0ns;
}

void TimerModule::start(ModuleContext context) {
  {
    std::lock_guard lock(app_mutex_);
    app_ = context.app;
  }
  // Holds the built-in defaults, which stay in use when there is no App or the stored settings
  // fail.
  TimerSettings loaded;
  if (context.app) {
    // Stored settings that cannot be read or break a rule quietly give the defaults; the file
    // keeps them until the next successful update.
    if (auto read = timer_settings_from_json(load_module_settings(*context.app, context.id))) {
      if (auto valid = validate_timer_settings(std::move(read).value())) loaded = valid.value();
    }
  }
  {
    std::lock_guard lock(settings_mutex_);
    settings_ = std::move(loaded);
  }
  // Must follow the storing of the settings, since it reads the default duration from them.
  // `active_` in turn must be set before publish(), or content() would still be empty.
  reset_to_default();
  active_ = true;
  // exchange() returns the old value, so only the first start spawns the thread. The thread
  // outlives stop(), and a later start() uses it again.
  if (!ticker_started_.exchange(true)) {
    // The detached thread owns a share of the module, which cannot be destroyed under it. This
    // needs the module to be held by a shared_ptr already.
    auto self = shared_from_this();
    spawn_thread("timer-ticker", [self] { self->run_ticker(); }).detach();
  }
  publish();
}

void TimerModule::stop() {
  // Cleared first, so that the publish below shows an empty list and removes the item from view.
  active_ = false;
  reset_to_default();
  publish();
}

std::vector<ContentItem> TimerModule::content() {
  if (!active_) return {};
  // Works on a copy taken under the lock, with one reading of the clock for all the questions
  // below, so that the label and the chosen case cannot disagree.
  TimerState state;
  {
    std::lock_guard lock(state_mutex_);
    state = state_;
  }
  const TimerSettings settings = settings_copy();
  const SteadyInstant now = time_->steady_now();

  const bool idle = state.idle();
  const bool finished = state.finished(now);
  const std::string remaining = duration_text(state.remaining_seconds(now));

  ContentItem item;
  item.id = "timer";
  item.title = translate("timer.name");
  item.quiet = idle;
  item.bubble = !idle;
  if (idle) {
    item.label = remaining;
    // A duration of zero offers neither start nor decrease, only increase and a typed value.
    if (state.duration > 0ns) item.actions.push_back(start_action());
    const std::string step = step_label(settings.step_seconds);
    ItemStepper stepper;
    stepper.value = remaining;
    if (state.duration > 0ns) {
      stepper.decrease =
          ItemAction{"decrease", translate("timer.decrease", {{"step", step}}), Icon::Minus};
    }
    stepper.increase =
        ItemAction{"increase", translate("timer.increase", {{"step", step}}), Icon::Plus};
    stepper.editable = true;
    item.stepper = std::move(stepper);
  } else if (finished) {
    // The full length of the countdown, not the time left, which is 0 by now. This case is tested
    // before `started`, so a countdown past its end shows as finished even if the ticker has not
    // stopped it yet.
    const std::string length = duration_text(whole_seconds(state.duration));
    item.label = translate("timer.finished");
    item.detail = length;
    item.actions.push_back(reset_action());
    item.tone = Tone::Attention;
    item.ringing = true;
    item.compact = ItemCompact{translate("timer.finished"), length};
  } else if (state.started) {
    item.label = remaining;
    item.actions = {pause_action(), reset_action()};
    item.tone = Tone::Active;
  } else {
    // Paused: no start time, but some elapsed time is kept.
    item.label = remaining;
    item.detail = translate("item.paused");
    item.actions = {start_action(), reset_action()};
  }

  std::vector<ContentItem> items;
  items.push_back(std::move(item));
  if (idle && !settings.favorites.empty()) {
    ContentItem favorites;
    favorites.id = "favorites";
    favorites.title = translate("timer.favorites");
    for (std::uint64_t minutes : settings.favorites) {
      // The id carries the minutes, as in "set:15", which apply_action() takes apart at the colon.
      favorites.actions.push_back(ItemAction{"set:" + std::to_string(minutes),
                                             translate("timer.minutes", {{"minutes", minutes}}),
                                             std::nullopt});
    }
    items.push_back(std::move(favorites));
  }
  return items;
}

// Works under the state lock from start to end and leaves publishing to the caller. True does not
// mean that something changed: a pause with nothing running also returns true. False stands for an
// unknown action, an edit while not idle, or typed text that cannot be read.
bool TimerModule::apply_action(std::string_view action, SteadyInstant now) {
  const TimerSettings settings = settings_copy();
  std::lock_guard lock(state_mutex_);
  TimerState& state = state_;
  const bool idle = state.idle();
  const std::size_t colon = action.find(':');

  if (colon == std::string_view::npos) {
    if (action == "start") {
      // A start on a running countdown must not move its start time, and a finished one has to be
      // reset first.
      const bool paused = !state.started && !idle && !state.finished(now);
      if (idle || paused) state.started = now;
      return true;
    }
    if (action == "pause") {
      if (state.started) {
        // Elapsed time has to be read before `started` is cleared, as it depends on it: 10 seconds
        // kept plus 5 running become 15.
        state.accumulated = state.elapsed(now);
        state.started.reset();
      }
      return true;
    }
    if (action == "reset") {
      // Written out because reset_to_default() would lock state_mutex_ a second time.
      state.duration = std::chrono::minutes(settings.default_minutes);
      state.started.reset();
      state.accumulated = 0ns;
      return true;
    }
    if (action == "decrease" || action == "increase") {
      if (!idle) return false;
      const auto step = std::chrono::seconds(settings.step_seconds);
      if (action == "decrease") {
        // Stops at zero: 30 seconds less a step of 60 gives 0.
        state.duration = state.duration > step ? state.duration - step : 0ns;
      } else if (state.duration <= std::chrono::seconds(TIMER_MAX_SECONDS) - step) {
        state.duration += step;
      }
      return true;
    }
    return false;
  }

  // Split at the first colon only, so "input:1:30" keeps "1:30" as its argument.
  const std::string_view verb = action.substr(0, colon);
  const std::string_view argument = action.substr(colon + 1);
  if (verb == "set") {
    // Minutes beyond what the clock can count are refused like an unreadable number: nothing
    // changes.
    auto minutes = parse_u64(argument);
    if (minutes && *minutes <= TIMER_MAX_SET_MINUTES) {
      // Accepted in any state. A running countdown is dropped, and the new one waits idle for a
      // start.
      state.duration = std::chrono::minutes(*minutes);
      state.started.reset();
      state.accumulated = 0ns;
    }
    return true;
  }
  if (verb == "input") {
    if (!idle) return false;
    auto seconds = timer_parse_input(argument);
    if (!seconds) return false;
    // The idle check above means that `started` and `accumulated` are already clear, so the
    // duration is all there is to set.
    state.duration = std::chrono::seconds(*seconds);
    return true;
  }
  return false;
}

void TimerModule::action(const std::string& /*item*/, const std::string& action) {
  const SteadyInstant now = time_->steady_now();
  // apply_action() has released its locks by now, as publish() requires.
  if (apply_action(action, now)) publish();
}

void TimerModule::acknowledge_all() {
  const SteadyInstant now = time_->steady_now();
  bool finished = false;
  {
    std::lock_guard lock(state_mutex_);
    finished = state_.finished(now);
  }
  // A countdown that is idle, running or paused is left alone. The lock was released above because
  // reset_to_default() takes it again.
  if (!finished) return;
  reset_to_default();
  publish();
}

void TimerModule::acknowledge(const std::string& /*item*/) { acknowledge_all(); }

std::optional<Json> TimerModule::settings() { return timer_settings_to_json(settings_copy()); }

// Replaces the settings as a whole: keys missing from `args` take the built-in defaults, not the
// current values, so an update with only "favorites" sets the default duration back to 5 minutes.
// Nothing is stored until both the reading and the range check have passed.
Result<Json> TimerModule::call(const std::string& action, const Json& args) {
  if (action != "update") return fail("unknown action " + action);
  auto read = timer_settings_from_json(args);
  if (!read) return fail(translate("settings.invalid", {{"error", read.error()}}));
  auto valid = validate_timer_settings(std::move(read).value());
  if (!valid) return fail(valid.error());
  const TimerSettings settings = valid.value();
  {
    std::lock_guard lock(settings_mutex_);
    settings_ = settings;
  }
  bool idle = false;
  {
    std::lock_guard lock(state_mutex_);
    idle = state_.idle();
  }
  // A countdown that runs, is paused or has finished keeps its length; the new default applies
  // from its next reset.
  if (idle) reset_to_default();

  std::shared_ptr<App> app;
  {
    std::lock_guard lock(app_mutex_);
    app = app_.lock();
  }
  // Saves the checked settings, with repeated favourites already dropped. The ticker is not rung,
  // since new settings never start a countdown. Without an App the change lives in memory only.
  if (app) {
    save_module_settings(*app, id(), timer_settings_to_json(settings));
    notify(*app, Notice::SettingsChanged);
    publish_content(*app);
  }
  return Json(nullptr);
}

// ---- The ticker --------------------------------------------------------------------------------

std::optional<std::chrono::nanoseconds> TimerModule::ticker_wait() {
  // With 2.3 seconds elapsed the wait is 0.7 seconds. On an exact second it is a full second, not
  // zero, which would make the ticker spin. Time from before a pause counts, so the wake-ups stay
  // in line with the shown seconds after a resume.
  const SteadyInstant now = time_->steady_now();
  std::lock_guard lock(state_mutex_);
  if (!state_.started) return std::nullopt;
  const auto into_second = state_.elapsed(now) % 1s;
  return into_second == 0ns ? std::chrono::nanoseconds(1s) : 1s - into_second;
}

void TimerModule::ticker_step() {
  const SteadyInstant now = time_->steady_now();
  bool moved = false;
  {
    std::lock_guard lock(state_mutex_);
    if (state_.started) {
      // Set before the end is checked, so that the last step, which stops the countdown, is
      // published as well.
      moved = true;
      if (state_.elapsed(now) >= state_.duration) {
        // The elapsed time is kept when the run ends. It is at least the duration, which is what
        // makes finished() stay true until a reset.
        state_.accumulated = state_.elapsed(now);
        state_.started.reset();
      }
    }
  }
  // A pause or reset during the wait has published already, and nothing moves now.
  if (active_ && moved) publish();
}

void TimerModule::run_ticker() {
  for (;;) {
    // No lock is held during either sleep. A start that comes between this check and the sleep is
    // not lost, because a ring while the ticker is awake ends its next sleep at once; a leftover
    // ring only costs one more turn of the loop.
    if (auto wait = ticker_wait()) {
      time_->sleep_for(*wait);
      ticker_step();
    } else {
      // Nothing runs: nothing to show until the next change of the state rings.
      alarm_->sleep();
    }
  }
}

}  // namespace quorvel
