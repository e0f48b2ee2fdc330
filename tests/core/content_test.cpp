/*
 * Checks the content the modules show, from its JSON form to its delivery to the views. The first
 * tests fix the exact JSON text of items, sections and snapshots, including key order and null
 * values. The fixture tests enable modules on a TestApp, change its configuration and call
 * build_content_snapshot to see which sections appear, in what order and with which pin side. The
 * last group calls publish_content and reads what a fake shell recorded, also with several threads
 * publishing at once. The locale is set through a free function and outlives a single test, so the
 * fixture resets it around each of its tests.
 */
#include "core/state/content.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/i18n/i18n.hpp"
#include "module_fixture.hpp"

namespace quorvel {
namespace {

using testing::item;
using testing::TestApp;

// ---- JSON forms -------------------------------------------------------------------------------

TEST(ContentJsonTest, AnUnsetItemWritesEveryKeyInOrder) {
  // Only the id is set, so the text below fixes the defaults as well as the key order. Unset
  // optional parts are written as null and empty lists as [], so no key is left out.
  ContentItem plain;
  plain.id = "now";
  EXPECT_EQ(to_compact(Json(plain)),
            R"({"id":"now","title":"","label":"","detail":null,"tone":"neutral","dot":false,)"
            R"("companion":null,"actions":[],"slider":null,"stepper":null,"quiet":false,)"
            R"("pinQuiet":null,"icon":null,"iconAction":null,"ringing":false,"compact":null,)"
            R"("image":null,"dimmed":false,"activity":null,"bubble":false,"stack":[],)"
            R"("meter":false,"outline":false,"scroll":false,"layout":"row"})");
}

TEST(ContentJsonTest, EveryPartOfAFullItem) {
  ContentItem full;
  full.id = "track";
  full.title = "Song";
  full.label = "Artist";
  full.detail = "1:02";
  full.tone = Tone::Attention;
  full.dot = true;
  full.companion = ItemCompanion{"custom:blob", CompanionSize::Large, "#ff0000", true, true};
  // The second action has an empty icon, which must be written as "icon":null and not dropped.
  full.actions = {ItemAction{"prev", "Previous", Icon::Previous}, ItemAction{"go", "Go", {}}};
  // Whole numbers such as 0 and 100 are held as floating point, so they come out as 0.0 and 100.0.
  full.slider = ItemSlider{42.5, 0, 100, 0.5, true};
  // A stepper may lack one of its two actions. Here there is no increase action, and the key stays
  // with the value null.
  full.stepper = ItemStepper{"5 min", ItemAction{"dec", "Less", Icon::Minus}, std::nullopt, true};
  full.quiet = true;
  // This is an optional flag, so false differs from unset: it must be written as false, while the
  // unset item above gives null.
  full.pin_quiet = false;
  full.icon = Icon::VolumeMedium;
  full.icon_action = ItemAction{"mute", "Mute", Icon::Muted};
  full.ringing = true;
  full.compact = ItemCompact{"short", "T"};
  full.image = "data:image/png;base64,AA==";
  full.dimmed = true;
  full.activity = ItemActivity::Running;
  full.bubble = true;
  full.stack = {"12", "34"};
  full.meter = true;
  full.outline = true;
  full.scroll = true;
  full.layout = ItemLayout::Featured;

  const Json json = full;
  EXPECT_EQ(to_compact(json["companion"]),
            R"({"id":"custom:blob","size":"large","color":"#ff0000","dimmed":true,)"
            R"("reactive":true})");
  EXPECT_EQ(to_compact(json["actions"]), R"([{"id":"prev","label":"Previous","icon":"previous"},)"
                                         R"({"id":"go","label":"Go","icon":null}])");
  EXPECT_EQ(to_compact(json["slider"]),
            R"({"value":42.5,"min":0.0,"max":100.0,"step":0.5,"readonly":true})");
  EXPECT_EQ(to_compact(json["stepper"]),
            R"({"value":"5 min","decrease":{"id":"dec","label":"Less","icon":"minus"},)"
            R"("increase":null,"editable":true})");
  EXPECT_EQ(json["tone"], "attention");
  EXPECT_EQ(json["pinQuiet"], false);
  EXPECT_EQ(json["icon"], "volume_medium");
  EXPECT_EQ(to_compact(json["iconAction"]), R"({"id":"mute","label":"Mute","icon":"muted"})");
  EXPECT_EQ(to_compact(json["compact"]), R"({"label":"short","title":"T"})");
  EXPECT_EQ(json["activity"], "running");
  EXPECT_EQ(to_compact(json["stack"]), R"(["12","34"])");
  EXPECT_EQ(json["layout"], "featured");
  // The unset item also has 25 keys, so filling in the parts neither adds nor removes one. A new
  // field changes this number and the text expected in the first test.
  EXPECT_EQ(json.size(), 25u);
}

TEST(ContentJsonTest, NumbersThatAreNotFiniteAreNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // JSON has no way to write NaN or infinity, so those three become null while the finite step 1
  // is still written as 1.0.
  const Json json = ItemSlider{nan, -inf, inf, 1, false};
  EXPECT_EQ(to_compact(json),
            R"({"value":null,"min":null,"max":null,"step":1.0,"readonly":false})");
}

TEST(ContentJsonTest, EnumerationNamesInDeclarationOrder) {
  // The begin and end iterators come from two separate calls, so enum_names must refer to the same
  // range each time for the pair to be valid.
  const std::vector<std::string_view> tones(enum_names<Tone>().begin(), enum_names<Tone>().end());
  EXPECT_EQ(tones, (std::vector<std::string_view>{"neutral", "active", "attention", "question",
                                                  "success", "error"}));
  const std::vector<std::string_view> icons(enum_names<Icon>().begin(), enum_names<Icon>().end());
  EXPECT_EQ(icons, (std::vector<std::string_view>{"play", "pause", "reset", "volume_low",
                                                  "volume_medium", "volume_high", "muted",
                                                  "previous", "next", "minus", "plus"}));
  // Sizes read back the way module settings store them.
  EXPECT_EQ(enum_from_json<CompanionSize>(Json("large")).value(), CompanionSize::Large);
  // An object whose single key is the name, here with a null value, is read like the plain string.
  EXPECT_EQ(enum_from_json<CompanionSize>(Json::object({{"small", nullptr}})).value(),
            CompanionSize::Small);
  // Names are matched with their case: "large" is accepted above, "Large" gives a failed result.
  EXPECT_FALSE(enum_from_json<CompanionSize>(Json("Large")).ok());
}

TEST(ContentJsonTest, SectionAndSnapshot) {
  ContentSnapshot snapshot;
  // The note of a section and the note of the snapshot are separate values. Only the first is set
  // here, so the outer one is written as null.
  snapshot.sections.push_back(ContentSection{"clock", {}, "Nothing", PinSide::Left, true, false});
  EXPECT_EQ(to_compact(Json(snapshot)),
            R"({"sections":[{"module":"clock","items":[],"note":"Nothing","pin":"left",)"
            R"("pinOpens":true,"blank":false}],"note":null})");
}

// ---- Building -----------------------------------------------------------------------------------

class ContentSnapshotTest : public ::testing::Test {
 protected:
  // The note compared in the tests below depends on the locale, so each test starts from "en".
  // TearDown sets it again because a test may switch to another language, and googletest runs it
  // even after a failed ASSERT.
  void SetUp() override { set_current_locale("en"); }
  void TearDown() override { set_current_locale("en"); }

  // module id -> pin of its section ("left", "right", "-" for none); absent: no section.
  std::map<std::string, std::string> pins() {
    // A module without a section gets no entry, which is different from "-". Comparing the whole
    // map therefore also catches sections that are missing or unexpected.
    std::map<std::string, std::string> result;
    for (const auto& section : build_content_snapshot(*app_.state).sections) {
      result[section.module] = section.pin ? std::string(to_name(*section.pin)) : "-";
    }
    return result;
  }

  // Every enabled test module shows one item unless the test says otherwise.
  void give_every_module_an_item() {
    // Modules that are not enabled get an item too. That does no harm, since only enabled ones
    // give a section.
    for (auto& module : app_.modules) module->set_items({item("x")});
  }

  TestApp app_;
};

TEST_F(ContentSnapshotTest, NoModuleEnabledGivesTheNote) {
  app_.enable_only({});
  const ContentSnapshot snapshot = build_content_snapshot(*app_.state);
  // The snapshot note stands in for the sections when there is nothing to show.
  EXPECT_TRUE(snapshot.sections.empty());
  EXPECT_EQ(snapshot.note, std::optional<std::string>("No module enabled"));
  EXPECT_EQ(to_compact(Json(snapshot)), R"({"sections":[],"note":"No module enabled"})");

  // The note is translated while the snapshot is built, so the same state gives another text after
  // the locale changes.
  set_current_locale("de");
  EXPECT_EQ(build_content_snapshot(*app_.state).note,
            std::optional<std::string>(translate("de", "notch.no_module")));
}

TEST_F(ContentSnapshotTest, OnlyTheBlankModuleGivesOneBlankSection) {
  app_.enable_only({"blank"});
  // The item is set to show that it is ignored: the section has no items, and content() is not
  // called at all, as the counter at the end proves.
  app_.module("blank").set_items({item("never")});
  const ContentSnapshot snapshot = build_content_snapshot(*app_.state);
  EXPECT_EQ(to_compact(Json(snapshot)),
            R"({"sections":[{"module":"blank","items":[],"note":null,"pin":null,)"
            R"("pinOpens":false,"blank":true}],"note":null})");
  EXPECT_EQ(app_.module("blank").content_calls(), 0);
}

TEST_F(ContentSnapshotTest, ItemIdsArePrefixedWithTheModuleId) {
  app_.enable_only({"clock", "claude-code"});
  app_.module("clock").set_items({item("now", "12:00")});
  app_.module("claude-code").set_items({item("a:b")});
  const auto sections = build_content_snapshot(*app_.state).sections;
  // ASSERT and not EXPECT, because the lines below index into the vector and must not run if it is
  // too short.
  ASSERT_EQ(sections.size(), 2u);
  // The item's own id may contain a colon. With "a:b" the result is "claude-code:a:b", so the
  // module id is the part before the first colon only.
  EXPECT_EQ(sections[0].items[0].id, "claude-code:a:b");
  EXPECT_EQ(sections[1].items[0].id, "clock:now");
  EXPECT_EQ(sections[1].items[0].label, "12:00");
}

TEST_F(ContentSnapshotTest, PlaceholderOrNoSection) {
  app_.enable_only({"clock", "media", "volume", "companion"});
  app_.module("clock").set_items({item("now")});
  app_.module("media").set_placeholder("Nothing playing");
  app_.module("companion").set_items({item("pet")});
  // A section that shows just a placeholder can still be pinned, so media gets a side although it
  // has no items.
  app_.configure([](Config& config) { config.pins["media"] = PinPreference::Left; });

  const auto sections = build_content_snapshot(*app_.state).sections;
  ASSERT_EQ(sections.size(), 3u);  // volume: no items, no placeholder
  EXPECT_EQ(sections[0].module, "clock");
  EXPECT_EQ(sections[1].module, "companion");
  EXPECT_FALSE(sections[1].pin_opens);
  EXPECT_EQ(sections[2].module, "media");
  EXPECT_TRUE(sections[2].items.empty());
  EXPECT_EQ(sections[2].note, std::optional<std::string>("Nothing playing"));
  EXPECT_EQ(sections[2].pin, std::optional<PinSide>(PinSide::Left));
  EXPECT_TRUE(sections[2].pin_opens);
}

// One row of the pin table. The name becomes part of the test name, so it may hold only letters,
// digits and underscores.
struct PinCase {
  const char* name;
  std::vector<std::string> enabled;
  std::vector<std::string> order;
  std::map<std::string, PinPreference> pins;
  std::vector<std::string> without_content;  // enabled, but no items and no placeholder
  // Uses the form returned by pins(): a module that gives no section must be left out here, as
  // media is in the row where it has no content.
  std::map<std::string, std::string> expected;
};

class PinSideTest : public ContentSnapshotTest, public ::testing::WithParamInterface<PinCase> {};

// The rule the rows bear out: the first module in display order that is not blank gets no side,
// explicit sides are counted before any automatic one is chosen, and each Auto module then takes
// the side with fewer modules, or the right on a tie.
TEST_P(PinSideTest, SidesFollowTheRule) {
  const PinCase& c = GetParam();
  app_.enable_only(c.enabled);
  give_every_module_an_item();
  // Must follow the call above, which would otherwise give these modules their item back.
  for (const auto& id : c.without_content) app_.module(id).set_items({});
  app_.configure([&](Config& config) {
    config.module_order = c.order;
    config.pins = c.pins;
  });
  EXPECT_EQ(pins(), c.expected);
}

using P = PinPreference;
// Worked rows: in the first, media meets 0 left and 0 right and goes right, then volume meets 0
// and 1 and goes left. With media explicitly left, volume meets 1 and 0 and goes right, then timer
// meets 1 and 1 and goes right too. With media explicitly right but later in the order, volume
// already meets 0 and 1 and goes left. If clock's ignored Left were counted, media would go right
// and volume would then tie and go right, not left.
INSTANTIATE_TEST_SUITE_P(
    Cases, PinSideTest,
    ::testing::Values(
        PinCase{"auto_tie_goes_right",
                {"clock", "media", "volume"},
                {"clock", "media", "volume"},
                {{"media", P::Auto}, {"volume", P::Auto}},
                {},
                {{"clock", "-"}, {"media", "right"}, {"volume", "left"}}},
        PinCase{"explicit_sides_count_from_the_start",
                {"clock", "media", "volume", "timer"},
                {"clock", "media", "volume", "timer"},
                {{"media", P::Left}, {"volume", P::Auto}, {"timer", P::Auto}},
                {},
                {{"clock", "-"}, {"media", "left"}, {"volume", "right"}, {"timer", "right"}}},
        PinCase{"later_explicit_side_counts_before_an_earlier_auto",
                {"clock", "volume", "media"},
                {"clock", "volume", "media"},
                {{"volume", P::Auto}, {"media", P::Right}},
                {},
                {{"clock", "-"}, {"volume", "left"}, {"media", "right"}}},
        PinCase{"first_module_is_never_pinned_and_does_not_count",
                {"clock", "media", "volume"},
                {"clock", "media", "volume"},
                {{"clock", P::Left}, {"media", P::Auto}, {"volume", P::Auto}},
                {},
                {{"clock", "-"}, {"media", "right"}, {"volume", "left"}}},
        PinCase{"a_blank_in_front_does_not_change_the_first_module",
                {"blank", "clock", "media"},
                {"blank", "clock", "media"},
                {{"blank", P::Left}, {"clock", P::Left}, {"media", P::Left}},
                {},
                {{"blank", "-"}, {"clock", "-"}, {"media", "left"}}},
        PinCase{"a_module_without_a_section_still_takes_its_side",
                {"clock", "media", "volume"},
                {"clock", "media", "volume"},
                {{"media", P::Auto}, {"volume", P::Auto}},
                {"media"},
                {{"clock", "-"}, {"volume", "left"}}},
        PinCase{"unpinned_and_disabled_modules",
                {"clock", "media"},
                {},
                {{"timer", P::Left}, {"media", P::Right}},
                {},
                {{"clock", "-"}, {"media", "right"}}},
        PinCase{"display_order_decides_the_first_module",
                {"clock", "media", "claude-code"},
                {"media"},
                {{"clock", P::Auto}, {"claude-code", P::Auto}, {"media", P::Left}},
                {},
                {{"media", "-"}, {"claude-code", "right"}, {"clock", "left"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContentSnapshotTest, SectionsFollowTheDisplayOrder) {
  app_.enable_only({"clock", "media", "timer"});
  give_every_module_an_item();
  // clock is enabled but not listed, so it comes after the listed modules.
  app_.configure([](Config& config) { config.module_order = {"timer", "media"}; });
  std::vector<std::string> modules;
  for (const auto& section : build_content_snapshot(*app_.state).sections) {
    modules.push_back(section.module);
  }
  EXPECT_EQ(modules, (std::vector<std::string>{"timer", "media", "clock"}));
}

// ---- Publishing ---------------------------------------------------------------------------------

TEST_F(ContentSnapshotTest, PublishEmitsTheSnapshotToEveryView) {
  // The fake shell is not told to queue main loop work here, so each publish has finished when the
  // call returns. That is why two calls give two events instead of being folded into one.
  app_.enable_only({"clock"});
  app_.module("clock").set_items({item("now", "12:00")});
  publish_content(app_.app);
  publish_content(app_.app);  // nothing changed: it still emits

  const auto events = app_.shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "content-changed");
  EXPECT_EQ(events[0].window, "");
  // Building again gives an equal payload because neither the items nor the configuration changed
  // in between.
  EXPECT_EQ(events[0].payload, Json(build_content_snapshot(*app_.state)));
  EXPECT_EQ(events[1].payload, events[0].payload);
}

// The app has no AppState registered through manage, and publishing must then simply do nothing.
TEST(PublishContentTest, WithoutApplicationStateNothingIsEmitted) {
  platform::FakeShell shell;
  platform::FakeDesktop desktop;
  App app(shell, desktop);
  publish_content(app);
  EXPECT_TRUE(shell.events().empty());
}

// A module whose content is a counter that grows with every call: the order of the emitted
// snapshots must be the order in which they were built, whichever threads publish.
class CountingModule : public testing::TestModule {
 public:
  CountingModule() : TestModule("clock", true) {}
  std::vector<ContentItem> content() override {
    // Publishing threads may lead to calls from different threads, so the lock covers both the
    // increment and the reading of the counter.
    std::lock_guard lock(mutex_);
    // The counter is raised before use, so the first snapshot built carries the label "1".
    return {item("n", std::to_string(++built_))};
  }

 private:
  std::mutex mutex_;
  int built_ = 0;
};

TEST(PublishContentTest, SnapshotsArriveInTheOrderTheyWereBuilt) {
  platform::FakeShell shell;
  platform::FakeDesktop desktop;
  App app(shell, desktop);
  auto state = std::make_shared<AppState>();
  state->modules.push_back(std::make_shared<CountingModule>());
  app.manage<AppState>(state);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) publish_content(app);
    });
  }
  // The threads use app by reference and write events to the shell, so they must end before the
  // events are read.
  for (auto& thread : threads) thread.join();

  // Publishes that came while a snapshot was being built were folded into the next one.
  const auto events = shell.events_named("content-changed");
  ASSERT_FALSE(events.empty());
  // Four threads with 100 calls each give at most 400 events. The exact number depends on how many
  // calls were folded together, so only the bounds are fixed.
  ASSERT_LE(events.size(), 400u);
  // Event i must carry i + 1, so the labels run 1, 2, 3 without a gap. A swapped pair would break
  // the order, and a snapshot built but not emitted would leave a number out.
  for (std::size_t i = 0; i < events.size(); ++i) {
    ASSERT_EQ(events[i].payload["sections"][0]["items"][0]["label"], std::to_string(i + 1));
  }
}

TEST(PublishContentTest, ABurstBecomesOneSnapshotBuiltWhenItIsSent) {
  platform::FakeShell shell;
  platform::FakeDesktop desktop;
  App app(shell, desktop);
  auto state = std::make_shared<AppState>();
  auto module = std::make_shared<testing::TestModule>("clock", true);
  state->modules.push_back(module);
  app.manage<AppState>(state);
  // From here on, work for the main loop waits until run_main_queue is called, so the test decides
  // when a snapshot is built.
  shell.set_queue_main(true);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) {
        module->set_items({item("n", std::to_string(t) + ":" + std::to_string(i))});
        publish_content(app);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Set before the last publish, which joins the one already waiting. The label can reach the
  // event only if content is read when the queued work runs, not when the first publish was made.
  module->set_items({item("n", "newest")});
  publish_content(app);

  EXPECT_TRUE(shell.events_named("content-changed").empty()) << "built on the main loop";
  // The return value is the number of queued tasks that ran: 1000 publishes from the threads and
  // one from this thread share a single task.
  EXPECT_EQ(shell.run_main_queue(), 1u);
  auto events = shell.events_named("content-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["sections"][0]["items"][0]["label"], "newest");

  // A publish after it is sent makes the next snapshot.
  publish_content(app);
  // Sending must clear the pending mark. If it stayed set, this publish would be folded into a
  // snapshot that has already gone out, and the change would be lost.
  EXPECT_EQ(shell.run_main_queue(), 1u);
  EXPECT_EQ(shell.events_named("content-changed").size(), 2u);
  // Running a task must not queue another one, so the queue is empty afterwards.
  EXPECT_EQ(shell.run_main_queue(), 0u);
}

}  // namespace
}  // namespace quorvel
