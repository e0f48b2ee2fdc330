/*
 * Drives the stopwatch module through its actions and checks its items, its publications and its
 * count across pause, reset, stop and restart. The tests move time themselves, with run_for() or
 * with advance() followed by settle(), so exact labels can be expected. They compare two views:
 * items() gives the current content, while publications() and last_published_items() show what the
 * module has pushed out. The end covers the blank module, which has a section but no items.
 */
#include "core/modules/stopwatch/stopwatch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/state/content.hpp"
#include "core/i18n/i18n.hpp"
#include "core/modules/blank/blank.hpp"
#include "time_fixture.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::TimeModuleApp;

class StopwatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_locale("en");
    app.start();
  }
  void act(const std::string& action) { app.module->action("stopwatch", action); }
  std::string label() { return app.items()[0]["label"].get<std::string>(); }

  TimeModuleApp<StopwatchModule> app;
};

TEST_F(StopwatchTest, EachStateAsJson) {
  // The fields that differ by state; every other key keeps the value of this idle item.
  EXPECT_EQ(to_compact(app.items()),
            R"([{"id":"stopwatch","title":"Stopwatch","label":"00:00","detail":null,)"
            R"("tone":"neutral","dot":false,"companion":null,)"
            R"("actions":[{"id":"start","label":"Start","icon":"play"}],"slider":null,)"
            R"("stepper":null,"quiet":true,"pinQuiet":null,"icon":null,"iconAction":null,)"
            R"("ringing":false,"compact":null,"image":null,"dimmed":false,"activity":null,)"
            R"("bubble":false,"stack":[],"meter":false,"outline":false,"scroll":false,)"
            R"("layout":"row"}])");

  act("start");
  // 2.5 seconds show as 00:02, since the label drops the fraction instead of rounding.
  app.time->run_for(2500ms, 500ms);
  Json running = app.items()[0];
  EXPECT_EQ(running["label"], "00:02");
  EXPECT_EQ(to_compact(running["actions"]), R"([{"id":"pause","label":"Pause","icon":"pause"},)"
                                            R"({"id":"reset","label":"Reset","icon":"reset"}])");
  EXPECT_EQ(running["detail"], nullptr);
  EXPECT_EQ(running["tone"], "active");
  EXPECT_EQ(running["activity"], "running");
  EXPECT_EQ(running["quiet"], false);
  EXPECT_EQ(running["bubble"], true);

  act("pause");
  Json paused = app.items()[0];
  EXPECT_EQ(paused["label"], "00:02");
  EXPECT_EQ(to_compact(paused["actions"]), R"([{"id":"start","label":"Start","icon":"play"},)"
                                           R"({"id":"reset","label":"Reset","icon":"reset"}])");
  EXPECT_EQ(paused["detail"], "paused");
  EXPECT_EQ(paused["tone"], "neutral");
  EXPECT_EQ(paused["activity"], nullptr);
  EXPECT_EQ(paused["quiet"], false);
  EXPECT_EQ(paused["bubble"], true);
}

TEST_F(StopwatchTest, PublishesOnceASecondWhileRunning) {
  act("start");
  // The start action publishes by itself, so the baseline is taken after it. The next 900 ms add
  // nothing; another 100 ms complete the first second and bring exactly one publication.
  const std::size_t started = app.publications();
  app.time->run_for(900ms, 100ms);
  EXPECT_EQ(app.publications(), started);
  app.time->run_for(100ms, 100ms);
  EXPECT_EQ(app.publications(), started + 1);
  EXPECT_EQ(app.last_published_items()[0]["label"], "00:01");
  // Published ids carry a prefix, where items() gives plain stopwatch.
  EXPECT_EQ(app.last_published_items()[0]["id"], "stopwatch:stopwatch");

  // One second is already counted, so the jump leads to 3599 and the last second to 3600, where
  // the label gains an hour field.
  app.time->advance(3598s);
  app.time->settle();
  app.time->run_for(1s, 250ms);
  EXPECT_EQ(app.last_published_items()[0]["label"], "1:00:00");
}

TEST_F(StopwatchTest, StoppedTickerPublishesNothing) {
  const std::size_t idle = app.publications();
  app.time->run_for(5s, 500ms);
  EXPECT_EQ(app.publications(), idle);
  act("start");
  app.time->run_for(2s, 500ms);
  act("pause");
  // Taken after the pause, because that action publishes too; from here five seconds must add
  // nothing.
  const std::size_t paused = app.publications();
  app.time->run_for(5s, 500ms);
  EXPECT_EQ(app.publications(), paused);
}

TEST_F(StopwatchTest, Actions) {
  struct Case {
    std::vector<std::string> before;
    std::string action;
    // Expected three seconds after the action, so a stopwatch left running shows 00:03 and a
    // stopped one 00:00.
    std::string label;
    bool running;
    bool published;
  };
  const Case cases[] = {
      {{}, "start", "00:03", true, true},
      {{"start"}, "start", "00:03", true, true},  // no change, but published
      {{}, "pause", "00:00", false, true},
      {{"start"}, "pause", "00:00", false, true},
      {{"start"}, "reset", "00:00", false, true},
      {{"start", "pause"}, "reset", "00:00", false, true},
      {{}, "lap", "00:00", false, false},
      {{"start"}, "lap", "00:03", true, false},
      {{}, "start:1", "00:00", false, false},
  };
  for (const Case& c : cases) {
    TimeModuleApp<StopwatchModule> fresh;
    fresh.start();
    for (const auto& before : c.before) fresh.module->action("stopwatch", before);
    // Read after the preparing actions, since they may publish as well, and compared before time
    // moves, so that a tick cannot pass for the action's own publication.
    const std::size_t published = fresh.publications();
    fresh.module->action("stopwatch", c.action);
    EXPECT_EQ(fresh.publications() > published, c.published) << c.action;
    fresh.time->advance(3s);
    fresh.time->settle();
    const Json item = fresh.items()[0];
    EXPECT_EQ(item["label"], c.label) << c.action;
    EXPECT_EQ(item["tone"] == "active", c.running) << c.action;
  }
}

TEST_F(StopwatchTest, ResumeCountsOnFromTheFraction) {
  act("start");
  // 7.6 seconds before the pause and 0.4 after it make 8.0. If the pause kept only the 7 whole
  // seconds on show, the label would still be 00:07 at the end. The three paused seconds must not
  // count either.
  app.time->run_for(7600ms, 200ms);
  act("pause");
  EXPECT_EQ(label(), "00:07");
  app.time->run_for(3s, 500ms);
  act("start");
  app.time->run_for(400ms, 100ms);
  EXPECT_EQ(label(), "00:08");
}

TEST_F(StopwatchTest, DisablingResetsTheCountAStartAloneDoesNot) {
  act("start");
  app.time->run_for(5s, 500ms);
  // A second start with no stop between them keeps the five seconds.
  app.module->start(ModuleContext{app.handle, "stopwatch"});
  EXPECT_EQ(label(), "00:05");
  // stop() empties the items and publishes the empty list, so views do not keep the old item; the
  // next start begins at zero and quiet.
  app.module->stop();
  EXPECT_EQ(app.items(), Json::array());
  EXPECT_EQ(app.last_published_items(), Json::array());
  app.module->start(ModuleContext{app.handle, "stopwatch"});
  EXPECT_EQ(label(), "00:00");
  EXPECT_EQ(app.items()[0]["quiet"], true);
}

TEST_F(StopwatchTest, HasNoSettingsNorCalls) {
  EXPECT_EQ(app.module->settings(), std::nullopt);
  auto result = app.module->call("update", Json::object());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "unknown action update");
}

TEST(StopwatchBeforeStart, ChangesStateButPublishesNothing) {
  TimeModuleApp<StopwatchModule> app;
  // The module has had no start() and so no ModuleContext from one, yet it must accept the action.
  app.module->action("stopwatch", "start");
  EXPECT_EQ(app.publications(), 0u);
}

// ---- Blank -------------------------------------------------------------------------------------

TEST(BlankModule, IsAnEmptySectionMarkedBlank) {
  set_current_locale("en");
  testing::TestApp test;
  auto blank = std::make_shared<BlankModule>();
  // Swaps in this test's instance under the same id, so that the snapshot reads the object the
  // test holds. The loop variable is a reference because the list entry itself has to change.
  for (auto& registered : test.state->modules) {
    if (registered->id() == "blank") registered = blank;
  }
  test.enable_only({"blank"});
  EXPECT_EQ(blank->name(), "Blank notch");
  EXPECT_EQ(blank->description(), "Keeps the notch black when no module above it is active.");
  EXPECT_TRUE(blank->content().empty());
  EXPECT_EQ(blank->placeholder(), std::nullopt);
  EXPECT_EQ(blank->call("update", nullptr).error(), "unknown action update");

  blank->start(ModuleContext{test.app.handle(), "blank"});
  // Although content() is empty, the section still appears, with blank set and no items, note or
  // pin.
  const Json sections = Json(build_content_snapshot(*test.state))["sections"];
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0]["module"], "blank");
  EXPECT_EQ(sections[0]["blank"], true);
  EXPECT_EQ(sections[0]["items"], Json::array());
  EXPECT_EQ(sections[0]["note"], nullptr);
  EXPECT_EQ(sections[0]["pin"], nullptr);
}

}  // namespace
}  // namespace quorvel
