/*
 * Tests the media module from its settings and texts to a full run inside a test application. The
 * content tests need no threads: a track, settings and an instant go in, one item of JSON comes
 * out. For the rest, MediaApp puts a module built on fakes in the place of the registered one.
 * Tests change the players of the fake source, poll the module's content until the change shows,
 * and then check calls to the player, spotlights, settings and media keys.
 */
#include "core/modules/media/media.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "core/state/content.hpp"
#include "core/modules/media/session.hpp"
#include "core/notch/keys.hpp"
#include "core/notch/notch_state.hpp"
#include "core/notch/reveal.hpp"
#include "core/platform/fake/fake_media_source.hpp"
#include "time_fixture.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// ---- Settings and texts -------------------------------------------------------------------------

TEST(MediaSettingsJson, WritesEveryKeyInOrder) {
  // Compared as text because the order matters: the array form read in the next test assigns its
  // entries by position in this same order.
  EXPECT_EQ(to_compact(media_settings_to_json(MediaSettings{})),
            R"({"scroll":true,"hideText":false,"hideTextPin":true,"progress":true,)"
            R"("replaceWindows":false})");
}

TEST(MediaSettingsJson, ReadsObjectsAndArrays) {
  struct Case {
    const char* json;
    std::optional<MediaSettings> settings;
  };
  MediaSettings no_scroll;
  no_scroll.scroll = false;
  // [false,true] fills the first two settings, scroll and hideText. The others keep their
  // defaults.
  MediaSettings positional;
  positional.scroll = false;
  positional.hide_text = true;
  MediaSettings keys;
  keys.replace_windows = true;
  // Unknown keys are ignored and missing ones default, so [] equals fresh settings. A number is
  // not accepted for a boolean, six entries are more than the five settings, and neither a string
  // nor null is a settings value.
  const Case cases[] = {
      {R"({"scroll":false})", no_scroll}, {R"({"replaceWindows":true,"other":1})", keys},
      {R"([false,true])", positional},    {R"([])", MediaSettings{}},
      {R"({"scroll":1})", std::nullopt},  {R"([true,true,true,true,true,true])", std::nullopt},
      {R"("scroll")", std::nullopt},      {R"(null)", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = media_settings_from_json(Json::parse(c.json));
    if (c.settings) {
      ASSERT_TRUE(read) << c.json << ": " << read.error();
      EXPECT_EQ(read.value(), *c.settings) << c.json;
    } else {
      EXPECT_FALSE(read) << c.json;
    }
  }
}

TEST(MediaTexts, TimesAndSeekTargets) {
  // Hours appear from 3600 s on, and only then are the minutes padded to two digits: 3725 s is 1
  // h, 2 min and 5 s.
  const std::pair<std::uint64_t, const char*> times[] = {{0, "0:00"},       {59, "0:59"},
                                                         {61, "1:01"},      {3599, "59:59"},
                                                         {3600, "1:00:00"}, {3725, "1:02:05"}};
  for (auto [seconds, text] : times) EXPECT_EQ(media_time_text(seconds), text) << seconds;

  // The whole text must be one finite number, not negative, with at most one plus before it.
  // Spaces are refused on either side. Nanoseconds in 64 bits end near 9.2 thousand million
  // seconds, so 1e300 and 2 to the 64th are refused instead of wrapping.
  const std::pair<const char*, std::optional<std::chrono::nanoseconds>> targets[] = {
      {"90.5", 90500ms},
      {"0", 0ns},
      {"1e2", 100s},
      {"-1", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"NaN", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"-0.5", std::nullopt},
      {"1e300", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"+30", 30s},
      {"+0.5", 500ms},
      {"+", std::nullopt},
      {"++30", std::nullopt},
      {"+-30", std::nullopt},
      {"-+30", std::nullopt},
      {"+ 30", std::nullopt},
      {"+nan", std::nullopt},
  };
  for (auto [text, target] : targets) EXPECT_EQ(media_seek_target(text), target) << text;
}

// ---- Content ------------------------------------------------------------------------------------

TrackInfo song() {
  TrackInfo track;
  track.title = "Song";
  track.artist = "Band";
  track.cover = "data:image/png;base64,AAAA";
  // Captured at 100 s, which is also the default `now` of item_json, so the position stays at 3725
  // s unless a test passes a later instant.
  track.timeline = MediaTimeline{3725s, 4000s, SteadyInstant{100s}, true, 1.0};
  track.playing = true;
  track.previous_enabled = track.next_enabled = track.toggle_enabled = true;
  track.had_timeline = true;
  return track;
}

Json item_json(const std::optional<TrackInfo>& track, SteadyInstant now = SteadyInstant{100s},
               MediaSettings settings = {}) {
  // The leading true says that the module runs. With false there is no item at all, as the next
  // test checks first.
  auto items = media_content_items(true, track, settings, now);
  EXPECT_EQ(items.size(), 1u);
  return Json(items.front());
}

TEST(MediaContent, StoppedIdleAndPlaying) {
  // The expected titles and button labels below are the English ones.
  set_current_locale("en");
  EXPECT_TRUE(media_content_items(false, song(), {}, SteadyInstant{}).empty());

  const Json idle = item_json(std::nullopt);
  EXPECT_EQ(idle["id"], "idle");
  EXPECT_EQ(idle["title"], "No media");
  EXPECT_EQ(idle["quiet"], true);
  // Null without a track, but an empty string for a track that has no cover, as a case further
  // down shows.
  EXPECT_EQ(idle["image"], nullptr);
  EXPECT_EQ(idle["compact"], (Json{{"label", ""}, {"title", ""}}));
  EXPECT_EQ(idle["layout"], "featured");

  const Json playing = item_json(song());
  EXPECT_EQ(playing["id"], "track");
  EXPECT_EQ(playing["title"], "Song");
  EXPECT_EQ(playing["label"], "Band");
  EXPECT_EQ(playing["detail"], "1:02:05 / 1:06:40");
  EXPECT_EQ(playing["tone"], "active");
  // The slider counts in seconds, and `readonly` follows whether the player accepts a position.
  EXPECT_EQ(
      playing["slider"],
      (Json{{"value", 3725.0}, {"min", 0.0}, {"max", 4000.0}, {"step", 1.0}, {"readonly", false}}));
  EXPECT_EQ(playing["compact"]["label"], "Song \u2013 Band");
  EXPECT_EQ(playing["image"], "data:image/png;base64,AAAA");
  EXPECT_EQ(playing["dimmed"], false);
  EXPECT_EQ(playing["activity"], "music");
  EXPECT_EQ(playing["quiet"], false);
  EXPECT_EQ(playing["pinQuiet"], true);
  EXPECT_EQ(playing["outline"], true);
  EXPECT_EQ(playing["scroll"], true);
  // The order of the buttons is fixed, with toggle in the middle, which is why the checks here and
  // below can use index 1.
  Json ids = Json::array();
  for (const auto& action : playing["actions"]) ids.push_back(action["id"]);
  EXPECT_EQ(ids, (Json{"previous", "toggle", "next"}));
  EXPECT_EQ(playing["actions"][1]["icon"], "pause");
  EXPECT_EQ(playing["actions"][1]["label"], "Pause");
}

TEST(MediaContent, PositionTextsButtonsAndCovers) {
  set_current_locale("en");
  struct Case {
    const char* what;
    // Applied to a fresh song(), so a case changes nothing for the ones after it.
    std::function<void(TrackInfo&)> change;
    SteadyInstant now;
    std::function<void(const Json&)> check;
  };
  const SteadyInstant at{100s};
  // Ten seconds of playing turn 3725 s into 3735 s, shown as 1:02:15. Paused, the same ten seconds
  // change nothing.
  const Case cases[] = {
      {"extrapolated while playing", [](TrackInfo&) {}, at + 10s,
       [](const Json& j) { EXPECT_EQ(j["detail"], "1:02:15 / 1:06:40"); }},
      {"never past the end", [](TrackInfo&) {}, at + 1000s,
       [](const Json& j) {
         EXPECT_EQ(j["detail"], "1:06:40 / 1:06:40");
         EXPECT_EQ(j["slider"]["value"], 4000.0);
       }},
      {"paused: frozen, dimmed, neutral, play button", [](TrackInfo& t) { t.playing = false; },
       at + 10s,
       [](const Json& j) {
         EXPECT_EQ(j["detail"], "1:02:05 / 1:06:40");
         EXPECT_EQ(j["dimmed"], true);
         EXPECT_EQ(j["tone"], "neutral");
         EXPECT_EQ(j["activity"], nullptr);
         EXPECT_EQ(j["actions"][1]["label"], "Play");
         EXPECT_EQ(j["actions"][1]["icon"], "play");
       }},
      {"a timeline before, none now", [](TrackInfo& t) { t.timeline.reset(); }, at,
       [](const Json& j) {
         EXPECT_EQ(j["detail"], "0:00 / 0:00");
         // A track that had a timeline keeps its slider while the position is missing. The range
         // is 0 to 1, not 0 to 0, and the slider is read-only.
         EXPECT_EQ(j["slider"]["max"], 1.0);
         EXPECT_EQ(j["slider"]["readonly"], true);
       }},
      {"never a timeline",
       [](TrackInfo& t) {
         t.timeline.reset();
         t.had_timeline = false;
       },
       at,
       [](const Json& j) {
         // With no timeline at any time there is neither a text nor a slider, unlike the case
         // before.
         EXPECT_EQ(j["detail"], nullptr);
         EXPECT_EQ(j["slider"], nullptr);
       }},
      {"position not accepted: read-only slider",
       [](TrackInfo& t) { t.timeline->position_enabled = false; }, at,
       [](const Json& j) { EXPECT_EQ(j["slider"]["readonly"], true); }},
      {"toggle alone", [](TrackInfo& t) { t.previous_enabled = t.next_enabled = false; }, at,
       [](const Json& j) {
         // Asserted, so that a wrong count ends the check before the first button is read.
         ASSERT_EQ(j["actions"].size(), 1u);
         EXPECT_EQ(j["actions"][0]["id"], "toggle");
       }},
      {"no buttons",
       [](TrackInfo& t) { t.previous_enabled = t.next_enabled = t.toggle_enabled = false; }, at,
       [](const Json& j) { EXPECT_TRUE(j["actions"].empty()); }},
      {"no cover: empty image", [](TrackInfo& t) { t.cover.reset(); }, at,
       [](const Json& j) { EXPECT_EQ(j["image"], ""); }},
      {"no artist", [](TrackInfo& t) { t.artist.clear(); }, at,
       [](const Json& j) { EXPECT_EQ(j["compact"]["label"], "Song"); }},
      {"no title", [](TrackInfo& t) { t.title.clear(); }, at,
       [](const Json& j) {
         EXPECT_EQ(j["title"], "Untitled");
         EXPECT_EQ(j["compact"]["label"], "Untitled \u2013 Band");
       }},
  };
  for (const Case& c : cases) {
    // Names the case in failures raised inside the `check` functions, whose own messages do not
    // say which one was running.
    SCOPED_TRACE(c.what);
    TrackInfo track = song();
    c.change(track);
    c.check(item_json(track, c.now));
  }

  // Flips four settings away from their defaults. Hiding the text makes even a playing track
  // quiet, and `progress` decides about the outline.
  MediaSettings quiet;
  quiet.hide_text = true;
  quiet.hide_text_pin = false;
  quiet.progress = false;
  quiet.scroll = false;
  const Json j = item_json(song(), at, quiet);
  EXPECT_EQ(j["quiet"], true);
  EXPECT_EQ(j["pinQuiet"], false);
  EXPECT_EQ(j["outline"], false);
  EXPECT_EQ(j["scroll"], false);
}

// ---- The module with a fake source --------------------------------------------------------------

platform::MediaPlayer playing(std::string title, std::string artist = "Band") {
  platform::MediaPlayer p;
  p.name = "org.mpris.MediaPlayer2.test";
  p.title = std::move(title);
  p.artist = std::move(artist);
  p.status = platform::PlaybackStatus::Playing;
  p.can_play = p.can_pause = p.can_go_next = p.can_go_previous = p.can_seek = true;
  p.track_id = "/t/1";
  // 100 s, shown as 1:40.
  p.length_us = 100'000'000;
  p.position_us = 0;
  return p;
}

// An application with the media module alone enabled, running on a fake source, fake cover tools
// and a manual clock. `initial` has to be set before start(), since a source takes its players
// from it when it is made.
class MediaApp {
 public:
  MediaApp()
      : time(std::make_shared<testing::ManualTime>()),
        covers(std::make_shared<platform::FakeCoverTools>()),
        module(std::make_shared<MediaModule>(
            [this] {
              auto source = std::make_shared<platform::FakeMediaSource>();
              // The test's thread reads `sources` in source() and in the destructor, so adding to
              // it needs the lock.
              std::lock_guard lock(mutex);
              source->set_players(initial, false);
              sources.push_back(source);
              return platform::share_media_source(source);
            },
            covers, time)),
        handle(test.app.handle()) {
    // `registered` is a reference into the application's list, so the assignment swaps the module
    // there. Keys and settings that go through the application then reach this one.
    for (auto& registered : test.state->modules) {
      if (registered->id() == "media") registered = module;
    }
    test.enable_only({"media"});
  }

  // A module left running would go on publishing into this test's application after it is gone:
  // stop it and wait until each worker has let go of its source, its last step, and until every
  // reveal thread has ended.
  ~MediaApp() {
    // Also runs after tests that stopped the module themselves, so a second stop must be harmless.
    module->stop();
    std::vector<std::shared_ptr<platform::FakeMediaSource>> started;
    {
      std::lock_guard lock(mutex);
      // Copied, so the mutex is not held during the wait below, when a worker may still need it to
      // make its source.
      started = sources;
    }
    for (const auto& source : started) {
      for (int i = 0; i < 500; ++i) {
        const auto calls = source->calls();
        // Waits up to five seconds for each source. A worker that takes longer is no longer waited
        // for.
        if (std::find(calls.begin(), calls.end(), "stop") != calls.end()) break;
        std::this_thread::sleep_for(10ms);
      }
    }
    wait_for_reveals(*handle, std::chrono::seconds(5));
  }

  // Can be called again after a stop. The new run gets a source of its own at the next index.
  void start() { module->start(ModuleContext{handle, "media"}); }
  platform::FakeMediaSource& source(std::size_t index) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mutex);
        // A source counts only once the worker has started it. The reference stays good when later
        // sources are added, because the vector holds shared pointers and the object itself does
        // not move.
        if (sources.size() > index && sources[index]->started()) return *sources[index];
      }
      std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("the worker did not start its source");
  }
  // Waits until the module's content satisfies `test`.
  bool wait_content(const std::function<bool(const Json&)>& test) {
    for (int i = 0; i < 500; ++i) {
      auto items = module->content();
      // Empty content is passed over, so `test` always gets an item. This function therefore
      // cannot wait for the content to disappear.
      if (!items.empty() && test(Json(items.front()))) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::size_t spotlights() const { return test.shell.events_named("spotlight").size(); }

  // Declared first: `handle` is taken from it during construction, and it is destroyed after the
  // members that use it.
  testing::TestApp test;
  std::shared_ptr<testing::ManualTime> time;
  std::shared_ptr<platform::FakeCoverTools> covers;
  std::mutex mutex;
  std::vector<std::shared_ptr<platform::FakeMediaSource>> sources;
  std::vector<platform::MediaPlayer> initial;  // what each new source starts with
  std::shared_ptr<MediaModule> module;
  std::shared_ptr<App> handle;
};

// Lengths as a player names them, in microseconds, up to the largest it can send: the notch shows
// them as they are, never wrapped round or cut to nothing.
TEST(MediaContent, ShowsTheLengthsOfVeryLongTracks) {
  set_current_locale("en");
  // In whole seconds this is 9223372036854, or 2562047788 h, 0 min and 54 s. In nanoseconds it
  // would need a thousand times what 64 bits can hold.
  constexpr std::int64_t MOST = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t length_us;
    std::int64_t position_us;
    bool playing;
    const char* detail;
    double max;
  };
  // MOST / 1000 + 1 is the first length whose nanoseconds overflow a signed 64-bit number, while
  // 9'200'000'000'000'000 still fits. Together they test both sides of that edge. A playing track
  // near its end must stop at its length when the five seconds are added.
  const Case cases[] = {
      {MOST, 0, false, "0:00 / 2562047788:00:54", 9223372036854.0},
      {MOST, 0, true, "0:05 / 2562047788:00:54", 9223372036854.0},
      {MOST, MOST, true, "2562047788:00:54 / 2562047788:00:54", 9223372036854.0},
      {MOST - 1'000'000, MOST - 2'000'000, true, "2562047788:00:53 / 2562047788:00:53",
       9223372036853.0},
      {20'000'000'000'000'000, 90'000'000, false, "1:30 / 5555555:33:20", 20'000'000'000.0},
      {9'200'000'000'000'000, 0, false, "0:00 / 2555555:33:20", 9'200'000'000.0},
      {MOST / 1000 + 1, 0, false, "0:00 / 2562047:47:16", 9'223'372'036.0},
  };
  const SteadyInstant at{100s};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    platform::MediaPlayer player;
    player.title = "Long";
    player.status =
        c.playing ? platform::PlaybackStatus::Playing : platform::PlaybackStatus::Paused;
    player.length_us = c.length_us;
    player.position_us = c.position_us;
    player.can_seek = true;
    TrackInfo track = song();
    track.playing = c.playing;
    // Uses the real conversion from the player's microseconds, so the case covers the whole way
    // from the player to the text shown.
    track.timeline = player_timeline(player, at);
    ASSERT_TRUE(track.timeline);
    const Json j = item_json(track, at + 5s);
    EXPECT_EQ(j["detail"], c.detail);
    EXPECT_EQ(j["slider"]["max"], c.max);
  }
}

TEST(MediaModuleRun, ShowsTheTrackSpotlightsChangesAndRoutesActions) {
  set_current_locale("en");
  MediaApp app;
  app.initial = {playing("One")};
  app.start();
  auto& source = app.source(0);

  // The first track after a start is not spotlighted; a later change of title or artist is.
  ASSERT_TRUE(app.wait_content([](const Json& j) { return j["title"] == "One"; }));
  EXPECT_EQ(app.spotlights(), 0u);
  source.set_players({playing("Two")});
  ASSERT_TRUE(app.wait_content([](const Json& j) { return j["title"] == "Two"; }));
  source.set_players({playing("Two", "Other band")});
  ASSERT_TRUE(app.wait_content([](const Json& j) { return j["label"] == "Other band"; }));
  // A new position changes the content but is no new track, so the count of spotlights below stays
  // at two. The fixture's clock stands still, which keeps the playing track at exactly 0:50.
  auto position_only = playing("Two", "Other band");
  position_only.position_us = 50'000'000;
  source.set_players({position_only});
  ASSERT_TRUE(app.wait_content([](const Json& j) { return j["detail"] == "0:50 / 1:40"; }));
  EXPECT_EQ(app.spotlights(), 2u);
  EXPECT_EQ(app.test.shell.events_named("spotlight").front().payload,
            (Json{{"module", "media"}, {"ms", 3000}}));

  // Four of these nine are carried out. The others have a target that media_seek_target refuses,
  // the wrong case or an unknown prefix, and must not reach the player.
  for (const char* action :
       {"toggle", "next", "previous", "set:30", "set:-1", "set:abc", "Next", "set:inf", "seek:5"}) {
    app.module->action("track", action);
  }
  ASSERT_TRUE(source.wait_for_calls(4));
  // The four calls have arrived. The pause gives a wrongly accepted fifth the time to show up
  // before the list is compared.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(source.calls(), (std::vector<std::string>{
                                "playpause org.mpris.MediaPlayer2.test",
                                "next org.mpris.MediaPlayer2.test",
                                "previous org.mpris.MediaPlayer2.test",
                                "position org.mpris.MediaPlayer2.test /t/1 30000000",
                            }));

  // The player quits: the idle item.
  source.set_players({});
  EXPECT_TRUE(app.wait_content([](const Json& j) { return j["id"] == "idle"; }));
  EXPECT_EQ(app.spotlights(), 2u) << "no spotlight for no track";
  // A title appearing after none is a change.
  source.set_players({playing("Back")});
  ASSERT_TRUE(app.wait_content([](const Json& j) { return j["title"] == "Back"; }));
  EXPECT_EQ(app.spotlights(), 3u);

  app.module->stop();
  // The content goes at once, without waiting for the worker, whose "stop" may be recorded later
  // and is awaited next as the fifth call.
  EXPECT_TRUE(app.module->content().empty());
  EXPECT_TRUE(source.wait_for_calls(5));
  EXPECT_EQ(source.calls().back(), "stop");
}

TEST(MediaModuleRun, AStoppedWorkerCannotOverwriteTheNextOne) {
  set_current_locale("en");
  MediaApp app;
  app.start();
  app.source(0).set_players({playing("Old")});
  ASSERT_TRUE(app.wait_content([](const Json& j) { return j["title"] == "Old"; }));
  app.module->stop();
  app.start();
  // Index 1 is the source of the second run. The first one stays in the list.
  app.source(1).set_players({playing("New")});
  ASSERT_TRUE(app.wait_content([](const Json& j) { return j["title"] == "New"; }));

  // What the first worker might still deliver after its stop is dropped.
  app.module->media_on_update(1, TrackInfo{"Old"});
  // A late "no track" matters as much as a late track: it would replace "New" with the idle item.
  app.module->media_on_update(1, std::nullopt);
  EXPECT_EQ(Json(app.module->content().front())["title"], "New");
}

// Asks the application's key registry instead of the module, so it shows whether a press would
// really be routed here.
bool media_keys_taken(MediaApp& app) { return key_group_taken(*app.handle, KeyKind::Media); }

TEST(MediaModuleRun, TakesTheKeysOnlyWithTheSettingAndATrack) {
  set_current_locale("en");
  MediaApp app;
  app.start();
  auto& source = app.source(0);
  EXPECT_FALSE(media_keys_taken(app));
  // The setting alone does not take the keys. Without a track there would be nothing for them to
  // control.
  ASSERT_TRUE(app.module->call("update", Json{{"replaceWindows", true}}));
  EXPECT_FALSE(media_keys_taken(app)) << "no track yet";
  source.set_players({playing("One")});
  ASSERT_TRUE(app.wait_content([](const Json& j) { return j["title"] == "One"; }));
  EXPECT_TRUE(media_keys_taken(app));

  // Serves as the base for the checks below, which care about further spotlights and not about
  // those the track has caused so far.
  const std::size_t spotlights = app.spotlights();

  // Presses reach the module through the key registry, as from the key thread.
  EXPECT_TRUE(dispatch_key(*app.handle, KeyCode::NextTrack));
  // Calls the handler directly, past the registry. Commands keep their order, so a call caused by
  // this key would stand between the two in the list below.
  app.module->media_key_handler(KeyCode::VolumeUp);  // not a media key
  EXPECT_TRUE(dispatch_key(*app.handle, KeyCode::PlayPause));
  ASSERT_TRUE(source.wait_for_calls(2));
  EXPECT_EQ(source.calls(), (std::vector<std::string>{"next org.mpris.MediaPlayer2.test",
                                                      "playpause org.mpris.MediaPlayer2.test"}));
  // With the notch in view a key shows nothing by itself; behind a fullscreen window it brings
  // the media card out a moment later.
  ASSERT_TRUE(wait_for_reveals(*app.handle, 5s));
  // Compared after the reveal threads have ended, since a spotlight still on its way would be
  // missed.
  EXPECT_EQ(app.spotlights(), spotlights);
  notch_state(*app.handle).FULLSCREEN_HIDDEN = true;
  EXPECT_TRUE(dispatch_key(*app.handle, KeyCode::PreviousTrack));
  ASSERT_TRUE(wait_for_reveals(*app.handle, 5s));
  ASSERT_EQ(app.spotlights(), spotlights + 1);
  EXPECT_EQ(app.test.shell.events_named("spotlight").back().payload,
            (Json{{"module", "media"}, {"ms", 3000}}));
  notch_state(*app.handle).FULLSCREEN_HIDDEN = false;
  // The key pressed behind the fullscreen window reached the player too, and not just the card.
  ASSERT_TRUE(source.wait_for_calls(3));

  source.set_players({});
  ASSERT_TRUE(app.wait_content([](const Json& j) { return j["id"] == "idle"; }));
  // The keys follow the track: given back when it goes, taken again when one returns, and given
  // back for good when the module stops.
  EXPECT_FALSE(media_keys_taken(app));
  source.set_players({playing("Back")});
  ASSERT_TRUE(app.wait_content([](const Json& j) { return j["title"] == "Back"; }));
  EXPECT_TRUE(media_keys_taken(app));
  app.module->stop();
  EXPECT_FALSE(media_keys_taken(app));
}

TEST(MediaModuleRun, SettingsCallsAreCheckedStoredAndBroadcast) {
  set_current_locale("en");
  MediaApp app;
  app.start();
  auto refused = app.module->call("update", Json{{"scroll", 1}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Invalid settings: invalid type: integer `1`, expected a boolean at scroll");
  EXPECT_EQ(app.module->call("other", Json()).error(), "unknown action other");
  // Neither the refused update nor the unknown action has changed a setting.
  EXPECT_EQ(app.module->settings(), media_settings_to_json(MediaSettings{}));

  // The array form is accepted here as well, with the missing entries at their defaults.
  ASSERT_TRUE(app.module->call("update", Json::array({false, true})));
  MediaSettings expected;
  expected.scroll = false;
  expected.hide_text = true;
  EXPECT_EQ(app.module->settings(), media_settings_to_json(expected));
  // One broadcast for the one accepted update; the refused calls before it sent none.
  EXPECT_EQ(app.test.shell.events_named("settings-changed").size(), 1u);
}

}  // namespace
}  // namespace quorvel
