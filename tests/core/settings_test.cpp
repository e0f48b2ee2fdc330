// The settings commands, the settings view and broadcast, and the settings window's back end:
// each command's validation, the record stored in a real temporary "config.json", and the exact
// order of the events and steps it causes, seen through the recording shell.
#include "app/settings_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "app/command_handlers.hpp"
#include "core/state/commands.hpp"
#include "core/state/content.hpp"
#include "core/state/status.hpp"
#include "core/i18n/i18n.hpp"
#include "core/notch/notch_state.hpp"
#include "core/platform/fake/fake_desktop.hpp"
#include "core/platform/fake/fake_shell.hpp"
#include "core/state/settings_window.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using platform::FakeDesktop;
using platform::FakeShell;
using platform::FakeWindow;
using platform::Monitor;
using platform::Rect;
using platform::WindowEvent;
using platform::WindowTheme;
using Names = std::vector<std::string>;

// A module that records what the settings commands do to it.
class RecordingModule : public Module {
 public:
  // Leaving out blank makes an ordinary module; SetUp() passes true for just one of its eight, the
  // spacer with the id "blank".
  RecordingModule(std::string id, bool on_by_default, bool blank = false)
      : id_(std::move(id)), on_(on_by_default), blank_(blank) {}

  // id_ is set once in the constructor, so reading it needs no lock; the mutex below covers the
  // record of received calls.
  std::string id() const override { return id_; }
  std::string name() const override { return id_ + " name"; }
  std::string description() const override { return id_ + " description"; }
  bool enabled_by_default() const override { return on_; }
  bool is_blank() const override { return blank_; }
  // The suffix " without app" appears only when the context carries no application. A test that
  // finds exactly "start clock" has therefore checked both the id and the presence of the
  // application.
  void start(ModuleContext context) override {
    record("start " + context.id + (context.app ? "" : " without app"));
  }
  void stop() override { record("stop"); }
  // Returns one fixed row titled with the id and records nothing, so reading the content leaves no
  // trace in received().
  std::vector<ContentItem> content() override {
    ContentItem item;
    item.id = "row";
    item.title = id_;
    return {item};
  }
  // Being asked for settings is recorded, so a test can prove that a disabled module was not
  // asked. It also means that a broadcast can add "settings" to the record, which is why some
  // tests search the record instead of comparing it whole.
  std::optional<Json> settings() override {
    record("settings");
    return Json{{"of", id_}};
  }
  // The call is recorded before the action is looked at, so a refused action leaves its trace too.
  // With the action "go" and the arguments {"n":1} the entry reads: call go {"n":1}.
  Result<Json> call(const std::string& action, const Json& args) override {
    record("call " + action + " " + to_compact(args));
    if (action == "refuse") return fail("the module's own words");
    return Json{{"did", action}};
  }

  // Returns a copy taken under the lock, so the caller can walk through it while further calls are
  // being recorded.
  Names received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Empties the record, so that a later search finds only what happened after this point.
  void forget() {
    std::lock_guard lock(mutex_);
    received_.clear();
  }

 private:
  // The one place that appends to received_. The entries stay in the order in which the calls took
  // the lock.
  void record(std::string what) {
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(what));
  }

  std::string id_;
  bool on_;
  bool blank_;
  // Guards received_ alone; the three fields above are not changed after construction.
  std::mutex mutex_;
  Names received_;
};

// The reply of one command.
struct Reply {
  // The default is a failure with a null value and an empty error. run() fills in either the value
  // or the error, so the other one keeps its default.
  bool ok = false;
  Json value;
  std::string error;
};

// The fixture joins an App on a fake shell and a fake desktop with a real directory for the
// settings file. Tests act through run() and then compare four things: the reply, the state in
// memory through config(), the file through saved(), and the order of events through names().
class SettingsTest : public ::testing::Test {
 protected:
  // app_ is built from the two fakes, which are declared before it and so exist by the time it is
  // constructed.
  SettingsTest() : app_(shell_, desktop_) {}

  void SetUp() override {
    std::random_device device;
    // Two random numbers are joined into the directory name, so that test processes running at the
    // same time do not work on the same settings file.
    root_ = fs::temp_directory_path() /
            ("quorvel-settings-test-" + std::to_string(device()) + std::to_string(device()));
    fs::create_directories(root_);
    // This order is the registration order that the view tests rely on: "claude-code" is at index
    // 0 and "clock" at index 1. Moving an entry changes the expected results of the ordering,
    // pinning and view tests.
    const char* ids[] = {"claude-code", "clock",     "stopwatch", "timer",
                         "volume",      "companion", "media",     "blank"};
    // Matched with ids by index: "claude-code", "clock" and "media" start enabled, the other five
    // disabled. An id added above needs its entry here and a higher bound in the loop below.
    const bool defaults[] = {true, true, false, false, false, false, true, false};
    state_ = std::make_shared<AppState>();
    for (int i = 0; i < 8; ++i) {
      // Index 7 is "blank", the only module built as a spacer.
      auto module = std::make_shared<RecordingModule>(ids[i], defaults[i], i == 7);
      // The same object goes into both lists: modules_ keeps the recording type for module(),
      // while the application's state sees it as a plain Module.
      modules_.push_back(module);
      state_->modules.push_back(module);
    }
    // Only the path is set here and the directory is not created, so a "config.json" exists only
    // after something has saved. Tests use this to prove that a command did not save.
    state_->config_dir = root_ / "config";
    state_->log_dir = root_ / "logs";
    // state_ and the application share one object, so what configure() or a test changes directly
    // is what the next command works on.
    app_.manage(state_);

    // The steps of parts that are not built yet leave a mark in the event record, so that their
    // order against the events can be checked.
    SettingsSteps& steps = settings_steps(app_);
    steps.update_cursor_resistance = [this](App&) { shell_.emit("step:cursor-resistance", {}); };
    // The strength travels as its name in the payload, so a test can check the value as well as
    // the moment of the step.
    steps.set_resistance_distance = [this](App&, ResistanceStrength strength) {
      shell_.emit("step:distance", std::string(to_name(strength)));
    };
    // The mark is left before the failure is returned and carries the locale of that moment, which
    // shows whether the language was already switched when the tray was refreshed. tray_failure_
    // is read at each call, so a test can set it after SetUp().
    steps.refresh_tray_menu = [this](App&) -> Result<void> {
      shell_.emit("step:tray", current_locale());
      if (tray_failure_) return fail(*tray_failure_);
      return {};
    };
  }

  void TearDown() override {
    // The locale is not part of the fixture's state, so without this reset a test that switched to
    // "de" would leave the next test in the same process with German texts.
    set_current_locale("en");
    std::error_code ec;
    // One test takes the write permission away from the settings file. The permissions are given
    // back before the removal, and the error code keeps a missing path from throwing, since many
    // tests end without this file.
    fs::permissions(root_ / "config", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(root_ / "config" / "config.json", fs::perms::owner_all, fs::perm_options::add,
                    ec);
    // Errors are ignored here, so a failed clean-up does not turn into a test failure.
    fs::remove_all(root_, ec);
  }

  // Sends one command through the real dispatch, including the decoding of its arguments, as if it
  // came from the settings window. Leaving out args sends an empty object, which is how tests
  // check a missing argument.
  Reply run(const std::string& command, Json args = Json::object()) {
    Reply reply;
    // Counts the replies, because a command has to answer exactly once: none would leave the
    // caller waiting and a second would contradict the first.
    int replies = 0;
    platform::Invoke invoke;
    invoke.command = command;
    invoke.args = std::move(args);
    invoke.window = "settings";
    // The callback holds references to locals of run(), so the reply has to arrive before
    // dispatch() returns. The count checked below fails when it has not come by then.
    invoke.reply = [&](Result<Json> result) {
      ++replies;
      reply.ok = result.ok();
      if (result.ok())
        reply.value = result.value();
      else
        reply.error = result.error();
    };
    // True means that the command was accepted for handling, not that it succeeded. Refused
    // arguments still give true here and come back as an error in the reply.
    EXPECT_TRUE(command_handlers().dispatch(app_, invoke)) << command;
    EXPECT_EQ(replies, 1) << command;
    return reply;
  }

  // Runs a command and returns what it logged.
  std::string run_logged(const std::string& command, Json args, Reply* reply = nullptr) {
    ::testing::internal::CaptureStdout();
    // Runs between the start and the end of the capture, so only this command's output is
    // collected. Captures cannot be nested, so run_logged() must not be called inside another one.
    Reply r = run(command, std::move(args));
    std::string logged = ::testing::internal::GetCapturedStdout();
    // The reply is optional, for callers that need only the log text.
    if (reply) *reply = r;
    return logged;
  }

  fs::path file() const { return root_ / "config" / "config.json"; }
  // Reads the file anew at each call, so it shows what is on disk and not what the application
  // holds in memory. With no file there is no text to parse, so tests that expect no save ask
  // saved_exists() instead.
  Json saved() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
  }
  bool saved_exists() const { return fs::exists(file()); }

  // A copy: changing it does not reach the application, for which there is configure().
  Config config() { return state_->config_copy(); }
  template <class F>
  void configure(F&& change) {
    // The change runs while config_mutex is held, so it should only edit the Config it is given.
    // Nothing is saved or broadcast, which lets a test prepare a state in memory that differs from
    // the file.
    std::lock_guard lock(state_->config_mutex);
    change(state_->config);
  }

  // The names in the order of emission since the last clear_events(), including the "step:" marks
  // from SetUp().
  Names names() const { return shell_.event_names(); }
  std::vector<platform::FakeEvent> named(std::string_view name) const {
    return shell_.events_named(name);
  }
  Json last_view() const {
    // The payload of the newest broadcast, or null when none was sent. Because it takes the last
    // one, it can be used after several commands without clearing the events.
    auto views = named("settings-changed");
    return views.empty() ? Json() : views.back().payload;
  }
  RecordingModule& module(std::string_view id) {
    // Gives the recording type back for an id. An unknown id throws, so a misspelt id in a test
    // ends that test instead of passing unnoticed.
    for (auto& m : modules_) {
      if (m->id() == id) return *m;
    }
    throw std::out_of_range(std::string(id));
  }

  // A notch window on one 1920 x 1080 monitor, so that placement really runs on the fakes.
  void add_notch() {
    FakeWindow notch;
    // The starting size, 1100 x 600, differs from what a left edge needs, so the placement test
    // can see that the window was really resized.
    notch.rect = Rect{0, 0, 1100, 600};
    shell_.add_window("notch", notch);
    // The work area is 40 px shorter than the monitor, 1040 against 1080, so a test can tell which
    // of the two a height was taken from.
    desktop_.set_monitors({Monitor{"DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}});
  }

  fs::path root_;
  // The two fakes must stay above app_: members are constructed in this order and destroyed in
  // reverse, so the fakes outlive the application that uses them.
  FakeShell shell_;
  FakeDesktop desktop_;
  App app_;
  std::shared_ptr<AppState> state_;
  std::vector<std::shared_ptr<RecordingModule>> modules_;
  // Empty means that the tray step succeeds; a text makes it fail with that text.
  std::optional<std::string> tray_failure_;
};

// ---- Placement ----------------------------------------------------------------------------------

TEST_F(SettingsTest, EveryCommandOfTheSettingsWindowHasABody) {
  // Checks registration only and runs nothing. The names are the ones the web view sends, so
  // renaming a command on one side alone shows up here. EXPECT lets the loop go on and report all
  // missing names at once.
  for (const char* name : {"get_settings",
                           "set_edge",
                           "set_style",
                           "set_gap",
                           "recenter",
                           "set_screen",
                           "set_movable",
                           "set_notch_color",
                           "set_notch_opacity",
                           "set_notch_grain",
                           "set_appearance",
                           "set_notch_speed",
                           "set_module_layout",
                           "set_pin_flares",
                           "set_auto_hide",
                           "set_auto_hide_delay",
                           "set_hide_in_fullscreen",
                           "set_cursor_resistance",
                           "set_sound",
                           "set_module_enabled",
                           "set_module_order",
                           "set_module_pin",
                           "module_call",
                           "set_language",
                           "set_autostart",
                           "set_check_updates",
                           "open_link",
                           "open_log",
                           "reveal_log",
                           "crash_report",
                           "dismiss_crash"}) {
    EXPECT_TRUE(command_handlers().contains(name)) << name;
  }
}

TEST_F(SettingsTest, GapIsAcceptedFrom4To40) {
  // Both ends of the range are accepted. The order matters: 40 comes last and is the stored value
  // that the refused commands below must leave alone.
  for (std::uint32_t gap : {4u, 40u}) {
    // Cleared in each round, so that names() holds the events of this command alone.
    shell_.clear_events();
    const Reply reply = run("set_gap", {{"gap", gap}});
    EXPECT_TRUE(reply.ok) << reply.error;
    // A setter has nothing to return, so success carries null and the web view learns the new
    // value from the broadcast.
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_EQ(saved()["placement"]["gap"], gap);
    EXPECT_EQ(names(), (Names{"settings-changed", "status-changed"}));
    EXPECT_EQ(last_view()["gap"], gap);
  }
  // One below, one above and zero. They are valid unsigned numbers, so they pass the decoding and
  // are refused by the command itself with its own text.
  for (std::uint32_t gap : {3u, 41u, 0u}) {
    shell_.clear_events();
    const Reply reply = run("set_gap", {{"gap", gap}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "Gap between 4 and 40 px");
    // 40 is what the last accepted command stored; a refused gap is neither written nor moved to
    // the nearest limit.
    EXPECT_EQ(saved()["placement"]["gap"], 40) << "neither the file";
    EXPECT_EQ(config().placement.gap, 40u);
    EXPECT_TRUE(names().empty()) << "nor the web views see a change";
  }
  // The decoding refuses what is not an unsigned 32-bit number before the body runs.
  const Reply negative = run("set_gap", {{"gap", -5}});
  EXPECT_FALSE(negative.ok);
  EXPECT_NE(negative.error.find("invalid argument gap for command set_gap"), std::string::npos);
}

TEST_F(SettingsTest, EdgeRecentresAndStyleKeepsTheOffset) {
  // 0.3 is away from the centre at 0.5, so a command that keeps the offset can be told from one
  // that resets it.
  configure([](Config& c) { c.placement.offset = 0.3; });
  EXPECT_TRUE(run("set_style", {{"style", "pill"}}).ok);
  EXPECT_EQ(config().placement.style, NotchStyle::Pill);
  EXPECT_EQ(config().placement.offset, 0.3);
  EXPECT_EQ(saved()["placement"]["style"], "pill");

  EXPECT_TRUE(run("set_edge", {{"edge", "left"}}).ok);
  EXPECT_EQ(config().placement.edge, Edge::Left);
  // The offset is a share of the edge's length, with 0.5 as the middle. Changing the edge sets it
  // back to the middle, while the style change above left 0.3 in place.
  EXPECT_EQ(config().placement.offset, 0.5);
  EXPECT_EQ(saved()["placement"]["edge"], "left");
  EXPECT_EQ(saved()["placement"]["offset"], 0.5);

  // The JSON reader's other form of a name.
  EXPECT_TRUE(run("set_edge", {{"edge", {{"bottom", nullptr}}}}).ok);
  // The name may also come as the single key of an object with a null value, so {"bottom": null}
  // means the same as "bottom".
  EXPECT_EQ(config().placement.edge, Edge::Bottom);
  // Names are matched with their case, so "Top" is refused, and the error lists the accepted
  // spellings.
  const Reply wrong = run("set_edge", {{"edge", "Top"}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_NE(wrong.error.find(R"(expected one of "top", "bottom", "left", "right")"),
            std::string::npos)
      << wrong.error;
}

TEST_F(SettingsTest, RecenterChangesOnlyTheOffset) {
  // Three values that differ from the defaults, so that a command resetting more than the offset
  // would be noticed.
  configure([](Config& c) {
    c.placement.offset = 0.8;
    c.placement.edge = Edge::Right;
    c.placement.style = NotchStyle::Pill;
  });
  EXPECT_TRUE(run("recenter").ok);
  const Config now = config();
  EXPECT_EQ(now.placement.offset, 0.5);
  EXPECT_EQ(now.placement.edge, Edge::Right);
  EXPECT_EQ(now.placement.style, NotchStyle::Pill);
  EXPECT_EQ(last_view()["offCenter"], false);
}

TEST_F(SettingsTest, ScreenIsStoredAsReceived) {
  // The name is not compared with the connected monitors. A saved screen can be unplugged for a
  // while, and its name has to survive until it is back.
  EXPECT_TRUE(run("set_screen", {{"screen", "HDMI-9 (not connected)"}}).ok);
  EXPECT_EQ(saved()["placement"]["screen"], "HDMI-9 (not connected)");
  EXPECT_EQ(last_view()["screen"], "HDMI-9 (not connected)");
  EXPECT_TRUE(run("set_screen", {{"screen", nullptr}}).ok);
  EXPECT_TRUE(saved()["placement"]["screen"].is_null());
  // Stores a name first, so that the next command has something to clear; otherwise the last check
  // would hold even if a missing argument did nothing.
  EXPECT_TRUE(run("set_screen", {{"screen", "DP-1"}}).ok);
  EXPECT_TRUE(run("set_screen").ok) << "a missing argument is no screen";
  EXPECT_FALSE(config().placement.screen.has_value());
}

TEST_F(SettingsTest, WithoutANotchWindowPlacementCommandsSaveAndBroadcast) {
  const Reply reply = run("set_edge", {{"edge", "bottom"}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(saved()["placement"]["edge"], "bottom");
  EXPECT_EQ(names(), (Names{"settings-changed", "status-changed"}));
  // No "notch" window was added to the shell in this test, so the commands leave out the placing
  // and go straight from saving to the broadcast.
  EXPECT_TRUE(shell_.calls().empty()) << "nothing is placed";
}

TEST_F(SettingsTest, PlacementCommandsPlaceTheNotchAgainAndKeepOrDropTheShapes) {
  add_notch();
  NotchState& notch = notch_state(app_);
  // A shape that the front end could have sent. Only whether it survives matters here, not its
  // numbers.
  const std::vector<Shape> shapes{Shape{10, 0, 300, 36, 14, true, 6}};
  // Both helpers take shapes_mutex for each access and release it before a command runs, because
  // the command works on the same shapes.
  auto set_shapes = [&] {
    std::lock_guard lock(notch.shapes_mutex);
    notch.NOTCH_SHAPES = shapes;
  };
  auto stored_shapes = [&] {
    std::lock_guard lock(notch.shapes_mutex);
    return notch.NOTCH_SHAPES;
  };

  // Gap, recenter and screen keep the shapes the front end sent.
  for (const auto& [command, args] :
       std::vector<std::pair<std::string, Json>>{{"set_gap", {{"gap", 12}}},
                                                 {"recenter", Json::object()},
                                                 {"set_screen", {{"screen", "DP-1"}}}}) {
    SCOPED_TRACE(command);
    // Set again for each command, so one command that drops the shapes cannot affect the check of
    // the next.
    set_shapes();
    shell_.clear_calls();
    shell_.clear_events();
    EXPECT_TRUE(run(command, args).ok);
    EXPECT_EQ(stored_shapes(), shapes);
    const Names calls = shell_.calls();
    // An assertion, because calls.back() on an empty list would be undefined behaviour.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "set_input_region notch") << "the region is applied after placing";
    const Names events = names();
    ASSERT_GE(events.size(), 2u);
    // Only the last two events are compared. Placing may send events of its own, and the broadcast
    // has to come after them.
    EXPECT_EQ(Names(events.end() - 2, events.end()), (Names{"settings-changed", "status-changed"}));
  }
  // Edge and style drop them: the default folded shape until new ones arrive.
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"set_edge", {{"edge", "top"}}}, {"set_style", {{"style", "pill"}}}}) {
    SCOPED_TRACE(command);
    set_shapes();
    EXPECT_TRUE(run(command, args).ok);
    // An edge or style change alters the geometry the shapes were measured in, so they are emptied
    // and not converted.
    EXPECT_FALSE(stored_shapes().has_value());
  }
  // The window follows the edge: on the left it is 400 px deep and as tall as the work area.
  EXPECT_TRUE(run("set_edge", {{"edge", "left"}}).ok);
  // The window began as 1100 x 600. On a side edge the height comes from the work area, 1040, and
  // not from the full 1080 of the monitor.
  EXPECT_EQ(shell_.window("notch")->rect.width, 400);
  EXPECT_EQ(shell_.window("notch")->rect.height, 1040);
}

TEST_F(SettingsTest, FailedPlacementRepliesItsTextAndBroadcastsNothing) {
  // Without a notch window nothing would be placed and the failures set below would not be
  // reached.
  add_notch();
  // Makes the placement fail after the settings have been saved. This shows the order of a
  // placement command: save, place, then broadcast, with the failure ending it before the last
  // step.
  shell_.set_failure("scale_factor", "the display went away");
  const Reply reply = run("set_edge", {{"edge", "right"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "the display went away");
  EXPECT_EQ(saved()["placement"]["edge"], "right") << "the new settings are saved all the same";
  EXPECT_TRUE(named("settings-changed").empty());

  shell_.clear_failure("scale_factor");
  // Applying the input region comes after the placing, and its failure ends the command in the
  // same way: the error text is the reply and no view is sent.
  shell_.set_failure("set_input_region", "no shape for you");
  const Reply region = run("set_gap", {{"gap", 20}});
  EXPECT_EQ(region.error, "no shape for you");
  EXPECT_TRUE(named("settings-changed").empty());
}

// ---- Movable mode -------------------------------------------------------------------------------

TEST_F(SettingsTest, MovableWithTheCurrentValueOnlyBroadcasts) {
  // The mode starts switched off, so this asks for what is already there. The resistance step does
  // not run; only the usual broadcast follows, which brings a web view with an outdated switch
  // back in line.
  EXPECT_TRUE(run("set_movable", {{"movable", false}}).ok);
  EXPECT_EQ(names(), (Names{"settings-changed", "status-changed"}));
  EXPECT_FALSE(saved_exists()) << "the flag is never saved";
}

TEST_F(SettingsTest, MovableOnReevaluatesTheResistanceThenSendsTheStatus) {
  EXPECT_TRUE(run("set_movable", {{"movable", true}}).ok);
  EXPECT_TRUE(state_->movable.load());
  // Two status events are expected: the first belongs to the change of mode and the second to the
  // closing broadcast. The resistance is evaluated before both.
  EXPECT_EQ(names(), (Names{"step:cursor-resistance", "status-changed", "settings-changed",
                            "status-changed"}));
  // front() is the first of the two, which shows that the flag was already changed when the status
  // was built.
  EXPECT_EQ(named("status-changed").front().payload["movable"], true);
  EXPECT_EQ(last_view()["movable"], true);
  EXPECT_FALSE(saved_exists());
}

TEST_F(SettingsTest, MovableOffFinishesTheDragFirst) {
  // Set directly and not by a command, so no events are recorded before the one under test.
  state_->movable = true;
  configure([](Config& c) { c.placement.offset = 0.25; });  // as a drag leaves it, unsaved
  EXPECT_TRUE(run("set_movable", {{"movable", false}}).ok);
  EXPECT_FALSE(state_->movable.load());
  // finish_drag stored the drag's result.
  EXPECT_EQ(saved()["placement"]["offset"], 0.25);
  const Names events = names();
  const Names tail{"step:cursor-resistance", "status-changed", "settings-changed",
                   "status-changed"};
  // Strictly more than the four events of the tail, which leaves at least one for the end of the
  // drag in front of them. The assertion also keeps events.end() - 4 inside the list.
  ASSERT_GT(events.size(), tail.size()) << "finish_drag sent its own events first";
  EXPECT_EQ(Names(events.end() - 4, events.end()), tail);
}

// ---- Look ---------------------------------------------------------------------------------------

TEST_F(SettingsTest, ColorIsCheckedAndLowered) {
  // Mixed case is accepted and stored in lower case, so equal colors have one spelling in the file
  // and in the view.
  EXPECT_TRUE(run("set_notch_color", {{"color", "#1E3A8A"}}).ok);
  EXPECT_EQ(saved()["notchColor"], "#1e3a8a");
  EXPECT_EQ(last_view()["notchColor"], "#1e3a8a");
  // One fault each: no "#", five digits, seven digits, a "G" that is no hexadecimal digit, a color
  // name, and a leading space. The space shows that the input is not trimmed.
  for (const char* bad : {"1E3A8A", "#1E3A8", "#1E3A8AF", "#1E3G8A", "black", " #1e3a8a"}) {
    SCOPED_TRACE(bad);
    shell_.clear_events();
    const Reply reply = run("set_notch_color", {{"color", bad}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "Invalid color");
    EXPECT_EQ(saved()["notchColor"], "#1e3a8a");
    EXPECT_TRUE(names().empty());
  }
  // Null removes the color. A color is then stored again, so that the command without an argument
  // has something to remove as well.
  EXPECT_TRUE(run("set_notch_color", {{"color", nullptr}}).ok);
  EXPECT_TRUE(saved()["notchColor"].is_null());
  EXPECT_TRUE(run("set_notch_color", {{"color", "#ffffff"}}).ok);
  EXPECT_TRUE(run("set_notch_color").ok);
  EXPECT_TRUE(saved()["notchColor"].is_null());
}

TEST_F(SettingsTest, ValuesAreCappedWhereTheCommandSaysSo) {
  // There are two limits. 250 passes the decoding and is lowered to 100 by the command, while 256
  // further down does not fit the argument's type and is refused, which leaves the stored 40 in
  // place.
  EXPECT_TRUE(run("set_notch_opacity", {{"opacity", 250}}).ok);
  EXPECT_EQ(saved()["notchOpacity"], 100);
  EXPECT_TRUE(run("set_notch_opacity", {{"opacity", 40}}).ok);
  EXPECT_EQ(saved()["notchOpacity"], 40);
  const Reply too_big = run("set_notch_opacity", {{"opacity", 256}});
  EXPECT_FALSE(too_big.ok) << "refused by the decoding";
  EXPECT_EQ(saved()["notchOpacity"], 40);

  // 21 is one above the limit and is lowered to 20; 7 lies inside the range and is kept.
  EXPECT_TRUE(run("set_notch_grain", {{"grain", 21}}).ok);
  EXPECT_EQ(saved()["notchGrain"], 20);
  EXPECT_TRUE(run("set_notch_grain", {{"grain", 7}}).ok);
  EXPECT_EQ(saved()["notchGrain"], 7);

  // 6000 ms is lowered to 5000. There is no lower limit above zero, so 0 is stored as it is and
  // means no delay.
  EXPECT_TRUE(run("set_auto_hide_delay", {{"ms", 6000}}).ok);
  EXPECT_EQ(saved()["autoHideDelayMs"], 5000);
  EXPECT_TRUE(run("set_auto_hide_delay", {{"ms", 0}}).ok);
  EXPECT_EQ(saved()["autoHideDelayMs"], 0);
  EXPECT_EQ(last_view()["autoHideDelayMs"], 0);
}

TEST_F(SettingsTest, FlagsAreStoredAndBroadcast) {
  // Pairs a command with its JSON key. One key is enough, because the settings file and the view
  // use the same name for these flags.
  struct Case {
    const char* command;
    const char* key;
  };
  for (const Case c :
       {Case{"set_pin_flares", "pinFlares"}, Case{"set_auto_hide", "autoHide"},
        Case{"set_hide_in_fullscreen", "hideInFullscreen"}, Case{"set_sound", "soundEnabled"},
        Case{"set_check_updates", "checkUpdates"}}) {
    SCOPED_TRACE(c.command);
    // Both values are sent, so at least one of them differs from the default and a command that
    // stores nothing cannot pass.
    for (bool value : {true, false}) {
      shell_.clear_events();
      EXPECT_TRUE(run(c.command, {{"enabled", value}}).ok);
      EXPECT_EQ(saved()[c.key], value);
      EXPECT_EQ(names(), (Names{"settings-changed", "status-changed"}));
      EXPECT_EQ(last_view()[c.key], value);
    }
  }
  // The status snapshot follows the stored values.
  run("set_auto_hide", {{"enabled", true}});
  EXPECT_EQ(named("status-changed").back().payload["autoHide"], true);
}

TEST_F(SettingsTest, SpeedAndLayoutSendTheStatusTwice) {
  EXPECT_TRUE(run("set_notch_speed", {{"speed", "fast"}}).ok);
  // The usual pair of the broadcast, followed by one more status. The speed is part of the status
  // snapshot as well as of the view.
  EXPECT_EQ(names(), (Names{"settings-changed", "status-changed", "status-changed"}));
  EXPECT_EQ(saved()["notchSpeed"], "fast");
  EXPECT_EQ(named("status-changed").back().payload["speed"], "fast");
  shell_.clear_events();
  EXPECT_TRUE(run("set_module_layout", {{"layout", "joined"}}).ok);
  EXPECT_EQ(names(), (Names{"settings-changed", "status-changed", "status-changed"}));
  EXPECT_EQ(saved()["moduleLayout"], "joined");
  // back() is the extra status, so the new layout has to be in the very last thing the web views
  // receive.
  EXPECT_EQ(named("status-changed").back().payload["layout"], "joined");
}

TEST_F(SettingsTest, CursorResistanceStoresBothThenSetsTheDistanceAndTheHook) {
  EXPECT_TRUE(run("set_cursor_resistance", {{"enabled", false}, {"strength", "strong"}}).ok);
  EXPECT_EQ(saved()["cursorResistance"], false);
  EXPECT_EQ(saved()["cursorResistanceStrength"], "strong");
  // The distance is set before the hook is evaluated, so a hook that starts in the second step
  // already finds the new strength. Both come before the broadcast.
  EXPECT_EQ(names(), (Names{"step:distance", "step:cursor-resistance", "settings-changed",
                            "status-changed"}));
  EXPECT_EQ(named("step:distance").front().payload, "strong");
  EXPECT_EQ(last_view()["resistanceStrength"], "strong");
  EXPECT_EQ(last_view()["cursorResistance"], false);
}

TEST_F(SettingsTest, AppearanceRethemesAnOpenSettingsWindow) {
  EXPECT_TRUE(run("set_appearance", {{"appearance", "dark"}}).ok);
  EXPECT_EQ(saved()["appearance"], "dark");
  // No settings window is open yet, so there is nothing to give a theme to; the choice is only
  // stored.
  for (const auto& call : shell_.calls()) EXPECT_NE(call, "set_window_theme settings");

  ASSERT_TRUE(open_settings_window(app_, false).ok());
  EXPECT_EQ(shell_.window("settings")->theme, WindowTheme::Dark) << "built with the theme";
  EXPECT_TRUE(run("set_appearance", {{"appearance", "light"}}).ok);
  EXPECT_EQ(shell_.window("settings")->theme, WindowTheme::Light);
  EXPECT_TRUE(run("set_appearance", {{"appearance", "system"}}).ok);
  // No theme at all is how the window is told to follow the desktop, so "system" has to clear the
  // earlier value and not replace it by light or dark.
  EXPECT_FALSE(shell_.window("settings")->theme.has_value()) << "system follows the desktop";

  // Drops the events of the three commands above, so that the comparison below sees only the
  // command whose theming fails.
  shell_.clear_events();
  shell_.set_failure("set_window_theme", "no themes today");
  Reply reply;
  const std::string logged = run_logged("set_appearance", {{"appearance", "dark"}}, &reply);
  EXPECT_TRUE(reply.ok);
  EXPECT_NE(logged.find("[quorvel_lib::settings][WARN] cannot set the settings window theme: "
                        "no themes today"),
            std::string::npos)
      << logged;
  // The failed theme is only a warning: the command goes on to the broadcast and the stored value
  // stays "dark".
  EXPECT_EQ(names(), (Names{"settings-changed", "status-changed"}));
  EXPECT_EQ(saved()["appearance"], "dark");
}

TEST_F(SettingsTest, AFailedSaveIsLoggedAndTheCommandStillSucceeds) {
  fs::create_directories(root_ / "config");
  // Writes a file with the defaults first, since a write-protected file is needed for the save to
  // fail. Its opacity of 100 is what the file still shows afterwards.
  ASSERT_TRUE(save_config(root_ / "config", Config{}).ok());
  fs::permissions(file(), fs::perms::owner_read);
  Reply reply;
  const std::string logged = run_logged("set_notch_opacity", {{"opacity", 30}}, &reply);
  EXPECT_TRUE(reply.ok);
  EXPECT_NE(logged.find("[quorvel_lib::settings][ERROR] cannot save config: "), std::string::npos)
      << logged;
  EXPECT_EQ(config().notch_opacity, 30) << "the change holds in memory";
  EXPECT_EQ(last_view()["notchOpacity"], 30) << "and the web views show it";
  EXPECT_EQ(saved()["notchOpacity"], 100);

  // The next successful save writes it.
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
  // A different command is used on purpose: a save writes the whole Config from memory, so the
  // opacity of 30 that could not be written earlier goes out together with the sound flag.
  EXPECT_TRUE(run("set_sound", {{"enabled", false}}).ok);
  EXPECT_EQ(saved()["notchOpacity"], 30);
}

// ---- Modules ------------------------------------------------------------------------------------

TEST_F(SettingsTest, EnablingAnUnknownModuleIsRefused) {
  const Reply reply = run("set_module_enabled", {{"id", "weather"}, {"enabled", true}});
  EXPECT_FALSE(reply.ok);
  // The id is checked before anything is changed, so neither a save nor a broadcast follows.
  EXPECT_EQ(reply.error, "Unknown module: weather");
  EXPECT_TRUE(names().empty());
  EXPECT_FALSE(saved_exists());
}

TEST_F(SettingsTest, EnablingAModuleInTheStateItHasOnlyBroadcasts) {
  // "clock" is enabled by default and has no entry of its own, so this asks for the state it
  // already has.
  EXPECT_TRUE(run("set_module_enabled", {{"id", "clock"}, {"enabled", true}}).ok);
  EXPECT_FALSE(saved_exists()) << "no save";
  // An entry would fix the module to its present state, even if its default changed later.
  EXPECT_EQ(config().modules.count("clock"), 0u) << "no entry: it keeps following its default";
  // The broadcast may ask the module for its settings, so the record need not be empty. Only
  // starting and stopping are ruled out; rfind with position 0 tests for a prefix and so covers
  // both forms of the start entry.
  for (const auto& what : module("clock").received()) {
    EXPECT_NE(what.rfind("start", 0), 0u) << what;
    EXPECT_NE(what, "stop");
  }
  // Module commands send the content after the settings and the status, because a change to the
  // modules can change the sections on the notch.
  EXPECT_EQ(names(), (Names{"settings-changed", "status-changed", "content-changed"}));
}

TEST_F(SettingsTest, DisablingTheClockStopsItAndItsSectionLeaves) {
  EXPECT_TRUE(run("set_module_enabled", {{"id", "clock"}, {"enabled", false}}).ok);
  EXPECT_EQ(saved()["modules"]["clock"], Json({{"enabled", false}}));
  Names received = module("clock").received();
  EXPECT_NE(std::find(received.begin(), received.end(), "stop"), received.end());
  EXPECT_EQ(names(), (Names{"settings-changed", "status-changed", "content-changed"}));
  const Json content = named("content-changed").back().payload;
  for (const auto& section : content["sections"]) EXPECT_NE(section["module"], "clock");
  // The loop below would pass without checking anything if the clock were missing from the view.
  // This flag proves that a disabled module stays listed.
  bool listed = false;
  const Json after = last_view();
  for (const auto& view : after["modules"]) {
    if (view["id"] != "clock") continue;
    listed = true;
    EXPECT_EQ(view["enabled"], false);
    EXPECT_TRUE(view["settings"].is_null());
  }
  EXPECT_TRUE(listed);

  // And on again: started with a context that carries the application.
  module("clock").forget();
  EXPECT_TRUE(run("set_module_enabled", {{"id", "clock"}, {"enabled", true}}).ok);
  EXPECT_EQ(saved()["modules"]["clock"], Json({{"enabled", true}}));
  received = module("clock").received();
  EXPECT_NE(std::find(received.begin(), received.end(), "start clock"), received.end());
}

TEST_F(SettingsTest, ModuleOrderKeepsRegisteredIdsWithTheirRepeats) {
  // "nope" is registered nowhere and is dropped; the second "media" stays. The four received ids
  // become three stored ones: media, media, clock.
  EXPECT_TRUE(run("set_module_order", {{"order", {"media", "nope", "media", "clock"}}}).ok);
  EXPECT_EQ(saved()["moduleOrder"], Json({"media", "media", "clock"}));
  EXPECT_EQ(names(), (Names{"settings-changed", "status-changed", "content-changed"}));
  Names order;
  const Json view = last_view();
  for (const auto& entry : view["modules"]) order.push_back(entry["id"]);
  // The view lists each module once, however often the order names it: first media and clock, as
  // stored, then the remaining six in the order of their registration.
  EXPECT_EQ(order, (Names{"media", "clock", "claude-code", "stopwatch", "timer", "volume",
                          "companion", "blank"}));

  // An empty order is valid and is stored as an empty list, not left out of the file.
  EXPECT_TRUE(run("set_module_order", {{"order", Json::array()}}).ok);
  EXPECT_EQ(saved()["moduleOrder"], Json::array());
}

TEST_F(SettingsTest, PinIsSetThenRemoved) {
  EXPECT_TRUE(run("set_module_pin", {{"id", "media"}, {"pin", "left"}}).ok);
  EXPECT_EQ(saved()["pins"], Json({{"media", "left"}}));
  EXPECT_EQ(names(), (Names{"settings-changed", "status-changed", "content-changed"}));
  EXPECT_TRUE(run("set_module_pin", {{"id", "media"}, {"pin", nullptr}}).ok);
  EXPECT_EQ(saved()["pins"], Json::object());

  // Removing an absent entry still saves and broadcasts.
  fs::remove(file());
  shell_.clear_events();
  // A missing pin is treated like null, which means no pin.
  EXPECT_TRUE(run("set_module_pin", {{"id", "media"}}).ok);
  EXPECT_TRUE(saved_exists());
  EXPECT_EQ(names(), (Names{"settings-changed", "status-changed", "content-changed"}));

  // An id that names no module is stored as it is.
  pin_module(app_, "weather", PinPreference::Right);
  EXPECT_EQ(saved()["pins"], Json({{"weather", "right"}}));

  // Only known pin names are accepted; "middle" is refused.
  const Reply bad = run("set_module_pin", {{"id", "media"}, {"pin", "middle"}});
  EXPECT_FALSE(bad.ok);
}

TEST_F(SettingsTest, TheFirstModuleCanBePinnedButIsNotPinnable) {
  // "claude-code" is the first enabled module. Its pin is stored and shown in the view, but
  // "pinnable" stays false and its section carries no pin, so the wish waits until another module
  // comes first.
  EXPECT_TRUE(run("set_module_pin", {{"id", "claude-code"}, {"pin", "right"}}).ok);
  const Json view = last_view();
  EXPECT_EQ(view["modules"][0]["id"], "claude-code");
  EXPECT_EQ(view["modules"][0]["pin"], "right");
  EXPECT_EQ(view["modules"][0]["pinnable"], false);
  const Json content = named("content-changed").back().payload;
  for (const auto& section : content["sections"]) {
    if (section["module"] == "claude-code") {
      EXPECT_TRUE(section["pin"].is_null());
    }
  }
}

TEST_F(SettingsTest, ModuleCallGoesToAnEnabledModuleOnly) {
  Reply reply = run("module_call", {{"id", "clock"}, {"action", "go"}, {"args", {{"n", 1}}}});
  EXPECT_TRUE(reply.ok);
  // The module's answer is passed on unchanged as the reply.
  EXPECT_EQ(reply.value, Json({{"did", "go"}}));
  EXPECT_EQ(module("clock").received().back(), R"(call go {"n":1})");

  run("module_call", {{"id", "clock"}, {"action", "bare"}});
  EXPECT_EQ(module("clock").received().back(), "call bare null") << "no args is null";

  // The error of the module reaches the caller word for word, without an added prefix or a
  // translation.
  reply = run("module_call", {{"id", "clock"}, {"action", "refuse"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "the module's own words");

  // "timer" is disabled by default. The call ends before the module is reached, and the error
  // shows the module's name, "timer name", and not its id.
  reply = run("module_call", {{"id", "timer"}, {"action", "go"}});
  EXPECT_EQ(reply.error, "timer name is disabled");
  EXPECT_TRUE(module("timer").received().empty());

  // The same two refusals in German show that the words are chosen when the error is made, from
  // the locale of that moment.
  set_current_locale("de");
  reply = run("module_call", {{"id", "timer"}, {"action", "go"}});
  EXPECT_EQ(reply.error, "Modul deaktiviert: timer name");
  reply = run("module_call", {{"id", "weather"}, {"action", "go"}});
  EXPECT_EQ(reply.error, "Unbekanntes Modul: weather");
  EXPECT_TRUE(names().empty()) << "nothing follows here: that is the module's business";
}

// ---- Language and general -----------------------------------------------------------------------

TEST_F(SettingsTest, LanguageIsStoredAsReceivedAndTheInterfaceFollows) {
  // The window has to be open, so that there is a title that can follow the language.
  ASSERT_TRUE(open_settings_window(app_, false).ok());
  EXPECT_TRUE(run("set_language", {{"language", "de-CH"}}).ok);
  // Two values are kept apart: the file holds the received "de-CH", while the interface uses "de",
  // the closest language it has. The view reports both, as "language" and "shownLanguage".
  EXPECT_EQ(saved()["language"], "de-CH");
  EXPECT_EQ(current_locale(), "de");
  EXPECT_EQ(last_view()["language"], "de-CH");
  EXPECT_EQ(last_view()["shownLanguage"], "de");
  EXPECT_EQ(shell_.window("settings")->spec.title, "Quorvel-Einstellungen");
  // The list also covers the opening of the window, which sent no event. The tray comes first and
  // the content last, so the sections are sent again in the new language.
  EXPECT_EQ(names(), (Names{"step:tray", "settings-changed", "status-changed", "content-changed"}));
  EXPECT_EQ(named("step:tray").front().payload, "de") << "the tray is rebuilt in the new language";
  EXPECT_EQ(named("status-changed").back().payload["language"], "de");

  // An unknown language is stored all the same, and the interface falls back to English.
  EXPECT_TRUE(run("set_language", {{"language", "xx"}}).ok);
  EXPECT_EQ(saved()["language"], "xx");
  EXPECT_EQ(current_locale(), "en");
  EXPECT_EQ(shell_.window("settings")->spec.title, "Quorvel settings");

  // With no stored language the desktop's list decides. Its first entry, "fr_FR.UTF-8", is reduced
  // to "fr", which the interface has.
  desktop_.set_languages({"fr_FR.UTF-8", "en"});
  EXPECT_TRUE(run("set_language", {{"language", nullptr}}).ok);
  EXPECT_TRUE(saved()["language"].is_null());
  EXPECT_EQ(current_locale(), "fr");
  EXPECT_TRUE(last_view()["language"].is_null());
  EXPECT_EQ(last_view()["shownLanguage"], "fr");
}

TEST_F(SettingsTest, LanguageGoesOnWhenTheTrayOrTheTitleCannotFollow) {
  ASSERT_TRUE(open_settings_window(app_, false).ok());
  // Both steps fail in the same command, so the two warnings below show that the first failure
  // does not keep the second step from being tried.
  tray_failure_ = "the tray is gone";
  shell_.set_failure("set_window_title", "no title");
  Reply reply;
  const std::string logged = run_logged("set_language", {{"language", "es"}}, &reply);
  EXPECT_TRUE(reply.ok);
  EXPECT_NE(logged.find("[quorvel_lib::settings][WARN] cannot translate the tray menu: the tray "
                        "is gone"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("[quorvel_lib::settings][WARN] cannot translate the settings window "
                        "title: no title"),
            std::string::npos)
      << logged;
  EXPECT_EQ(current_locale(), "es");
  // The content is still sent once, so the command ran through to its end.
  EXPECT_EQ(named("content-changed").size(), 1u);
}

TEST_F(SettingsTest, AutostartIsTheRegistrationItself) {
  EXPECT_TRUE(run("set_autostart", {{"enabled", true}}).ok);
  EXPECT_TRUE(desktop_.autostart());
  // The view asks the desktop for this value, since the settings file does not hold it.
  EXPECT_EQ(last_view()["autostart"], true);
  EXPECT_FALSE(saved_exists()) << "nothing in the settings file";

  desktop_.set_failure("set_autostart", "cannot write the autostart entry");
  shell_.clear_events();
  // The request fails and the registration stays on. The broadcast, sent before the error is
  // returned, therefore shows true, which sets a switch the user has just moved back to the real
  // state.
  const Reply reply = run("set_autostart", {{"enabled", false}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "cannot write the autostart entry");
  EXPECT_EQ(names(), (Names{"settings-changed", "status-changed"})) << "broadcast first";
  EXPECT_EQ(last_view()["autostart"], true);

  desktop_.set_failure("autostart_enabled", "unknown");
  // This command has nothing to do with autostart; it is used because its broadcast builds the
  // view again and so runs the failing query.
  run("set_check_updates", {{"enabled", true}});
  EXPECT_EQ(last_view()["autostart"], false) << "a failed query counts as off";
}

TEST_F(SettingsTest, LinksOpenByTheirExactName) {
  EXPECT_TRUE(run("open_link", {{"link", "website"}}).ok);
  EXPECT_TRUE(run("open_link", {{"link", "issues"}}).ok);
  EXPECT_EQ(desktop_.opened_urls(), (Names{std::string(WEBSITE_URL), std::string(ISSUES_URL)}));

  Reply reply;
  // The capital letter makes this an unknown name, and nothing is passed to the desktop. The web
  // view can open only named links, not an address of its own.
  std::string logged = run_logged("open_link", {{"link", "Website"}}, &reply);
  EXPECT_EQ(reply.error, "Cannot open the link");
  EXPECT_EQ(logged, "") << "nothing is logged";

  desktop_.set_failure("open_url", "no browser");
  logged = run_logged("open_link", {{"link", "issues"}}, &reply);
  // The caller gets the same short text in both cases; the cause, with the address, appears only
  // in the log.
  EXPECT_EQ(reply.error, "Cannot open the link");
  EXPECT_NE(logged.find("[quorvel_lib::settings][WARN] cannot open " + std::string(ISSUES_URL) +
                        ": no browser"),
            std::string::npos)
      << logged;
  EXPECT_TRUE(names().empty());
}

// ---- Settings view ------------------------------------------------------------------------------

TEST_F(SettingsTest, ViewHasEveryKeyInOrder) {
  const Reply reply = run("get_settings");
  ASSERT_TRUE(reply.ok);
  Names keys;
  // The comparison covers the order too, so a key that is added or moved in the view has to be
  // added or moved in this list as well.
  for (const auto& [key, value] : reply.value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Names{"soundEnabled",
                         "hideInFullscreen",
                         "edge",
                         "style",
                         "gap",
                         "screen",
                         "screens",
                         "movable",
                         "offCenter",
                         "cursorResistance",
                         "resistanceStrength",
                         "resistanceAvailable",
                         "autostart",
                         "modules",
                         "moduleLayout",
                         "notchSpeed",
                         "appearance",
                         "autoHide",
                         "autoHideDelayMs",
                         "pinFlares",
                         "notchColor",
                         "notchOpacity",
                         "notchGrain",
                         "language",
                         "languages",
                         "shownLanguage",
                         "configDir",
                         "logFile",
                         "crash",
                         "checkUpdates",
                         "updatesEnabled",
                         "update"}));
  const Json& view = reply.value;
  // From here on the values are the defaults, because this test stores nothing before asking for
  // the view.
  EXPECT_EQ(view["edge"], "top");
  EXPECT_EQ(view["style"], "notch");
  EXPECT_EQ(view["gap"], 10);
  EXPECT_TRUE(view["screen"].is_null());
  EXPECT_EQ(view["offCenter"], false);
  EXPECT_EQ(view["resistanceAvailable"], true);
  EXPECT_EQ(view["updatesEnabled"], true);
  EXPECT_EQ(view["languages"],
            Json::parse(R"([["de","Deutsch"],["en","English"],)"
                        R"(["es","Español"],["fr","Français"],["ja","日本語"]])"));
  EXPECT_EQ(view["shownLanguage"], "en");
  EXPECT_EQ(view["configDir"], (root_ / "config").string());
  EXPECT_EQ(view["logFile"], (root_ / "logs" / "quorvel.log").string());
  EXPECT_TRUE(view["crash"].is_null());
  EXPECT_EQ(view["update"], Json({{"state", "idle"}})) << "no updater yet: idle, as it starts";
  // The keys of a module entry are checked in their order as well, on the first module as an
  // example.
  Names module_keys;
  for (const auto& [key, value] : view["modules"][0].items()) module_keys.push_back(key);
  EXPECT_EQ(module_keys,
            (Names{"id", "name", "description", "enabled", "pin", "pinnable", "settings"}));
  EXPECT_EQ(view["modules"][1],
            Json::parse(R"({"id":"clock","name":"clock name","description":"clock description",)"
                        R"("enabled":true,"pin":null,"pinnable":true,"settings":{"of":"clock"}})"));
  EXPECT_TRUE(named("settings-changed").empty()) << "get_settings changes nothing";
}

TEST_F(SettingsTest, OffCenterIsAnExactComparison) {
  // Only a tiny step from the middle, yet it counts as off centre: the comparison has no
  // tolerance. Recentring stores exactly 0.5, so the equality holds after it.
  configure([](Config& c) { c.placement.offset = 0.5000000001; });
  EXPECT_EQ(Json(settings_view(app_))["offCenter"], true);
  configure([](Config& c) { c.placement.offset = 0.5; });
  EXPECT_EQ(Json(settings_view(app_))["offCenter"], false);
}

TEST_F(SettingsTest, ScreensAreSortedByPositionNumberedAndLabelled) {
  // The desktop lists DP-1 first, but HDMI-1 lies further left at x = -1920. Sorted by x, that is
  // -1920, 0 and 2560, they become screens 1, 2 and 3. DP-1 is in use because no screen is saved
  // and it is the primary one.
  desktop_.set_monitors({
      Monitor{"DP-1", {0, 0, 2560, 1440}, {0, 0, 2560, 1400}, 1.0, true},
      Monitor{"HDMI-1", {-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1080}, 1.0, false},
      Monitor{"DP-2", {2560, 200, 1920, 1200}, {2560, 200, 1920, 1200}, 1.0, false},
  });
  Json screens = Json(settings_view(app_))["screens"];
  EXPECT_EQ(screens, Json::parse(R"([
    {"id":"HDMI-1","label":"Screen 1 · 1920 × 1080","primary":false,"inUse":false},
    {"id":"DP-1","label":"Screen 2 · 2560 × 1440 · primary","primary":true,"inUse":true},
    {"id":"DP-2","label":"Screen 3 · 1920 × 1200","primary":false,"inUse":false}])"));

  // Equal x: ordered by y; equal position: the desktop's order.
  const std::vector<Screen> stacked{
      Screen{"low", {0, 1080, 1920, 1080}, {}, false},
      Screen{"high", {0, 0, 1280, 1024}, {}, false},
      Screen{"twin", {0, 0, 800, 600}, {}, false},
  };
  const auto entries = screen_entries(stacked);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].id, "high");
  EXPECT_EQ(entries[1].id, "twin");
  EXPECT_EQ(entries[2].id, "low");

  // One monitor that is the primary one; the labels follow the language.
  set_current_locale("de");
  // The work area is 32 px shorter than the monitor. The label has to show the full height, 1200,
  // and not 1168.
  desktop_.set_monitors({Monitor{"eDP-1", {0, 0, 1920, 1200}, {0, 32, 1920, 1168}, 1.0, true}});
  screens = Json(settings_view(app_))["screens"];
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0]["primary"], true);
  // The expected text is built from the same translation keys, with one label placed inside the
  // other, so this check does not depend on the German wording.
  EXPECT_EQ(screens[0]["label"],
            translate("screen.primary",
                      {{"screen", translate("screen.label",
                                            {{"number", 1}, {"width", 1920}, {"height", 1200}})}}));

  // No monitors: an empty list, and the view is still built.
  desktop_.set_monitors({});
  EXPECT_EQ(Json(settings_view(app_))["screens"], Json::array());
}

TEST_F(SettingsTest, TheScreenInUseIsTheOneTheNotchIsPlacedOn) {
  // Listed by the desktop right to left; the view sorts them left to right.
  const Monitor right{"DP-2", {1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, 1.0, false};
  const Monitor left{"DP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0, false};
  // Each case gives the saved screen, whether the left monitor is primary, and which entry must be
  // marked as in use.
  struct Case {
    const char* what;
    std::optional<std::string> saved;
    bool left_primary;
    std::vector<bool> in_use;  // in the view's order: DP-1, DP-2
  } cases[] = {
      {"the saved one", "DP-2", true, {false, true}},
      {"the primary one when none is saved", std::nullopt, true, {true, false}},
      {"the primary one when the saved one is unplugged", "HDMI-1", true, {true, false}},
      {"the desktop's first without a primary one", std::nullopt, false, {false, true}},
  };
  for (const Case& c : cases) {
    configure([&](Config& config) { config.placement.screen = c.saved; });
    // A copy, so that one case's primary flag does not carry over into the next.
    Monitor l = left;
    l.primary = c.left_primary;
    desktop_.set_monitors({right, l});
    const Json screens = Json(settings_view(app_))["screens"];
    ASSERT_EQ(screens.size(), 2u) << c.what;
    EXPECT_EQ(screens[0]["id"], "DP-1") << c.what;
    EXPECT_EQ((std::vector<bool>{screens[0]["inUse"], screens[1]["inUse"]}), c.in_use) << c.what;
  }
}

TEST_F(SettingsTest, ListScreensDecidesThePrimaryByName) {
  desktop_.set_monitors({
      Monitor{"A", {0, 0, 100, 100}, {0, 10, 100, 90}, 1.0, false},
      Monitor{"B", {100, 0, 100, 100}, {100, 0, 100, 100}, 1.0, true},
  });
  const auto screens = list_screens(app_);
  ASSERT_TRUE(screens.ok());
  ASSERT_EQ(screens.value().size(), 2u);
  EXPECT_EQ(screens.value()[0].name, "A");
  EXPECT_EQ(screens.value()[0].work_area, (Rect{0, 10, 100, 90}));
  EXPECT_FALSE(screens.value()[0].primary);
  EXPECT_TRUE(screens.value()[1].primary);

  // A primary monitor without a name makes none primary.
  desktop_.set_monitors({Monitor{"", {0, 0, 100, 100}, {}, 1.0, true}});
  // The primary monitor is recognised by comparing names, and an empty name is not accepted as a
  // match.
  EXPECT_FALSE(list_screens(app_).value()[0].primary);
}

TEST_F(SettingsTest, PinnableFollowsTheFirstModuleTheBlankAndDisabledModules) {
  // The spacer is enabled and put first, followed by "media". Since the spacer does not count,
  // "media" is the first real module and cannot be pinned, although a pin is stored for it.
  configure([](Config& c) {
    c.modules["blank"].enabled = true;
    c.module_order = {"blank", "media"};
    c.pins["media"] = PinPreference::Left;
  });
  const Json modules = Json(settings_view(app_))["modules"];
  // Returns a copy of the entry, or null when the id is missing, so a missing module makes the
  // comparisons below fail.
  auto find = [&](std::string_view id) {
    for (const auto& m : modules) {
      if (m["id"] == id) return m;
    }
    return Json();
  };
  EXPECT_EQ(modules[0]["id"], "blank");
  EXPECT_EQ(find("blank")["pinnable"], false) << "the spacer";
  EXPECT_EQ(find("blank")["enabled"], true);
  EXPECT_EQ(find("media")["pinnable"], false) << "the first enabled module that is not blank";
  EXPECT_EQ(find("media")["pin"], "left");
  // The clock is enabled by default and comes after "media", so it is neither the first module nor
  // disabled.
  EXPECT_EQ(find("clock")["pinnable"], true);
  EXPECT_EQ(find("timer")["pinnable"], false) << "disabled";
  EXPECT_TRUE(find("timer")["settings"].is_null());
  // The view leaves the settings of a disabled module null without asking it for them.
  for (const auto& what : module("timer").received()) EXPECT_NE(what, "settings");

  // Nothing enabled: nothing pinnable.
  configure([this](Config& c) {
    for (const auto& m : modules_) c.modules[m->id()].enabled = false;
  });
  const Json none = Json(settings_view(app_));
  for (const auto& m : none["modules"]) EXPECT_EQ(m["pinnable"], false);
}

TEST_F(SettingsTest, ViewCarriesTheCrashAndTheUpdateStatus) {
  {
    // The lock ends with this block, before settings_view() reads the crash.
    std::lock_guard lock(state_->crash_mutex);
    state_->crash = Crash{"2025-03-04T05:06:07+01:00", "0.1.3", "worker", "core/x.cpp:12", "boom"};
  }
  // Replaces the step that supplies the update status; without it the view reports "idle". The
  // view passes on the object it gets.
  settings_steps(app_).update_status = [](App&) {
    return Json{{"state", "available"}, {"version", "0.2.0"}, {"notes", nullptr}};
  };
  const Json view = Json(settings_view(app_));
  EXPECT_EQ(view["crash"], Json::parse(R"({"at":"2025-03-04T05:06:07+01:00","version":"0.1.3",)"
                                       R"("thread":"worker","location":"core/x.cpp:12",)"
                                       R"("message":"boom"})"));
  EXPECT_EQ(view["update"]["state"], "available");
}

TEST_F(SettingsTest, BroadcastSendsTheViewThenTheStatus) {
  broadcast_settings(app_);
  EXPECT_EQ(names(), (Names{"settings-changed", "status-changed"}));
  // An empty window name stands for an event that is not addressed to one particular window.
  for (const auto& event : shell_.events()) EXPECT_EQ(event.window, "") << "to every web view";
}

// ---- Settings window ----------------------------------------------------------------------------

TEST_F(SettingsTest, SettingsWindowIsBuiltOnceWithItsProperties) {
  ASSERT_TRUE(open_settings_window(app_, false).ok());
  const auto window = shell_.window("settings");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->spec.title, "Quorvel settings");
  EXPECT_EQ(window->spec.width, 760);
  EXPECT_EQ(window->spec.height, 560);
  EXPECT_EQ(window->spec.min_width, 600);
  EXPECT_EQ(window->spec.min_height, 420);
  EXPECT_TRUE(window->spec.visible);
  EXPECT_TRUE(window->spec.decorations);
  EXPECT_TRUE(window->spec.resizable);
  EXPECT_FALSE(window->spec.focus_on_create) << "without forcing, it does not take the focus";
  // No appearance was stored, and the default follows the desktop, so the new window gets no theme
  // of its own.
  EXPECT_FALSE(window->theme.has_value());
  // Creation alone is enough for a new window: it is created visible and needs no separate call to
  // show it.
  EXPECT_EQ(shell_.calls(), (Names{"create_window settings"}));

  // Again, minimized: the same window is restored and shown, then brought forward.
  shell_.set_minimized("settings", true);
  shell_.clear_calls();
  ASSERT_TRUE(open_settings_window(app_, true).ok());
  // The order counts: the window is restored and shown first, because the focus is meant for a
  // window that is on the screen.
  EXPECT_EQ(shell_.calls(),
            (Names{"unminimize_window settings", "show_window settings", "focus_window settings"}));
  EXPECT_FALSE(shell_.window("settings")->minimized);
  EXPECT_TRUE(shell_.window("settings")->focused);
}

TEST_F(SettingsTest, ForcedOpeningBringsANewWindowForward) {
  configure([](Config& c) { c.appearance = Appearance::Light; });
  ASSERT_TRUE(open_settings_window(app_, true).ok());
  // A new window is also focused by a call of its own, in addition to the creation flag, when the
  // opening is forced.
  EXPECT_EQ(shell_.calls(), (Names{"create_window settings", "focus_window settings"}));
  EXPECT_TRUE(shell_.window("settings")->spec.focus_on_create);
  EXPECT_EQ(shell_.window("settings")->theme, WindowTheme::Light);
}

TEST_F(SettingsTest, SettingsWindowFailuresAreReturned) {
  shell_.set_failure("create_window", "no display");
  // When the creation fails there is no window to focus, and the shell's text is returned
  // unchanged.
  Result<void> opened = open_settings_window(app_, true);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "no display");
  shell_.clear_failure("create_window");

  // The window must exist for the next failures, because restoring and showing happen only on the
  // path that reuses a window.
  ASSERT_TRUE(open_settings_window(app_, false).ok());
  shell_.set_failure("unminimize_window", "cannot restore");
  shell_.clear_calls();
  opened = open_settings_window(app_, true);
  EXPECT_EQ(opened.error(), "cannot restore");
  EXPECT_EQ(shell_.calls(), (Names{"unminimize_window settings"})) << "returned at once";
  shell_.clear_failure("unminimize_window");
  // The earlier failure has been cleared, so the opening now gets as far as the showing. This
  // happens without forcing too, since only the focus depends on that argument.
  shell_.set_failure("show_window", "cannot show");
  EXPECT_EQ(open_settings_window(app_, false).error(), "cannot show");
}

TEST_F(SettingsTest, ClosingTheSettingsWindowEndsTheMovableMode) {
  // Not movable: closing changes nothing.
  on_settings_window_event(app_, WindowEvent::Destroyed);
  EXPECT_TRUE(names().empty());

  state_->movable = true;
  // CloseRequested is among them: a request to close is not yet the end of the window, so the mode
  // has to stay on.
  for (WindowEvent other : {WindowEvent::Focused, WindowEvent::Unfocused,
                            WindowEvent::CloseRequested, WindowEvent::Moved}) {
    on_settings_window_event(app_, other);
  }
  EXPECT_TRUE(state_->movable.load()) << "only the window's end counts";
  EXPECT_TRUE(names().empty());

  // Moves the offset in memory only, as an unfinished drag would. The value read from the file
  // below can therefore only come from finishing the drag.
  configure([](Config& c) { c.placement.offset = 0.75; });
  on_settings_window_event(app_, WindowEvent::Destroyed);
  EXPECT_FALSE(state_->movable.load());
  EXPECT_EQ(saved()["placement"]["offset"], 0.75) << "the drag was finished and stored";
  const Names events = names();
  ASSERT_GE(events.size(), 2u);
  // Unlike set_movable, the end here is the status of the mode change, with no broadcast of the
  // settings view after it.
  EXPECT_EQ(Names(events.end() - 2, events.end()),
            (Names{"step:cursor-resistance", "status-changed"}));
  EXPECT_EQ(named("status-changed").back().payload["movable"], false);
}

}  // namespace
}  // namespace quorvel
