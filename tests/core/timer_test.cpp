/*
 * Checks the countdown timer from its pure functions up to the running module. Duration texts,
 * input parsing, settings and TimerState are tested on plain values. The module tests send actions
 * and calls to a real TimerModule, move ManualTime forward by hand, then compare the items the
 * module returns with the snapshots it published. Time stands still unless a test advances it, so
 * labels and publication counts can be compared exactly.
 */
#include "core/modules/timer/timer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/state/content.hpp"
#include "core/i18n/i18n.hpp"
#include "time_fixture.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::TimeModuleApp;

// ---- Texts and input ---------------------------------------------------------------------------

TEST(TimerDurationText, MinutesBelowAnHourHoursFromOne) {
  // The pairs sit on both sides of the change of form: 3599 s is still 59:59, while 3600 s gains
  // an hour field, which is not padded and may grow to three digits.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "00:00"},      {59, "00:59"},     {300, "05:00"},      {3599, "59:59"},
      {3600, "1:00:00"}, {3661, "1:01:01"}, {36000, "10:00:00"}, {360000, "100:00:00"},
  };
  for (auto [seconds, text] : cases) EXPECT_EQ(duration_text(seconds), text) << seconds;
}

TEST(TimerParseInput, ReadsMinutesSecondsAndHours) {
  // One field means minutes, two mean minutes and seconds, three mean hours, minutes and seconds.
  // The first field may pass 59, so 90:00 is 5400 s, but later ones may not. The limit of 36000 s
  // is inclusive: 600 is read, 601 is not. In the last row the hours times 60 pass 64 bits and
  // would wrap to 44 minutes, which a check of the limit alone would accept.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"5", 300},
      {"1:30", 90},
      {"90:00", 5400},
      {"1:00:00", 3600},
      {"10:00:00", 36000},
      {"600", 36000},
      {"0", 0},
      {"+5", 300},
      {" 2 : 05 ", 125},
      {"\u00a05\u3000", 300},  // no-break and ideographic spaces are white space too
      {"\t0:0:59\n", 59},
      {"10:00:01", std::nullopt},
      {"601", std::nullopt},
      {"1:60", std::nullopt},
      {"0:59:60", std::nullopt},
      {"1:60:00", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1:2:3:4", std::nullopt},
      {"abc", std::nullopt},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
      {"1::2", std::nullopt},
      {"1.5", std::nullopt},
      {"5 min", std::nullopt},
      {"18446744073709551615", std::nullopt},  // would overflow as seconds
      {"18446744073709551616", std::nullopt},  // not a 64-bit number
      {"307445734561825861:0:0", std::nullopt},
  };
  for (auto [text, seconds] : cases)
    EXPECT_EQ(timer_parse_input(text), seconds) << '"' << text << '"';
}

// ---- Settings ----------------------------------------------------------------------------------

TEST(TimerSettingsJson, WritesEveryKeyInOrder) {
  // Comparing the compact text pins the key order too, which is also the order of the values in
  // the array form read below.
  EXPECT_EQ(to_compact(timer_settings_to_json(TimerSettings{})),
            R"({"defaultMinutes":5,"favorites":[5,15,25],"stepSeconds":60})");
}

TEST(TimerSettingsJson, ReadsAndValidates) {
  // The refusal messages are compared as English text, so the locale must be set first.
  set_current_locale("en");
  struct Case {
    const char* json;
    std::optional<TimerSettings> settings;  // none: refused with `error`
    const char* error;
  };
  // Duplicates go before the limit of five applies, so seven entries with five distinct values
  // pass. The array form fills the fields in order and leaves the rest at their defaults, but a
  // fourth element is refused. Unknown keys are ignored. Zero minutes is valid as the default but
  // not as a favorite. When step and default are both wrong, the message about the step wins.
  const Case cases[] = {
      {"{}", TimerSettings{}, ""},
      {R"({"favorites":[5,5,10]})", TimerSettings{5, {5, 10}, 60}, ""},
      {R"({"favorites":[]})", TimerSettings{5, {}, 60}, ""},
      {R"({"favorites":[1,2,3,2,4,5,1]})", TimerSettings{5, {1, 2, 3, 4, 5}, 60}, ""},
      {R"([0, [600], 300])", TimerSettings{0, {600}, 300}, ""},
      {R"([10])", TimerSettings{10, {5, 15, 25}, 60}, ""},
      {R"({"defaultMinutes":600,"stepSeconds":30,"other":"x"})",
       TimerSettings{600, {5, 15, 25}, 30}, ""},
      {R"({"favorites":[1,2,3,4,5,6]})", std::nullopt, "At most 5 favorite durations"},
      {R"({"stepSeconds":45})", std::nullopt, "This step is not offered"},
      {R"({"defaultMinutes":601})", std::nullopt, "The duration must be between 0 and 600 minutes"},
      {R"({"favorites":[0]})", std::nullopt,
       "Favorite durations must be between 1 and 600 minutes"},
      {R"({"favorites":[5,601]})", std::nullopt,
       "Favorite durations must be between 1 and 600 minutes"},
      {R"({"stepSeconds":45,"defaultMinutes":601})", std::nullopt, "This step is not offered"},
      {R"({"defaultMinutes":1.5})", std::nullopt,
       "Invalid settings: invalid type: floating point `1.5`, expected u64 at defaultMinutes"},
      {R"({"defaultMinutes":-1})", std::nullopt,
       "Invalid settings: invalid value: integer `-1`, expected u64 at defaultMinutes"},
      {R"({"stepSeconds":"60"})", std::nullopt,
       R"(Invalid settings: invalid type: string "60", expected u64 at stepSeconds)"},
      {R"({"favorites":null})", std::nullopt,
       "Invalid settings: invalid type: null, expected a sequence at favorites"},
      {R"({"favorites":[5,"15"]})", std::nullopt,
       R"(Invalid settings: invalid type: string "15", expected u64 at [1] at favorites)"},
      {R"([5,[5],60,1])", std::nullopt,
       "Invalid settings: invalid length 4, expected struct TimerSettings with 3 elements"},
  };
  for (const Case& c : cases) {
    // A new module for each row, since an accepted update would otherwise carry over into the next
    // one. It is not started: update works without a ticker.
    TimeModuleApp<TimerModule> app;
    auto result = app.module->call("update", Json::parse(c.json));
    if (c.settings) {
      // The assertion ends the test here on a refusal, before value() is read from a result that
      // holds an error.
      ASSERT_TRUE(result) << c.json << ": " << result.error();
      EXPECT_EQ(result.value(), Json(nullptr));
      EXPECT_EQ(*app.module->settings(), timer_settings_to_json(*c.settings)) << c.json;
    } else {
      ASSERT_FALSE(result) << c.json;
      EXPECT_EQ(result.error(), c.error) << c.json;
      // A refused update must leave the earlier settings whole, with no valid part of it applied.
      EXPECT_EQ(*app.module->settings(), timer_settings_to_json(TimerSettings{})) << c.json;
    }
  }
}

// ---- The module --------------------------------------------------------------------------------

class TimerModuleTest : public ::testing::Test {
 protected:
  // Runs before each test, which gets a fixture and module of its own. Once start() returns, the
  // ticker has made its first pass and sleeps, so publication counts begin from a settled state.
  void SetUp() override {
    set_current_locale("en");
    app.start();
  }

  void act(const std::string& action) { app.module->action("timer", action); }
  // The countdown is the first item whenever the module is active. A stopped module returns an
  // empty list, so this and label() need a started one.
  Json item() { return app.items()[0]; }
  std::string label() { return item()["label"].get<std::string>(); }
  std::vector<std::string> action_ids(const Json& item) {
    std::vector<std::string> ids;
    for (const auto& action : item["actions"]) ids.push_back(action["id"].get<std::string>());
    return ids;
  }
  // A failed ASSERT in here leaves only this helper; the calling test records the failure and
  // carries on.
  void update(const char* json) {
    auto result = app.module->call("update", Json::parse(json));
    ASSERT_TRUE(result) << result.error();
  }

  TimeModuleApp<TimerModule> app;
};

TEST_F(TimerModuleTest, FreshModuleAsJson) {
  // The whole text is pinned, null fields and key order included, so adding or moving an item
  // field means changing this string. An idle timer has two items: the countdown, quiet and with
  // an editable stepper, and the row of favorites.
  EXPECT_EQ(to_compact(app.items()),
            R"([{"id":"timer","title":"Timer","label":"05:00","detail":null,"tone":"neutral",)"
            R"("dot":false,"companion":null,)"
            R"("actions":[{"id":"start","label":"Start","icon":"play"}],"slider":null,)"
            R"("stepper":{"value":"05:00",)"
            R"("decrease":{"id":"decrease","label":"Take off 1 min","icon":"minus"},)"
            R"("increase":{"id":"increase","label":"Add 1 min","icon":"plus"},"editable":true},)"
            R"("quiet":true,"pinQuiet":null,"icon":null,"iconAction":null,"ringing":false,)"
            R"("compact":null,"image":null,"dimmed":false,"activity":null,"bubble":false,)"
            R"("stack":[],"meter":false,"outline":false,"scroll":false,"layout":"row"},)"
            R"({"id":"favorites","title":"Durations","label":"","detail":null,"tone":"neutral",)"
            R"("dot":false,"companion":null,"actions":[{"id":"set:5","label":"5 min","icon":null},)"
            R"({"id":"set:15","label":"15 min","icon":null},)"
            R"({"id":"set:25","label":"25 min","icon":null}],"slider":null,"stepper":null,)"
            R"("quiet":false,"pinQuiet":null,"icon":null,"iconAction":null,"ringing":false,)"
            R"("compact":null,"image":null,"dimmed":false,"activity":null,"bubble":false,)"
            R"("stack":[],"meter":false,"outline":false,"scroll":false,"layout":"row"}])");
}

TEST_F(TimerModuleTest, EachStateAsJson) {
  act("start");
  // 1.5 s of 300 s leaves 298.5 s, which is rounded up to 299 s and shown as 04:59.
  app.time->run_for(1500ms, 500ms);
  EXPECT_EQ(to_compact(app.items()),
            R"([{"id":"timer","title":"Timer","label":"04:59","detail":null,"tone":"active",)"
            R"("dot":false,"companion":null,"actions":[{"id":"pause","label":"Pause",)"
            R"("icon":"pause"},{"id":"reset","label":"Reset","icon":"reset"}],"slider":null,)"
            R"("stepper":null,"quiet":false,"pinQuiet":null,"icon":null,"iconAction":null,)"
            R"("ringing":false,"compact":null,"image":null,"dimmed":false,"activity":null,)"
            R"("bubble":true,"stack":[],"meter":false,"outline":false,"scroll":false,)"
            R"("layout":"row"}])");
  // Time does not move between the two states, so the label stays the same while the tone, the
  // detail and the first action change.
  act("pause");
  EXPECT_EQ(to_compact(app.items()),
            R"([{"id":"timer","title":"Timer","label":"04:59","detail":"paused",)"
            R"("tone":"neutral","dot":false,"companion":null,"actions":[{"id":"start",)"
            R"("label":"Start","icon":"play"},{"id":"reset","label":"Reset","icon":"reset"}],)"
            R"("slider":null,"stepper":null,"quiet":false,"pinQuiet":null,"icon":null,)"
            R"("iconAction":null,"ringing":false,"compact":null,"image":null,"dimmed":false,)"
            R"("activity":null,"bubble":true,"stack":[],"meter":false,"outline":false,)"
            R"("scroll":false,"layout":"row"}])");
  // set also works on a paused timer: it drops the 1.5 s already counted and leaves a full minute,
  // ready to start.
  act("set:1");
  act("start");
  // 240 steps of 250 ms end exactly on the minute. The label then gives way to the message, and
  // the full duration of 01:00 moves into the detail.
  app.time->run_for(1min, 250ms, 1);
  EXPECT_EQ(to_compact(app.items()),
            R"([{"id":"timer","title":"Timer","label":"Time's up","detail":"01:00",)"
            R"("tone":"attention","dot":false,"companion":null,"actions":[{"id":"reset",)"
            R"("label":"Reset","icon":"reset"}],"slider":null,"stepper":null,"quiet":false,)"
            R"("pinQuiet":null,"icon":null,"iconAction":null,"ringing":true,)"
            R"("compact":{"label":"Time's up","title":"01:00"},"image":null,"dimmed":false,)"
            R"("activity":null,"bubble":true,"stack":[],"meter":false,"outline":false,)"
            R"("scroll":false,"layout":"row"}])");
}

TEST_F(TimerModuleTest, ItemActions) {
  struct Case {
    std::vector<std::string> before;  // actions that set the scene
    std::string action;
    std::string label;  // of the countdown item afterwards
    // Whether the action published at least one snapshot, even one with an unchanged label.
    bool published;
  };
  // A step down stops at zero: 30 s less 60 s gives 00:00. A step up past 36000 s is dropped:
  // 599:01 is 35941 s and would become 36001 s. set is not bound by the ten hours. Its largest
  // value, 153722867 minutes, is 9223372020 s, and one minute more would pass the roughly
  // 9223372036 s that 64-bit nanoseconds hold. An unreadable set keeps the duration but still
  // publishes, while unreadable input does not. A running timer ignores steps and input but
  // accepts set.
  const Case cases[] = {
      {{}, "increase", "06:00", true},
      {{}, "decrease", "04:00", true},
      {{"input:0:30"}, "decrease", "00:00", true},
      {{"input:0:00"}, "decrease", "00:00", true},
      {{"input:599:01"}, "increase", "9:59:01", true},   // one more minute would pass 10 hours
      {{"input:599:00"}, "increase", "10:00:00", true},  // exactly 10 hours is allowed
      {{}, "input:2 : 05", "02:05", true},
      {{}, "input:1:60", "05:00", false},
      {{}, "input:10:00:01", "05:00", false},
      {{}, "input:abc", "05:00", false},
      {{}, "set:15", "15:00", true},
      {{}, "set:+7", "07:00", true},
      {{}, "set:abc", "05:00", true},
      {{}, "set:", "05:00", true},
      {{}, "set:-1", "05:00", true},
      {{}, "set: 5", "05:00", true},
      {{}, "set:600", "10:00:00", true},
      {{}, "set:601", "10:01:00", true},
      // Up to what a nanosecond count can hold; stepping, starting and pausing there overflow
      // nothing.
      {{}, "set:153722867", "2562047:47:00", true},
      {{"set:153722867"}, "increase", "2562047:47:00", true},
      {{"set:153722867", "start"}, "pause", "2562047:47:00", true},
      // Beyond it: refused like any unreadable number.
      {{}, "set:153722868", "05:00", true},
      {{}, "set:18446744073709551615", "05:00", true},
      {{}, "set:18446744073709551616", "05:00", true},
      {{"start"}, "set:15", "15:00", true},
      {{"start"}, "increase", "05:00", false},
      {{"start"}, "decrease", "05:00", false},
      {{"start"}, "input:5", "05:00", false},
      {{"start"}, "start", "05:00", true},
      {{}, "pause", "05:00", true},
      {{"start", "pause"}, "reset", "05:00", true},
      {{"input:3"}, "reset", "05:00", true},
      {{}, "lap", "05:00", false},
      {{}, "frobnicate:1", "05:00", false},
      {{}, "", "05:00", false},
  };
  for (const Case& c : cases) {
    TimeModuleApp<TimerModule> fresh;
    fresh.start();
    for (const auto& before : c.before) fresh.module->action("timer", before);
    // Counted after the preparing actions, so that only the snapshots of the tested action decide
    // the result.
    const std::size_t published = fresh.publications();
    fresh.module->action("timer", c.action);
    EXPECT_EQ(fresh.items()[0]["label"], c.label) << c.action;
    EXPECT_EQ(fresh.publications() > published, c.published) << c.action;
    if (c.published) {
      // The snapshot must already hold the new state, so the change has to come before the
      // publication.
      EXPECT_EQ(fresh.last_published_items()[0]["label"], c.label) << c.action;
    }
  }
}

TEST_F(TimerModuleTest, ZeroDurationOffersNoStartNorDecrease) {
  // The timer is idle, so the new default becomes its duration at once.
  update(R"({"defaultMinutes":0})");
  const Json countdown = item();
  EXPECT_EQ(countdown["label"], "00:00");
  EXPECT_EQ(action_ids(countdown), std::vector<std::string>{});
  // With nothing left to take off, the decrease button is null while the increase button stays.
  EXPECT_EQ(countdown["stepper"]["decrease"], nullptr);
  EXPECT_EQ(countdown["stepper"]["increase"]["id"], "increase");
  // Started anyway, a zero countdown is over at once.
  act("start");
  // No time has been advanced: zero elapsed already reaches a duration of zero, so the timer rings
  // without waiting for a tick.
  EXPECT_EQ(item()["ringing"], true);
}

TEST_F(TimerModuleTest, StepLabelFollowsTheStep) {
  // Steps below a minute are written in seconds, the others in whole minutes, so 120 s reads as 2
  // min.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"stepSeconds":30})", "Add 30 s"},
      {R"({"stepSeconds":60})", "Add 1 min"},
      {R"({"stepSeconds":120})", "Add 2 min"},
      {R"({"stepSeconds":300})", "Add 5 min"},
  };
  for (auto [settings, text] : cases) {
    update(settings);
    EXPECT_EQ(item()["stepper"]["increase"]["label"], text);
  }
  // Labels are built when the items are asked for, so a new locale shows without an update. The
  // step is still the 300 s of the last row, hence 5 minutes.
  set_current_locale("de");
  EXPECT_EQ(item()["stepper"]["decrease"]["label"], "5 Min. abziehen");
  // The locale does not belong to the app and would outlast this test.
  set_current_locale("en");
}

TEST_F(TimerModuleTest, FavouritesOnlyWhileIdle) {
  EXPECT_EQ(app.items().size(), 2u);
  act("start");
  EXPECT_EQ(app.items().size(), 1u);
  act("reset");
  // An empty list removes the favorites item altogether instead of leaving a row without buttons,
  // so even an idle timer has one item.
  update(R"({"favorites":[]})");
  EXPECT_EQ(app.items().size(), 1u);
  update(R"({"favorites":[45, 3]})");
  // Favorites keep the order in which they were given; they are not sorted.
  EXPECT_EQ(action_ids(app.items()[1]), (std::vector<std::string>{"set:45", "set:3"}));
  // The button belongs to the favorites item, yet its action sets the countdown.
  app.module->action("favorites", "set:45");
  EXPECT_EQ(label(), "45:00");
}

// ---- Counting ----------------------------------------------------------------------------------

TEST_F(TimerModuleTest, CountsDownOnceASecondAndRingsAtTheEnd) {
  act("input:1:01");
  act("start");
  EXPECT_EQ(label(), "01:01");
  // 60.1 s are left, and rounding up still shows 61 s.
  app.time->run_for(900ms, 100ms);
  EXPECT_EQ(label(), "01:01") << "a fraction left counts as a full second";
  const std::size_t before = app.publications();
  app.time->run_for(100ms, 100ms);
  // The tenth step leaves exactly 60 s. Only this change of the shown second publishes; the nine
  // passes before it did not.
  EXPECT_EQ(app.publications(), before + 1);
  EXPECT_EQ(app.last_published_items()[0]["label"], "01:00");

  app.time->run_for(59s, 100ms);
  // One snapshot from the step above and 59 from these seconds. The ticker wakes more often than
  // that, so a publication on each pass would break the count.
  EXPECT_EQ(app.publications(), before + 60) << "one publication per second shown";
  EXPECT_EQ(app.last_published_items()[0]["label"], "00:01");
  app.time->run_for(1s, 100ms);
  const Json finished = app.last_published_items()[0];
  EXPECT_EQ(finished["label"], "Time's up");
  EXPECT_EQ(finished["ringing"], true);

  // It stays finished: the ticker stopped it and publishes nothing more.
  const std::size_t rung = app.publications();
  // run_for also waits for the ticker after each step, so this shows that the ticker sleeps on
  // after the end and does not exit.
  app.time->run_for(5s, 500ms);
  EXPECT_EQ(app.publications(), rung);
  act("start");
  EXPECT_EQ(label(), "Time's up") << "start on a finished timer changes nothing";
}

TEST_F(TimerModuleTest, AnHourShowsHoursThenMinutes) {
  act("set:60");
  act("start");
  EXPECT_EQ(label(), "1:00:00");
  app.time->run_for(1s, 250ms);
  // 3599 s are left, so the hour field disappears from the label.
  EXPECT_EQ(app.last_published_items()[0]["label"], "59:59");
}

TEST_F(TimerModuleTest, PauseAndResumeKeepTheFraction) {
  act("set:1");
  act("start");
  // 60 s less 7.6 s leaves 52.4 s, shown as 53.
  app.time->run_for(7600ms, 100ms);
  act("pause");
  EXPECT_EQ(label(), "00:53");
  EXPECT_EQ(item()["detail"], "paused");
  const std::size_t paused = app.publications();
  app.time->run_for(10s, 500ms);
  EXPECT_EQ(label(), "00:53") << "a paused countdown does not move";
  EXPECT_EQ(app.publications(), paused) << "nor is it published again";
  act("start");
  // 7.6 s and 0.4 s make 8 s and leave exactly 52. Had the pause cut the elapsed time to 7 s, 52.6
  // s would be left and the label would still be 00:53.
  app.time->run_for(400ms, 100ms);
  EXPECT_EQ(label(), "00:52") << "counts on from 7.6 s";
}

TEST_F(TimerModuleTest, WallClockChangesDoNotMoveTheCountdown) {
  act("start");
  app.time->run_for(10s, 500ms);
  // This moves only the wall clock; the steady clock, which the countdown follows, stays where it
  // was.
  app.time->set_local(2025, 1, 1, 3, 0, 0);  // the system time jumps back
  app.time->run_for(10s, 500ms);
  app.time->set_local(2027, 6, 1, 23, 0, 0);  // and forward
  // Two runs of 10 s leave 280 s of the 300 s, whatever the date says.
  EXPECT_EQ(label(), "04:40");
}

TEST_F(TimerModuleTest, ClickResetsOnlyAFinishedTimer) {
  // The default differs from the minute set next, so the label after the click tells which of the
  // two a reset uses.
  update(R"({"defaultMinutes":2})");
  act("set:1");
  act("start");
  app.time->run_for(30s, 500ms);
  const std::size_t running = app.publications();
  // Both ways to acknowledge are tried on the running timer, and neither may reset it.
  app.module->acknowledge_all();
  app.module->acknowledge("timer");
  EXPECT_EQ(label(), "00:30");
  EXPECT_EQ(app.publications(), running) << "a click on a running timer publishes nothing";
  act("pause");
  app.module->acknowledge("favorites");
  EXPECT_EQ(item()["detail"], "paused");

  act("start");
  // The 30 s from before the pause count too, so this run completes the minute.
  app.time->run_for(30s, 500ms);
  EXPECT_EQ(item()["ringing"], true);
  // The id plays no part in this: even an unknown one resets the finished timer, and it returns to
  // the default of two minutes, not to the minute set.
  app.module->acknowledge("anything");
  EXPECT_EQ(label(), "02:00");
  EXPECT_EQ(app.last_published_items()[0]["ringing"], false);
}

TEST(TimerState, PausedPastTheEndCountsAsFinished) {
  const SteadyInstant start{};
  TimerState state;
  state.duration = 60s;
  state.started = start;
  // At 59 s of 60 s the timer still runs; half a second past the end it is finished, although
  // started is still set.
  EXPECT_TRUE(state.running(start + 59s));
  EXPECT_TRUE(state.finished(start + 60500ms)) << "before the ticker has stopped it";
  // A pause that arrives before the ticker stops it.
  state.accumulated = state.elapsed(start + 60500ms);
  state.started.reset();
  // With started cleared, the stored 60.5 s alone decide, and they pass the duration of 60 s.
  EXPECT_TRUE(state.finished(start + 61s));
  // The result is unsigned, so the 0.5 s beyond the end must become 0 and not wrap to a huge
  // number.
  EXPECT_EQ(state.remaining_seconds(start + 61s), 0u);
  // A clock read earlier than the start counts as nothing elapsed.
  TimerState ahead;
  ahead.started = start + 5s;
  // The clock reads 5 s before the start. A negative elapsed time would lengthen the countdown to
  // 305 s; held at zero, it leaves the default 300 s.
  EXPECT_EQ(ahead.elapsed(start), 0ns);
  EXPECT_EQ(ahead.remaining_seconds(start), 300u);
}

TEST_F(TimerModuleTest, IncreaseStopsAtTenHours) {
  update(R"({"stepSeconds":300})");
  act("input:598:20");  // 35,900 s
  // 35900 s and 300 s would make 36200 s, so the whole step is dropped and the duration is not
  // raised to the limit instead.
  act("increase");
  EXPECT_EQ(label(), "9:58:20");
  act("input:595:00");  // 35,700 s
  // 35700 s and 300 s make exactly 36000 s, which is still allowed.
  act("increase");
  EXPECT_EQ(label(), "10:00:00");
}

// ---- Settings and lifecycle --------------------------------------------------------------------

TEST_F(TimerModuleTest, UpdateAppliesToAnIdleTimerAtOnceToARunningOneAtItsReset) {
  update(R"({"defaultMinutes":20})");
  EXPECT_EQ(label(), "20:00");
  act("start");
  // The running countdown keeps its 20 minutes; the new default waits until the reset below.
  update(R"({"defaultMinutes":3})");
  EXPECT_EQ(label(), "20:00");
  act("reset");
  EXPECT_EQ(label(), "03:00");
}

TEST_F(TimerModuleTest, StopAndRestartResetToTheDefault) {
  act("set:9");
  act("start");
  // Stopping empties the items and also publishes a snapshot without them, so the last one no
  // longer shows the countdown.
  app.module->stop();
  EXPECT_EQ(app.items(), Json::array());
  EXPECT_EQ(app.last_published_items(), Json::array());
  // Starts the module directly, without waiting for the ticker's first pass. The state is already
  // fresh when start returns: neither the 9 minutes nor the running countdown survive.
  app.module->start(ModuleContext{app.handle, "timer"});
  EXPECT_EQ(label(), "05:00");
  EXPECT_EQ(item()["actions"][0]["id"], "start");
}

TEST_F(TimerModuleTest, StoredSettingsAreReadAtStart) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"defaultMinutes":12,"favorites":[1,1,2]})",
       R"({"defaultMinutes":12,"favorites":[1,2],"stepSeconds":60})"},
      // Unreadable or refused: the defaults, without a message.
      {R"({"defaultMinutes":"12"})",
       R"({"defaultMinutes":5,"favorites":[5,15,25],"stepSeconds":60})"},
      {R"({"stepSeconds":45})", R"({"defaultMinutes":5,"favorites":[5,15,25],"stepSeconds":60})"},
  };
  for (auto [stored, settings] : cases) {
    TimeModuleApp<TimerModule> fresh;
    // The settings must be in the configuration before start(), which is when the module reads
    // them.
    fresh.test.configure(
        [&](Config& config) { module_entry(config, "timer").own_settings = Json::parse(stored); });
    fresh.start();
    // Stored settings follow the same rules as an update: the repeated 1 is dropped, and one bad
    // value brings back all the defaults.
    EXPECT_EQ(to_compact(*fresh.module->settings()), settings);
  }
}

TEST_F(TimerModuleTest, UnknownCallIsRefused) {
  // start is an item action and not a call; the two sets of names are separate.
  auto result = app.module->call("start", nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "unknown action start");
}

TEST(TimerModuleBeforeStart, ChangesStateButPublishesNothing) {
  // Left unstarted on purpose: there is no ticker, and the destructor then does not wait for one.
  TimeModuleApp<TimerModule> app;
  app.module->action("timer", "increase");
  EXPECT_EQ(app.publications(), 0u);
  EXPECT_EQ(app.items(), Json::array()) << "not active yet";
}

}  // namespace
}  // namespace quorvel
