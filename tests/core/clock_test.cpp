/*
 * Tests the clock from its text functions up to the running module. The first groups pass fixed
 * dates, made by at(), to the date, time and two-text functions, and pass settings both ways
 * between JSON and ClockSettings. The module tests share a fixture in which TimeModuleApp runs
 * ClockModule on a time the test sets by hand. There the starting time and any stored settings go
 * in before start(), and after a change of time settle() or run_for() lets the ticker catch up
 * before the published items are read. The interface language is shared by the whole process, so
 * the fixture sets it first.
 */
#include "core/modules/clock/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/state/content.hpp"
#include "core/i18n/i18n.hpp"
#include "time_fixture.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::ManualTime;
using testing::TimeModuleApp;

// Goes through a ManualTime rather than filling a LocalDateTime by hand, so the value, weekday
// included, comes from the same source the module tests read.
LocalDateTime at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  ManualTime time(year, month, day, hour, minute, second);
  return time.local_now();
}

// ---- Texts -------------------------------------------------------------------------------------

struct DateCase {
  const char* language;
  DateStyle style;
  LocalDateTime date;
  const char* text;
};

// INSTANTIATE_TEST_SUITE_P puts its own prefix before this suite's name, so the plain TEST further
// down can also be called ClockDateText without clashing with the parameterised one.
class ClockDateText : public ::testing::TestWithParam<DateCase> {};

TEST_P(ClockDateText, WritesTheDateInTheLanguage) {
  const DateCase& c = GetParam();
  EXPECT_EQ(clock_date_text(c.language, c.style, c.date), c.text);
}

// The weekday in each name is the real one for that date, and the expected texts rely on it.
// Changing a date means changing the name and the texts of the rows that use it.
const LocalDateTime MONDAY_5_OCTOBER = at(2026, 10, 5);
const LocalDateTime THURSDAY_1_OCTOBER = at(2026, 10, 1);
const LocalDateTime SUNDAY_1_MARCH = at(2026, 3, 1);
const LocalDateTime WEDNESDAY_31_DECEMBER = at(2025, 12, 31);

// All five languages are checked in the three styles for the same Monday, so a wrong row points at
// one template. The other dates cover what that Monday can't show: a single-digit month (3/1 in
// Japanese), accented names, and numeric dates padded to two digits, as in 01/10/2026.
INSTANTIATE_TEST_SUITE_P(
    Languages, ClockDateText,
    ::testing::Values(
        DateCase{"en", DateStyle::Long, MONDAY_5_OCTOBER, "Monday, October 5"},
        DateCase{"en", DateStyle::Short, MONDAY_5_OCTOBER, "Mon, Oct 5"},
        DateCase{"en", DateStyle::Numeric, MONDAY_5_OCTOBER, "10/05/2026"},
        DateCase{"de", DateStyle::Long, MONDAY_5_OCTOBER, "Montag, 5. Oktober"},
        DateCase{"de", DateStyle::Short, MONDAY_5_OCTOBER, "Mo, 5. Okt"},
        DateCase{"de", DateStyle::Numeric, MONDAY_5_OCTOBER, "05.10.2026"},
        DateCase{"es", DateStyle::Long, MONDAY_5_OCTOBER, "lunes, 5 de octubre"},
        DateCase{"es", DateStyle::Short, MONDAY_5_OCTOBER, "lun 5 oct"},
        DateCase{"es", DateStyle::Numeric, MONDAY_5_OCTOBER, "05/10/2026"},
        DateCase{"fr", DateStyle::Long, MONDAY_5_OCTOBER, "lundi 5 octobre"},
        DateCase{"fr", DateStyle::Short, MONDAY_5_OCTOBER, "lun. 5 oct."},
        DateCase{"fr", DateStyle::Numeric, MONDAY_5_OCTOBER, "05/10/2026"},
        DateCase{"ja", DateStyle::Long, MONDAY_5_OCTOBER, "10月5日 月曜日"},
        DateCase{"ja", DateStyle::Short, MONDAY_5_OCTOBER, "10/5(月)"},
        DateCase{"ja", DateStyle::Numeric, MONDAY_5_OCTOBER, "2026/10/05"},
        // The first of the month: "1er" in French only.
        DateCase{"fr", DateStyle::Long, THURSDAY_1_OCTOBER, "jeudi 1er octobre"},
        DateCase{"fr", DateStyle::Short, THURSDAY_1_OCTOBER, "jeu. 1er oct."},
        DateCase{"fr", DateStyle::Numeric, THURSDAY_1_OCTOBER, "01/10/2026"},
        DateCase{"en", DateStyle::Long, THURSDAY_1_OCTOBER, "Thursday, October 1"},
        DateCase{"de", DateStyle::Long, SUNDAY_1_MARCH, "Sonntag, 1. März"},
        DateCase{"es", DateStyle::Short, SUNDAY_1_MARCH, "dom 1 mar"},
        DateCase{"ja", DateStyle::Short, SUNDAY_1_MARCH, "3/1(日)"},
        DateCase{"fr", DateStyle::Long, WEDNESDAY_31_DECEMBER, "mercredi 31 décembre"},
        DateCase{"es", DateStyle::Long, WEDNESDAY_31_DECEMBER, "miércoles, 31 de diciembre"},
        // Any other language code reads English.
        DateCase{"pt", DateStyle::Long, MONDAY_5_OCTOBER, "Monday, October 5"}));

// The settings panel labels its date buttons with examples from the tables: they must read
// exactly what the templates write for that date.
TEST(ClockDateText, PanelExamplesMatchTheTemplates) {
  // Goes through LANGUAGES instead of a fixed list, so a language added there is checked too and
  // needs its three example texts. They must be written for 5 October 2026, the date compared
  // here.
  for (const auto& language : LANGUAGES) {
    for (auto [style, key] : {std::pair{DateStyle::Long, "clock.example.long"},
                              std::pair{DateStyle::Short, "clock.example.short"},
                              std::pair{DateStyle::Numeric, "clock.example.numeric"}}) {
      EXPECT_EQ(clock_date_text(language.code, style, MONDAY_5_OCTOBER),
                translate(language.code, key))
          << language.code << " " << key;
    }
  }
}

TEST(ClockFormatDate, KeepsConversionsItDoesNotKnow) {
  // Read from left to right: %Y, %m and %d are replaced, %H is copied as it stands, %% gives one
  // percent sign, %-m gives the month without padding, and the lone % at the end is kept instead
  // of being read past the end of the format.
  EXPECT_EQ(format_date("%Y-%m-%d %H %% %-m %", MONDAY_5_OCTOBER, "en"), "2026-10-05 %H % 10 %");
}

TEST(ClockTimeText, TwelveAndTwentyFourHours) {
  struct Case {
    int hour, minute, second;
    bool hour12, seconds;
    const char* text;
  };
  // The edges of the 12-hour form: hour 0 reads 12 AM and hour 12 reads 12 PM, neither reads 0.
  // Its hour has no leading zero (9:05:07 AM), while the 24-hour form pads it (09:05). Hidden
  // seconds are cut off, not rounded: 11:59:59 stays 11:59 AM.
  const Case cases[] = {
      {0, 0, 0, true, false, "12:00 AM"},    {11, 59, 59, true, false, "11:59 AM"},
      {12, 0, 0, true, false, "12:00 PM"},   {23, 59, 0, true, false, "11:59 PM"},
      {9, 5, 7, true, true, "9:05:07 AM"},   {14, 32, 7, true, true, "2:32:07 PM"},
      {12, 30, 0, true, false, "12:30 PM"},  {0, 0, 0, false, false, "00:00"},
      {9, 5, 7, false, false, "09:05"},      {14, 32, 7, false, true, "14:32:07"},
      {23, 59, 59, false, true, "23:59:59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clock_time_text(at(2026, 10, 5, c.hour, c.minute, c.second), c.hour12, c.seconds),
              c.text)
        << c.hour << ":" << c.minute << ":" << c.second << " hour12=" << c.hour12;
  }
}

using Texts = std::pair<std::string, std::string>;

TEST(ClockTexts, EachViewGivesItsMainAndSecondText) {
  const LocalDateTime now = at(2026, 10, 5, 14, 32);
  // Default settings mean 24 hours, no seconds and the long date, which the first three
  // expectations rely on. A view with one text puts it first and leaves the second empty, even
  // when that text is the date.
  ClockSettings settings;
  EXPECT_EQ(clock_texts(ClockShow::TimeAndDate, settings, now, "en"),
            Texts("14:32", "Monday, October 5"));
  EXPECT_EQ(clock_texts(ClockShow::Time, settings, now, "en"), Texts("14:32", ""));
  EXPECT_EQ(clock_texts(ClockShow::Date, settings, now, "en"), Texts("Monday, October 5", ""));
  settings.date_style = DateStyle::Numeric;
  settings.hour12 = true;
  EXPECT_EQ(clock_texts(ClockShow::TimeAndDate, settings, now, "de"),
            Texts("2:32 PM", "05.10.2026"));
}

// ---- Settings ----------------------------------------------------------------------------------

TEST(ClockSettingsJson, WritesEveryKeyInOrder) {
  // Compares the text and not the parsed value, so the order of the keys counts as well. A new
  // setting has to be added here.
  EXPECT_EQ(to_compact(clock_settings_to_json(ClockSettings{})),
            R"({"show":"time_and_date","compact":"time","hour12":false,"seconds":false,)"
            R"("dateStyle":"long"})");
}

TEST(ClockSettingsJson, ReadsObjectsAndArrays) {
  struct Case {
    const char* json;
    ClockSettings expected;
  };
  // An array is read by position in the order show, compact, hour12, seconds, dateStyle, and may
  // stop early: ["time","date"] sets the first two and leaves the rest at their defaults. In an
  // object the order is free and unknown keys such as "other" are ignored.
  const Case cases[] = {
      {"{}", {}},
      {R"({"show":"date","other":1})", {ClockShow::Date}},
      {R"({"hour12":true,"seconds":true,"dateStyle":"numeric","compact":"time_and_date"})",
       {ClockShow::TimeAndDate, ClockShow::TimeAndDate, true, true, DateStyle::Numeric}},
      {"[]", {}},
      {R"(["time","date"])", {ClockShow::Time, ClockShow::Date}},
      {R"(["date","date",true,false,"short"])",
       {ClockShow::Date, ClockShow::Date, true, false, DateStyle::Short}},
  };
  for (const Case& c : cases) {
    auto read = clock_settings_from_json(Json::parse(c.json));
    ASSERT_TRUE(read) << c.json << ": " << read.error();
    EXPECT_EQ(read.value(), c.expected) << c.json;
  }
}

TEST(ClockSettingsJson, RefusesWhatItCannotRead) {
  struct Case {
    const char* json;
    const char* error;
  };
  // A key that is present must have the right type: 1 is not taken for true, and null is not taken
  // for "use the default". The error ends with the key it concerns. An array may be shorter than
  // five elements but not longer, so six are refused even though the first five are valid.
  const Case cases[] = {
      {R"({"show":"week"})",
       R"(unknown variant "week", expected one of "time_and_date", "time", "date" at show)"},
      {R"({"hour12":1})", "invalid type: integer `1`, expected a boolean at hour12"},
      {R"({"dateStyle":null})",
       R"(invalid type: null, expected one of "long", "short", "numeric" at dateStyle)"},
      {R"(["time","time",false,false,"long",1])",
       "invalid length 6, expected struct ClockSettings with 5 elements"},
      {R"("time")", R"(invalid type: string "time", expected struct ClockSettings)"},
  };
  for (const Case& c : cases) {
    auto read = clock_settings_from_json(Json::parse(c.json));
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error(), c.error);
  }
}

// ---- Content -----------------------------------------------------------------------------------

class ClockModuleTest : public ::testing::Test {
 protected:
  // An earlier test may have left another language behind, and the expected titles are English.
  void SetUp() override { set_current_locale("en"); }
  TimeModuleApp<ClockModule> app;

  Json update(const Json& args) {
    // A refused call is recorded as a failure here, because the null returned in that case looks
    // just like the null of a successful update. EXPECT is needed since ASSERT can't be used in a
    // function that returns a value.
    auto result = app.module->call("update", args);
    EXPECT_TRUE(result) << result.error();
    return result ? result.value() : Json();
  }
};

TEST_F(ClockModuleTest, DefaultItemAsJson) {
  app.start();
  // The whole item is compared as text, so a new, renamed or moved field shows up here. No time is
  // set first: the fixture itself begins on Monday 5 October 2026 at 14:32. The id is the bare
  // "now", without the module's prefix.
  EXPECT_EQ(to_compact(app.items()),
            R"([{"id":"now","title":"Monday, October 5","label":"14:32","detail":null,)"
            R"("tone":"neutral","dot":false,"companion":null,"actions":[],"slider":null,)"
            R"("stepper":null,"quiet":false,"pinQuiet":null,"icon":null,"iconAction":null,)"
            R"("ringing":false,"compact":{"label":"14:32","title":""},"image":null,)"
            R"("dimmed":false,"activity":null,"bubble":false,"stack":["14","32"],)"
            R"("meter":false,"outline":false,"scroll":false,"layout":"row"}])");
}

TEST_F(ClockModuleTest, TextsAndStackFollowTheSettings) {
  struct Case {
    const char* settings;
    const char* label;
    const char* title;
    const char* compact;  // label|title
    std::vector<std::string> stack;
  };
  // The stack holds the parts of the time and is filled only when the compact view shows the time
  // alone, whatever the full view shows: with "show":"date" it is still 09 and 05. Updates don't
  // add up. The first row turns hour12 on, the second leaves it out and expects 09:05 again, so an
  // omitted key returns to its default.
  const Case cases[] = {
      {R"({"hour12":true,"seconds":true})",
       "9:05:07 AM",
       "Monday, October 5",
       "9:05:07 AM|",
       {"9", "05", "07", "AM"}},
      {R"({"show":"date"})", "Monday, October 5", "", "09:05|", {"09", "05"}},
      {R"({"show":"time"})", "09:05", "", "09:05|", {"09", "05"}},
      {R"({"compact":"time_and_date","dateStyle":"short"})",
       "09:05",
       "Mon, Oct 5",
       "09:05|Mon, Oct 5",
       {}},
      {R"({"compact":"date","dateStyle":"numeric"})", "09:05", "10/05/2026", "10/05/2026|", {}},
  };
  app.time->set_local(2026, 10, 5, 9, 5, 7);
  app.start();
  for (const Case& c : cases) {
    update(Json::parse(c.settings));
    const Json item = app.items()[0];
    EXPECT_EQ(item["label"], c.label) << c.settings;
    EXPECT_EQ(item["title"], c.title) << c.settings;
    EXPECT_EQ(item["compact"]["label"].get<std::string>() + "|" +
                  item["compact"]["title"].get<std::string>(),
              c.compact)
        << c.settings;
    EXPECT_EQ(item["stack"], Json(c.stack)) << c.settings;
  }
}

TEST_F(ClockModuleTest, FollowsTheInterfaceLanguage) {
  app.time->set_local(2026, 10, 1, 8, 0, 0);
  app.start();
  // Changed after start() and with no update call: the title has to be written in the language in
  // force when the items are asked for, not the one at the start.
  set_current_locale("fr");
  EXPECT_EQ(app.items()[0]["title"], "jeudi 1er octobre");
  set_current_locale("en");
}

TEST_F(ClockModuleTest, InactiveShowsNothing) {
  EXPECT_EQ(app.items(), Json::array());
  app.start();
  EXPECT_EQ(app.items().size(), 1u);
  app.module->stop();
  EXPECT_EQ(app.items(), Json::array());
  // Checks the published list besides items(): without a publication on stop, whoever shows the
  // last published items would keep a clock that no longer runs.
  EXPECT_EQ(app.last_published_items(), Json::array()) << "the stop is published";
}

// ---- Calls -------------------------------------------------------------------------------------

TEST_F(ClockModuleTest, UpdateStoresPublishesAndAnswersNull) {
  app.start();
  const std::size_t before = app.publications();
  // The update leaves compact, hour12 and dateStyle out, and the stored settings then hold all
  // five keys with the defaults filled in.
  EXPECT_EQ(update(R"({"show":"time","seconds":true})"_json), Json(nullptr));
  EXPECT_EQ(to_compact(*app.module->settings()),
            R"({"show":"time","compact":"time","hour12":false,"seconds":true,)"
            R"("dateStyle":"long"})");
  EXPECT_GT(app.publications(), before);
  EXPECT_EQ(app.last_published_items()[0]["label"], "14:32:00");
  // Published ids carry the module's name in front, while items() gives the bare "now".
  EXPECT_EQ(app.last_published_items()[0]["id"], "clock:now");
}

TEST_F(ClockModuleTest, RefusedUpdateChangesNothing) {
  app.start();
  // A copy of the settings, not a pointer to them, so the comparison at the end would notice a
  // change made in place.
  const Json before = *app.module->settings();
  struct Case {
    const char* action;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"update", R"({"show":"week"})",
       R"(Invalid settings: unknown variant "week", expected one of "time_and_date", "time", )"
       R"("date" at show)"},
      {"update", R"({"hour12":1})",
       "Invalid settings: invalid type: integer `1`, expected a boolean at hour12"},
      {"set_format", "{}", "unknown action set_format"},
  };
  for (const Case& c : cases) {
    auto result = app.module->call(c.action, Json::parse(c.args));
    ASSERT_FALSE(result) << c.args;
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(*app.module->settings(), before);
}

TEST(ClockModuleSettings, SavedUpdateIsReadAtTheNextStart) {
  // The process id keeps test runs going on at the same time out of each other's folder. It is
  // cleared first, as an earlier process with the same id may have left files there.
  const auto folder =
      std::filesystem::temp_directory_path() / ("quorvel-clock-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  {
    TimeModuleApp<ClockModule> first(folder);
    first.start();
    auto result = first.module->call("update", R"({"show":"date","dateStyle":"short"})"_json);
    ASSERT_TRUE(result) << result.error();
    // Read while the first app is still alive, so the update must have reached the file by the
    // time the call returned, not at shutdown.
    std::ifstream file(folder / "config.json");
    const Json saved = Json::parse(file);
    EXPECT_EQ(saved["modules"]["clock"]["show"], "date");
    EXPECT_EQ(saved["modules"]["clock"]["enabled"], true) << "the entry keeps its enabled flag";
  }
  {
    TimeModuleApp<ClockModule> second(folder);
    // The settings are put into the entry before start(), because that is when the module takes
    // them from own_settings.
    second.test.configure([](Config& config) {
      module_entry(config, "clock").own_settings = R"({"show":"date","dateStyle":"short"})"_json;
    });
    second.start();
    EXPECT_EQ((*second.module->settings())["dateStyle"], "short");
  }
  {
    // Unreadable stored settings quietly give the defaults.
    TimeModuleApp<ClockModule> third(folder);
    third.test.configure([](Config& config) {
      module_entry(config, "clock").own_settings = R"({"show":"week"})"_json;
    });
    third.start();
    EXPECT_EQ(*third.module->settings(), clock_settings_to_json(ClockSettings{}));
  }
  std::filesystem::remove_all(folder);
}

// ---- Ticker ------------------------------------------------------------------------------------

TEST(ClockNextTurn, ToTheNextShownSecondOrMinute) {
  struct Case {
    int second;
    std::chrono::nanoseconds subsecond;
    bool seconds;
    std::chrono::nanoseconds expected;
  };
  // The wait is never zero: exactly on a turn it is a full period, otherwise the ticker would wake
  // again at once for the same text. At 59.999999999 s it is 1 ns, so nothing is rounded to
  // milliseconds. All rows are at 23:59, which shows that the end of the day needs no special
  // case.
  const Case cases[] = {
      {0, 300ms, false, 59700ms},  // just after a turn: the whole minute ahead
      {59, 999ms, false, 1ms},     // just before one
      {0, 0ms, false, 60s},        // on the turn itself: the next one
      {30, 0ms, false, 30s},      {12, 400ms, true, 600ms},
      {12, 0ms, true, 1s},        {59, 999999999ns, true, 1ns},
  };
  for (const Case& c : cases) {
    LocalDateTime now = at(2026, 10, 5, 23, 59, c.second);
    now.subsecond = c.subsecond;
    EXPECT_EQ(until_next_turn(now, c.seconds), c.expected)
        << c.second << "s + " << c.subsecond.count() << "ns, seconds " << c.seconds;
  }
}

TEST_F(ClockModuleTest, SleepsUntilTheMinuteTurnsAndWakesForNewSettings) {
  app.time->set_local(2026, 10, 5, 14, 32, 10, 500ms);
  app.start();
  update(R"({"seconds":true})"_json);
  // The ticker slept towards 14:33; the new setting woke it for the next second.
  app.time->settle();
  EXPECT_EQ(app.last_published_items()[0]["label"], "14:32:10");
  // One second later it is 14:32:11.5, so exactly one turn of the second has passed.
  app.time->run_for(1s, 500ms);
  EXPECT_EQ(app.last_published_items()[0]["label"], "14:32:11");
}

TEST_F(ClockModuleTest, FollowsTheWallClockWhenItIsSet) {
  app.time->set_local(2026, 10, 5, 14, 32, 0, 300ms);
  app.start();
  EXPECT_EQ(app.last_published_items()[0]["label"], "14:32");
  // The system time is set forward (or the machine wakes from sleep): the steady clock did
  // not move, the shown minute does at once.
  app.time->set_local(2026, 10, 5, 16, 5, 0, 200ms);
  app.time->settle();
  EXPECT_EQ(app.last_published_items()[0]["label"], "16:05");
}

TEST_F(ClockModuleTest, WithoutSecondsPublishesOnceAMinute) {
  app.time->set_local(2026, 10, 5, 14, 32, 0, 300ms);
  app.start();
  const std::size_t started = app.publications();
  // The clock goes from 14:32:00.3 to 14:32:59.3, still short of the turn. The next second brings
  // it to 14:33:00.3, which accounts for the single publication expected below.
  app.time->run_for(59s, 1s);
  EXPECT_EQ(app.publications(), started) << "nothing shown changed within the minute";
  EXPECT_EQ(app.last_published_items()[0]["label"], "14:32");
  app.time->run_for(1s, 1s);
  EXPECT_EQ(app.publications(), started + 1);
  EXPECT_EQ(app.last_published_items()[0]["label"], "14:33");
  app.time->run_for(60s, 1s);
  EXPECT_EQ(app.publications(), started + 2);
  EXPECT_EQ(app.last_published_items()[0]["label"], "14:34");
}

TEST_F(ClockModuleTest, WithSecondsPublishesEverySecond) {
  app.time->set_local(2026, 10, 5, 23, 59, 58, 400ms);
  // Stored before start() instead of sent as an update, so no publication for changed settings
  // gets into the count.
  app.test.configure([](Config& config) {
    module_entry(config, "clock").own_settings = R"({"seconds":true})"_json;
  });
  app.start();
  const std::size_t before = app.publications();
  // From 23:59:58.4 to 00:00:01.4 the second turns three times, at :59, :00 and :01, hence three
  // publications. The run crosses midnight, so the title must change too.
  app.time->run_for(3s, 200ms);
  EXPECT_EQ(app.publications(), before + 3);
  const Json item = app.last_published_items()[0];
  EXPECT_EQ(item["label"], "00:00:01");
  EXPECT_EQ(item["title"], "Tuesday, October 6") << "the date turns with the minute";
}

TEST_F(ClockModuleTest, InactiveTickerPublishesNothing) {
  app.start();
  app.module->stop();
  // Counted after stop(), since stopping publishes the empty list itself. The three minutes that
  // follow would hold several turns for a ticker still running.
  const std::size_t stopped = app.publications();
  app.time->run_for(3min, 5s);
  EXPECT_EQ(app.publications(), stopped);
}

TEST_F(ClockModuleTest, SecondStartKeepsOneTicker) {
  app.start();
  app.module->stop();
  app.start();  // settle() would time out with two tickers asleep
  app.time->run_for(1min, 5s);
  app.time->settle(1);
}

}  // namespace
}  // namespace quorvel
