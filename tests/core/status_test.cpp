/*
 * Checks how the status snapshot is gathered, how it is written as JSON and how it goes out as a
 * status-changed event. A snapshot combines the settings in Config with values kept elsewhere: the
 * movable flag in the app state, the current locale and the notch anchor. Locale and anchor live
 * outside the test app, so the fixture sets both before each test and again after it.
 */
#include "core/state/status.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/i18n/i18n.hpp"
#include "module_fixture.hpp"

namespace quorvel {
namespace {

using testing::TestApp;

class StatusSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_locale("en");
    // Setting an anchor returns the one it replaces, so a single call clears the store and saves
    // the old value for TearDown.
    previous_anchor_ = set_notch_anchor(std::nullopt);
  }
  void TearDown() override {
    set_current_locale("en");
    set_notch_anchor(previous_anchor_);
  }

  TestApp app_;
  std::optional<double> previous_anchor_;
};

TEST_F(StatusSnapshotTest, DefaultsWriteEveryKeyInOrder) {
  // Comparing the text rather than single fields pins the key order too, and shows that unset
  // values are written as null instead of being left out.
  EXPECT_EQ(to_compact(Json(build_status_snapshot(*app_.state))),
            R"({"soundEnabled":true,"edge":"top","style":"notch","movable":false,)"
            R"("layout":"separate","speed":"normal","appearance":"system","language":"en",)"
            R"("autoHide":false,"autoHideDelayMs":1000,"pinFlares":true,"notchColor":null,)"
            R"("notchOpacity":100,"notchGrain":0,"anchor":null})");
}

TEST_F(StatusSnapshotTest, FieldsComeFromTheSettingsAndTheRunTimeValues) {
  app_.configure([](Config& config) {
    config.sound_enabled = false;
    config.placement.edge = Edge::Left;
    config.placement.style = NotchStyle::Pill;
    config.module_layout = ModuleLayout::Joined;
    config.notch_speed = NotchSpeed::Fast;
    config.appearance = Appearance::Dark;
    config.auto_hide = true;
    // The largest 32-bit unsigned value must come out in full, neither negative nor rounded.
    config.auto_hide_delay_ms = 4294967295u;
    config.pin_flares = false;
    config.notch_color = "#12ab34";
    // 255 reaches the JSON unchanged; the snapshot does not limit it to the default of 100.
    config.notch_opacity = 255;
    config.notch_grain = 7;
    config.language = std::nullopt;  // the snapshot shows the language in use, never null
  });
  app_.state->movable = true;
  set_current_locale("de");
  set_notch_anchor(960.5);

  EXPECT_EQ(to_compact(Json(build_status_snapshot(*app_.state))),
            R"({"soundEnabled":false,"edge":"left","style":"pill","movable":true,)"
            R"("layout":"joined","speed":"fast","appearance":"dark","language":"de",)"
            R"("autoHide":true,"autoHideDelayMs":4294967295,"pinFlares":false,)"
            R"("notchColor":"#12ab34","notchOpacity":255,"notchGrain":7,"anchor":960.5})");
}

TEST_F(StatusSnapshotTest, AnAnchorThatIsNotFiniteIsNull) {
  // JSON has no number for NaN or infinity, so the builder leaves the anchor empty and the key
  // becomes null.
  for (double anchor :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    set_notch_anchor(anchor);
    const StatusSnapshot status = build_status_snapshot(*app_.state);
    EXPECT_FALSE(status.anchor.has_value());
    EXPECT_TRUE(Json(status)["anchor"].is_null());
  }
  // Written directly, a non-finite anchor is null as well.
  StatusSnapshot status;
  status.anchor = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(Json(status)["anchor"].is_null());
}

TEST_F(StatusSnapshotTest, TheAnchorStoreHandsBackThePreviousValue) {
  EXPECT_EQ(notch_anchor(), std::nullopt);
  EXPECT_EQ(set_notch_anchor(100.0), std::nullopt);
  EXPECT_EQ(set_notch_anchor(200.0), std::optional<double>(100.0));
  EXPECT_EQ(notch_anchor(), std::optional<double>(200.0));
}

TEST_F(StatusSnapshotTest, EmitSendsTheSnapshotToEveryView) {
  emit_status_changed(app_.app);
  // The change falls between two emits, and the first event must still say false: each payload is
  // fixed at the moment of its emit.
  app_.state->movable = true;
  emit_status_changed(app_.app);

  const auto events = app_.shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "status-changed");
  EXPECT_EQ(events[0].window, "");
  EXPECT_EQ(events[0].payload["movable"], false);
  EXPECT_EQ(events[1].payload, Json(build_status_snapshot(*app_.state)));
  EXPECT_EQ(events[1].payload["movable"], true);
}

TEST(EmitStatusChangedTest, WithoutApplicationStateNothingIsEmitted) {
  platform::FakeShell shell;
  platform::FakeDesktop desktop;
  // This App is given no AppState, and emit_status_changed must then return without sending an
  // event.
  App app(shell, desktop);
  emit_status_changed(app);
  EXPECT_TRUE(shell.events().empty());
}

}  // namespace
}  // namespace quorvel
