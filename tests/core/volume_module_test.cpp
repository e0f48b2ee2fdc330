/*
 * Tests the parsing of volume actions, the item and the settings as JSON, and then the whole
 * module with its worker thread against a fake audio server, fake keys and a test application. In
 * the fixture tests a command goes from action() or a key press through the worker to the server,
 * and its effect comes back as module state and shell events. Since the worker runs on another
 * thread, tests wait with shows() or eventually() before they look at a result. To show that
 * something does not happen, they sleep for a short fixed time first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/state/content.hpp"
#include "core/base/json.hpp"
#include "core/i18n/i18n.hpp"
#include "core/modules/volume/volume.hpp"
#include "core/notch/notch_state.hpp"
#include "core/notch/reveal.hpp"
#include "core/platform/fake/fake_audio_endpoint.hpp"
#include "core/platform/fake/fake_keys.hpp"
#include "manual_clock.hpp"
#include "module_fixture.hpp"
#include "temp_folder.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using platform::VOLUME_NORM;

// Takes whole percents only, which survive the way to a volume and back unchanged.
std::uint32_t pct(int percent) { return volume_of_percent(percent); }

// ---- Actions, items and settings ---------------------------------------------------------------

TEST(VolumeAction, SetAndMuteOnly) {
  // All the text after `set:` must be one number, which is then rounded and held within 0 to 100:
  // 50.5 gives 51 and 250 gives 100. Infinities end at the nearest limit and nan gives 0. A space,
  // a doubled sign or a second colon refuses the action, and upper and lower case are told apart.
  const std::pair<const char*, std::optional<int>> set_cases[] = {
      {"set:50", 50},
      {"set:50.5", 51},
      {"set:-3", 0},
      {"set:250", 100},
      {"set:1e1", 10},
      {"set:inf", 100},
      {"set:-inf", 0},
      {"set:nan", 0},
      {"set:+7", 7},
      {"set:49.4", 49},
      {"set:1e400", 100},  // beyond a double is still a number
      {"set:", std::nullopt},
      {"set:abc", std::nullopt},
      {"set:1:2", std::nullopt},
      {"set", std::nullopt},
      {"Set:50", std::nullopt},
      {"set: 5", std::nullopt},
      {"set:++5", std::nullopt},
      {"mute:1", std::nullopt},
      {"MUTE", std::nullopt},
      {"", std::nullopt},
  };
  for (auto [action, percent] : set_cases) {
    auto command = volume_action_command(action);
    if (!percent) {
      EXPECT_FALSE(command) << action;
      continue;
    }
    ASSERT_TRUE(command) << action;
    EXPECT_EQ(command->kind, VolumeCommandKind::SetLevel) << action;
    EXPECT_EQ(command->payload, *percent) << action;
  }
  auto mute = volume_action_command("mute");
  ASSERT_TRUE(mute);
  EXPECT_EQ(mute->kind, VolumeCommandKind::ToggleMute);
}

TEST(VolumeItem, LevelIconsLabelsAndMute) {
  set_current_locale("en");
  struct Case {
    VolumeLevel level;
    const char* label;
    const char* icon;
    const char* icon_action;
    // Null except while muted, when the label takes the place of the percent and the title is
    // empty.
    Json compact;
  };
  // The icon changes between 33 and 34 and between 66 and 67. At 0 percent it is the muted one,
  // yet the button still offers "Mute", because the output itself is not muted.
  const Case cases[] = {
      {{MuteState::Unmuted, 0}, "0%", "muted", "Mute", nullptr},
      {{MuteState::Unmuted, 1}, "1%", "volume_low", "Mute", nullptr},
      {{MuteState::Unmuted, 33}, "33%", "volume_low", "Mute", nullptr},
      {{MuteState::Unmuted, 34}, "34%", "volume_medium", "Mute", nullptr},
      {{MuteState::Unmuted, 66}, "66%", "volume_medium", "Mute", nullptr},
      {{MuteState::Unmuted, 67}, "67%", "volume_high", "Mute", nullptr},
      {{MuteState::Unmuted, 100}, "100%", "volume_high", "Mute", nullptr},
      {{MuteState::Muted, 40}, "Muted", "muted", "Unmute", {{"label", "Muted"}, {"title", ""}}},
  };
  for (const auto& c : cases) {
    auto item = volume_item(c.level);
    ASSERT_TRUE(item);
    // Compared as JSON, so the names and nesting of the keys are checked along with the values.
    const Json json = *item;
    EXPECT_EQ(json["label"], c.label) << int(c.level.percent);
    EXPECT_EQ(json["icon"], c.icon) << int(c.level.percent);
    EXPECT_EQ(json["iconAction"]["id"], "mute");
    EXPECT_EQ(json["iconAction"]["label"], c.icon_action) << int(c.level.percent);
    EXPECT_EQ(json["iconAction"]["icon"], c.icon) << int(c.level.percent);
    EXPECT_EQ(json["compact"], c.compact) << int(c.level.percent);
    // The slider keeps the real level while muted: 40 in the last row, although the label there
    // says "Muted".
    EXPECT_EQ(json["slider"], (Json{{"value", c.level.percent},
                                    {"min", 0},
                                    {"max", 100},
                                    {"step", 1},
                                    {"readonly", false}}));
  }
  const Json json = *volume_item({MuteState::Unmuted, 50});
  EXPECT_EQ(json["id"], "level");
  EXPECT_EQ(json["title"], "Volume");
  EXPECT_EQ(json["quiet"], true);
  EXPECT_EQ(json["meter"], true);
  EXPECT_EQ(json["actions"], Json::array());
  // Without an output there is no item at all, even if a percent is given.
  EXPECT_FALSE(volume_item({MuteState::NoOutput, 50}));

  set_current_locale("de");
  EXPECT_EQ(Json(*volume_item({MuteState::Unmuted, 50}))["label"], "50 %");
  // The locale outlives this test, and the tests after it expect English texts.
  set_current_locale("en");
}

TEST(VolumeSettingsJson, ReadsObjectsAndShortArrays) {
  struct Case {
    const char* json;
    std::optional<bool> replace;  // none: refused with `error`
    const char* error;
  };
  // An object may hold unknown keys and may lack the known one, which then counts as false. An
  // array fills the settings by position, so [true] switches the setting on and a second element
  // is refused.
  const Case cases[] = {
      {R"({"replaceWindows":true,"other":1})", true, ""},
      {R"({})", false, ""},
      {R"([true])", true, ""},
      {R"([])", false, ""},
      {R"({"replaceWindows":"yes"})", std::nullopt,
       "invalid type: string \"yes\", expected a boolean at replaceWindows"},
      {R"(null)", std::nullopt, "invalid type: null, expected struct Settings"},
      {R"([true,false])", std::nullopt,
       "invalid length 2, expected struct Settings with 1 elements"},
  };
  for (const auto& c : cases) {
    auto read = volume_settings_from_json(Json::parse(c.json));
    if (c.replace) {
      ASSERT_TRUE(read) << c.json << ": " << read.error();
      EXPECT_EQ(read.value().replace_windows, *c.replace) << c.json;
    } else {
      ASSERT_FALSE(read) << c.json;
      EXPECT_EQ(read.error(), c.error) << c.json;
    }
  }
  // Both forms can be read, but only the object form is written.
  EXPECT_EQ(to_compact(volume_settings_to_json({true})), R"({"replaceWindows":true})");
}

// ---- The module with its worker against a fake server ------------------------------------------

class VolumeModuleTest : public ::testing::Test {
 protected:
  VolumeModuleTest() {
    set_current_locale("en");
    server->add_sink("speakers", {pct(50), pct(50)});
    for (auto& registered : test.state->modules) {
      // Puts the module built on the fake server in the place of the registered one, so the
      // application and the test work with the same object.
      if (registered->id() == "volume") registered = module;
    }
    test.enable_only({"volume"});
    // Has to be there before a test starts the module, which gets at the keys through the
    // application.
    test.app.manage<platform::Keys>(keys);
  }
  // Looks once and does not wait. Wrap it in eventually() where the worker must report an output
  // before the keys can be taken.
  bool holds_keys() { return keys->taken()[static_cast<std::size_t>(KeyKind::Volume)]; }
  // The worker may still be reporting into the application: wait until it has let go.
  ~VolumeModuleTest() override {
    module->stop();
    // No open connection is the sign that the worker has finished. The members are destroyed only
    // after this body, so the application is still there for any late report.
    eventually([&] { return server->connections() == 0; });
  }

  // Waits (at most ten seconds) until the condition holds.
  static bool eventually(const std::function<bool()>& condition) {
    // 2000 rounds of 5 ms make the ten seconds; a condition that holds early returns at once.
    for (int i = 0; i < 2000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return condition();
  }
  bool shows(VolumeLevel level) {
    return eventually([&] { return module->state() == level; });
  }
  // Gives the volume section of the newest content event, or null when there is no such event or
  // section yet.
  Json last_items() {
    auto events = test.shell.events_named("content-changed");
    if (events.empty()) return nullptr;
    for (const auto& section : events.back().payload["sections"]) {
      if (section["module"] == "volume") return section;
    }
    return nullptr;
  }

  // The order of these members matters: the application uses the folder's path, the module takes
  // the server's factory, and the handle comes from the application. Each is built after what it
  // needs and destroyed before it.
  testing::TempFolder folder;
  testing::TestApp test{folder.path()};
  std::shared_ptr<platform::FakeAudioServer> server = std::make_shared<platform::FakeAudioServer>();
  std::shared_ptr<platform::FakeKeys> keys = std::make_shared<platform::FakeKeys>();
  std::shared_ptr<VolumeModule> module = std::make_shared<VolumeModule>(server->factory());
  std::shared_ptr<App> handle{test.app.handle()};
};

TEST_F(VolumeModuleTest, ShowsTheOutputAndSetsIt) {
  module->start({handle, "volume"});
  ASSERT_TRUE(shows({MuteState::Unmuted, 50}));
  // The module's state and the event sent to the shell are separate results, so the event gets its
  // own wait.
  ASSERT_TRUE(eventually([&] { return last_items()["items"].size() == 1; }));
  EXPECT_EQ(last_items()["items"][0]["id"], "volume:level");
  EXPECT_EQ(last_items()["items"][0]["label"], "50%");

  // Actions take the item's own id; the "volume:" in front of it is seen only in the content sent
  // to the shell.
  module->action("level", "set:30");
  ASSERT_TRUE(shows({MuteState::Unmuted, 30}));
  EXPECT_EQ(percent_of_channels(server->sink("speakers")->channels), 30);
  module->action("level", "mute");
  ASSERT_TRUE(shows({MuteState::Muted, 30}));
  EXPECT_TRUE(server->sink("speakers")->muted);

  server->remove_sink("speakers");
  ASSERT_TRUE(shows({MuteState::NoOutput, 0}));
  // With no output the section stays, with a note in place of its item.
  ASSERT_TRUE(eventually([&] { return last_items()["note"] == "No audio output"; }));
  EXPECT_EQ(last_items()["items"], Json::array());
}

TEST_F(VolumeModuleTest, ActionsWithoutAWorkerAreDropped) {
  module->action("level", "set:10");
  module->action("level", "mute");
  module->start({handle, "volume"});
  // Unmuted at 50 shows that the two actions sent before the start were not saved up for the
  // worker.
  ASSERT_TRUE(shows({MuteState::Unmuted, 50}));
  module->stop();
  // Checked without waiting: stop() itself resets the state.
  EXPECT_EQ(module->state().mute, MuteState::NoOutput);
  module->action("level", "set:10");
  // Gives a command that was wrongly passed on the time to reach the server, or the check below
  // would succeed too early.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server->calls(), std::vector<std::string>{});
  EXPECT_TRUE(eventually([&] { return server->connections() == 0; }));
}

TEST_F(VolumeModuleTest, KeysAreHeldWithTheSettingAnOutputAndAWorker) {
  EXPECT_EQ(module->call("Update", Json::object()).error(), "unknown action Update");
  EXPECT_EQ(module->call("update", nullptr).error(),
            "Invalid settings: invalid type: null, expected struct Settings");

  server->remove_sink("speakers");
  module->start({handle, "volume"});
  // There is no output whose level could show that the worker is running, so the connection is
  // waited for instead.
  ASSERT_TRUE(eventually([&] { return server->connections() == 1; }));
  ASSERT_TRUE(module->call("update", {{"replaceWindows", true}, {"extra", 1}}));
  EXPECT_FALSE(holds_keys());  // no output yet
  // Only the known setting is kept; "extra" is gone from both the module and the saved settings.
  EXPECT_EQ(module->settings(), (Json{{"replaceWindows", true}}));
  EXPECT_EQ(to_compact(load_module_settings(test.app, "volume")), R"({"replaceWindows":true})");
  EXPECT_EQ(test.shell.events_named("settings-changed").size(), 1u);

  server->add_sink("speakers", {pct(50), pct(50)});
  ASSERT_TRUE(shows({MuteState::Unmuted, 50}));
  EXPECT_TRUE(eventually([&] { return holds_keys(); }));  // taken once the output appears
  // An empty array means the default, which is off, so the keys are given back before the call
  // returns.
  ASSERT_TRUE(module->call("update", Json::array()));
  EXPECT_FALSE(holds_keys());
  ASSERT_TRUE(module->call("update", Json::array({true})));
  EXPECT_TRUE(holds_keys());
  module->stop();
  // The setting is still on and the output still exists; the missing worker alone is enough to
  // release the keys.
  EXPECT_FALSE(holds_keys());
}

TEST_F(VolumeModuleTest, HeldKeysStepTheOutput) {
  module->start({handle, "volume"});
  ASSERT_TRUE(shows({MuteState::Unmuted, 50}));
  ASSERT_TRUE(module->call("update", {{"replaceWindows", true}}));
  // No wait is needed: the output is already known, so update takes the keys before it returns.
  ASSERT_TRUE(holds_keys());
  ASSERT_TRUE(keys->press(KeyCode::VolumeUp));
  ASSERT_TRUE(shows({MuteState::Unmuted, 52}));
  ASSERT_TRUE(keys->press(KeyCode::VolumeMute));
  ASSERT_TRUE(shows({MuteState::Muted, 52}));
  // Down while muted also unmutes, and still makes its step: 52 becomes 50.
  ASSERT_TRUE(keys->press(KeyCode::VolumeDown));
  ASSERT_TRUE(shows({MuteState::Unmuted, 50}));
  EXPECT_EQ(percent_of_channels(server->sink("speakers")->channels), 50);
}

TEST_F(VolumeModuleTest, ReadsItsSettingsAtStart) {
  test.configure([](Config& config) {
    // Stored before the start and without a call to update, so the keys can only come from the
    // settings read by start().
    config.modules["volume"].own_settings = Json{{"replaceWindows", true}};
  });
  module->start({handle, "volume"});
  EXPECT_EQ(module->settings(), (Json{{"replaceWindows", true}}));
  EXPECT_TRUE(eventually([&] { return holds_keys(); }));
}

TEST_F(VolumeModuleTest, ChangesFromElsewhereSpotlightTheModule) {
  module->start({handle, "volume"});
  ASSERT_TRUE(shows({MuteState::Unmuted, 50}));
  const auto spotlights = [&] { return test.shell.events_named("spotlight").size(); };
  EXPECT_EQ(spotlights(), 0u);  // the output found at start is not news

  server->set_volume("speakers", {pct(70), pct(70)});
  ASSERT_TRUE(eventually([&] { return spotlights() == 1; }));
  EXPECT_EQ(test.shell.events_named("spotlight").back().payload,
            (Json{{"module", "volume"}, {"ms", 1500}}));

  module->action("level", "set:20");
  module->action("level", "mute");
  ASSERT_TRUE(shows({MuteState::Muted, 20}));
  server->announce();  // playback starting: nothing changed
  std::this_thread::sleep_for(100ms);
  // Still the one from the outside change: neither our own two actions nor the empty notice added
  // another.
  EXPECT_EQ(spotlights(), 1u);

  // A held key's change is shown too (revealed: the same spotlight while nothing is fullscreen).
  ASSERT_TRUE(module->call("update", {{"replaceWindows", true}}));
  ASSERT_TRUE(keys->press(KeyCode::VolumeUp));
  ASSERT_TRUE(eventually([&] { return spotlights() == 2; }));
  // The key continues from the 20 that was set while it also lifts the mute: 20 + 2 = 22.
  EXPECT_EQ(module->state(), (VolumeLevel{MuteState::Unmuted, 22}));
}

TEST_F(VolumeModuleTest, BehindAFullscreenWindowOnlyAHeldKeyRevealsTheModule) {
  auto clock = std::make_shared<testing::ManualClock>();
  NotchState& notch = notch_state(test.app);
  // Set before anything is revealed, so the length of the reveal is measured on a clock the test
  // controls.
  notch.clock = clock;
  test.shell.add_window("notch");
  notch.FULLSCREEN_HIDDEN = true;
  const auto count = [&](const char* event) { return test.shell.events_named(event).size(); };

  module->start({handle, "volume"});
  ASSERT_TRUE(shows({MuteState::Unmuted, 50}));
  ASSERT_TRUE(module->call("update", {{"replaceWindows", true}}));
  ASSERT_TRUE(eventually([&] { return holds_keys(); }));

  // Changed elsewhere: the user did not ask, so the fullscreen window stays in front.
  server->set_volume("speakers", {pct(60), pct(60)});
  // The spotlight is still sent while the notch is hidden; only the reveal is held back.
  ASSERT_TRUE(eventually([&] { return count("spotlight") == 1; }));
  EXPECT_EQ(count("reveal"), 0u);

  // A held key took the place of the desktop's own display: one reveal for the press, though
  // the server answers its step with a change of its own.
  ASSERT_TRUE(keys->press(KeyCode::VolumeUp));
  ASSERT_TRUE(eventually([&] { return count("reveal") == 1; }));
  EXPECT_EQ(test.shell.events_named("reveal")[0].payload,
            (Json{{"module", "volume"}, {"ms", 1500}}));
  ASSERT_TRUE(shows({MuteState::Unmuted, 62}));
  // Leaves time for the server's answer to the step. If that were taken for a new change, a second
  // reveal would show up here.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count("reveal"), 1u);

  // Moves the manual clock on until the reveal has ended, so the test does not have to sit through
  // its 1500 ms.
  EXPECT_TRUE(clock->run_until([&] { return wait_for_reveals(test.app, 50ms); }));
  EXPECT_EQ(count("reveal-end"), 1u);
}

}  // namespace
}  // namespace quorvel
