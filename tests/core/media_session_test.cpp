/*
 * Tests the media session from its parts to the whole: the choice among players, the timeline's
 * arithmetic, the command channel and the worker thread that joins them. WorkerRun runs the worker
 * on its own thread. A test changes the fake source's players or sends commands through the
 * channel, and the worker's callback stores the resulting tracks under a mutex, where the test
 * waits for them. Time comes from a manual clock, so the period in which covers are read can be
 * passed without sleeping.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/modules/media/cover.hpp"
#include "core/modules/media/session.hpp"
#include "core/platform/fake/fake_media_source.hpp"
#include "time_fixture.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using platform::MediaPlayer;
using platform::PlaybackStatus;

MediaPlayer player(std::string name, std::string title, PlaybackStatus status) {
  MediaPlayer made;
  // Tests use short names. The worker's calls and the activity map carry the full name, so the
  // prefix has to be the same there.
  made.name = "org.mpris.MediaPlayer2." + name;
  made.title = std::move(title);
  made.artist = "Band";
  made.status = status;
  made.can_play = made.can_pause = made.can_go_next = made.can_go_previous = true;
  made.can_seek = true;
  made.track_id = "/track/1";
  // Microseconds: the track lasts 200 s and stands at 60 s, the numbers the timeline tests expect.
  made.length_us = 200'000'000;
  made.position_us = 60'000'000;
  return made;
}

constexpr auto P = PlaybackStatus::Playing;
constexpr auto S = PlaybackStatus::Paused;

// ---- Choice of player ---------------------------------------------------------------------------

TEST(MediaChoice, PlayingFirstThenTheMostRecentlyActive) {
  struct Case {
    const char* what;
    std::vector<MediaPlayer> players;
    // As the cases use them, the first number orders when players were first seen and the second
    // when they last began to play. Higher is later, and 0 in the second means not yet.
    std::map<std::string, PlayerActivity> activity;  // by short name
    // An index into `players`, empty when no player has a title.
    std::optional<std::size_t> chosen;
  };
  // A playing player beats a paused one, then the later start of playing wins, and only on a tie
  // the earlier sighting. With {2, 0} against {1, 0} both have never played, so b, seen first, is
  // chosen. With {1, 5} against {2, 3} a wins by its 5.
  const Case cases[] = {
      {"nothing there", {}, {}, std::nullopt},
      {"only players without a title", {player("a", "", P), player("b", "", S)}, {}, std::nullopt},
      {"the playing one", {player("a", "A", S), player("b", "B", P)}, {}, 1},
      {"both paused: the first seen",
       {player("a", "A", S), player("b", "B", S)},
       {{"a", {2, 0, false}}, {"b", {1, 0, false}}},
       1},
      {"both paused: the one that played last",
       {player("a", "A", S), player("b", "B", S)},
       {{"a", {1, 5, false}}, {"b", {2, 3, false}}},
       0},
      {"both playing: the one that started last",
       {player("a", "A", P), player("b", "B", P)},
       {{"a", {1, 3, true}}, {"b", {2, 4, true}}},
       1},
      {"a playing player without a title is passed over",
       {player("a", "", P), player("b", "B", S)},
       {},
       1},
  };
  for (const Case& c : cases) {
    std::map<std::string, PlayerActivity> activity;
    for (const auto& [name, seen] : c.activity) activity["org.mpris.MediaPlayer2." + name] = seen;
    EXPECT_EQ(choose_player(c.players, activity), c.chosen) << c.what;
  }
}

// ---- Timeline -----------------------------------------------------------------------------------

TEST(MediaTimeline, NeedsALengthAndAPosition) {
  const SteadyInstant now{10s};
  MediaPlayer p = player("a", "A", P);
  p.rate = 2.0;
  // The timeline carries the instant it was taken at, from which timeline_position later works out
  // how far playing has moved on.
  auto timeline = player_timeline(p, now);
  ASSERT_TRUE(timeline);
  EXPECT_EQ(timeline->position, 60s);
  EXPECT_EQ(timeline->duration, 200s);
  EXPECT_EQ(timeline->captured_at, now);
  EXPECT_TRUE(timeline->position_enabled);
  EXPECT_EQ(timeline->rate, 2.0);

  MediaPlayer beyond = p;
  // A position of 900 s in a track of 200 s is held at the end, and one below zero at the start,
  // so later code can rely on a position within the track.
  beyond.position_us = 900'000'000;
  EXPECT_EQ(player_timeline(beyond, now)->position, 200s);
  MediaPlayer before = p;
  before.position_us = -5;
  EXPECT_EQ(player_timeline(before, now)->position, 0s);
  MediaPlayer odd_rate = p;
  // A rate of 0 would keep a playing track standing still, so it is replaced by normal speed.
  odd_rate.rate = 0;
  EXPECT_EQ(player_timeline(odd_rate, now)->rate, 1.0);

  // A length of 0 counts as no length. Any one of these gaps leaves the player without a timeline.
  for (auto change : std::initializer_list<void (*)(MediaPlayer&)>{
           [](MediaPlayer& m) { m.length_us.reset(); }, [](MediaPlayer& m) { m.length_us = 0; },
           [](MediaPlayer& m) { m.position_us.reset(); }}) {
    // Every change works on a fresh copy, so each gap is tested alone.
    MediaPlayer without = p;
    change(without);
    EXPECT_FALSE(player_timeline(without, now));
  }
}

TEST(MediaTimeline, MovesOnWhilePlayingAtItsRateUpToTheEnd) {
  const SteadyInstant at{100s};
  const MediaTimeline normal{60s, 200s, at, true, 1.0};
  const MediaTimeline fast{60s, 200s, at, true, 1.5};
  struct Case {
    MediaTimeline timeline;
    bool playing;
    SteadyInstant now;
    std::chrono::nanoseconds position;
  };
  // Worked through: 60 s plus 2.5 s is 62.5 s, and 10 s at rate 1.5 add 15 s. A paused track stays
  // put, an instant before the capture does not move it backwards, and 1000 s later it stops at
  // its 200 s.
  const Case cases[] = {
      {normal, true, at + 2500ms, 62500ms}, {normal, false, at + 2500ms, 60s},
      {normal, true, at - 1s, 60s},         {normal, true, at + 1000s, 200s},
      {fast, true, at + 10s, 75s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timeline_position(c.timeline, c.playing, c.now), c.position) << (c.now - at).count();
  }
}

// ---- Channel ------------------------------------------------------------------------------------

TEST(MediaChannel, KeepsOneWaitingRefreshAndEndsAtClose) {
  using K = MediaCommand::Kind;
  MediaChannel channel;
  // send() reports success for a dropped refresh as well, since the one already waiting will do
  // its work. Of these five commands three remain, and the refresh keeps the place of the first
  // one sent.
  for (K kind : {K::Toggle, K::Refresh, K::Refresh, K::Next, K::Refresh}) {
    EXPECT_TRUE(channel.send(MediaCommand::of(kind)));
  }
  std::vector<K> received;
  while (channel.waiting() > 0) received.push_back(channel.receive()->kind);
  EXPECT_EQ(received, (std::vector<K>{K::Toggle, K::Refresh, K::Next}));

  // A burst of change events while the worker is busy does not pile up.
  for (int i = 0; i < 1000; ++i) channel.send(MediaCommand::of(K::Refresh));
  EXPECT_EQ(channel.waiting(), 1u);

  channel.send(MediaCommand::of(K::Next));
  // A refresh and a Next are still waiting here. Closing discards them: receive() gives nothing
  // from now on and send() reports false.
  channel.close();
  EXPECT_FALSE(channel.receive());
  EXPECT_FALSE(channel.send(MediaCommand::of(K::Refresh)));
}

// ---- Worker against a fake source ---------------------------------------------------------------

// Runs a worker on the fake source and records what it pushes.
class WorkerRun {
 public:
  WorkerRun()
      : time(std::make_shared<testing::ManualTime>()), channel(std::make_shared<MediaChannel>()) {
    covers = std::make_shared<platform::FakeCoverTools>();
    // These bytes are sniffed as a BMP and are "Qk1z" in base64, so a cover that went through the
    // decoder can be told from the JPEG that was fetched.
    covers->shrunk = std::vector<std::uint8_t>{'B', 'M', 's'};
  }
  // The thread uses this object through its callback, so it has to end before the members go.
  // Destroying a std::thread that is still joinable would also terminate the program. Tests that
  // have joined it themselves pass through here without harm, as a closed channel only refuses the
  // Stop.
  ~WorkerRun() {
    channel->send(MediaCommand::of(MediaCommand::Kind::Stop));
    if (thread.joinable()) thread.join();
  }

  void start() {
    MediaWorkerParts parts{platform::share_media_source(source), covers, time};
    // The lambda is mutable because the parts are moved on into the worker, which then holds them.
    // It captures `this`, so the object must stay where it is while the thread runs.
    thread = std::thread([this, parts = std::move(parts)]() mutable {
      // Runs on the worker's thread, hence the lock around `updates`.
      media_session_thread(channel, std::move(parts), [this](std::optional<TrackInfo> track) {
        std::lock_guard lock(mutex);
        updates.push_back(std::move(track));
        pushed.notify_all();
      });
    });
  }

  // Waits for an update that satisfies `test`, and returns it.
  std::optional<TrackInfo> wait_for(
      const std::function<bool(const std::optional<TrackInfo>&)>& test) {
    std::unique_lock lock(mutex);
    std::optional<TrackInfo> found;
    // Looks through all updates since the last clearing, so one that arrived before this call
    // counts too. The predicate runs with the lock held.
    const bool came = pushed.wait_for(lock, 5s, [&] {
      for (const auto& update : updates) {
        if (test(update)) {
          found = update;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(came) << "no such update";
    // Drops the updates after the match as well. A further wait therefore needs something new to
    // be pushed, or it times out after five seconds.
    updates.clear();
    // Empty both when the matching update was "no track" and when none came. The expectation above
    // is what tells the two apart.
    return found;
  }

  std::optional<TrackInfo> wait_for_title(const std::string& title) {
    return wait_for([&](const auto& t) { return t && t->title == title; });
  }

  std::shared_ptr<testing::ManualTime> time;
  std::shared_ptr<MediaChannel> channel;
  // Exists before start(), so a test can set players or a start error that the worker meets right
  // away.
  std::shared_ptr<platform::FakeMediaSource> source = std::make_shared<platform::FakeMediaSource>();
  std::shared_ptr<platform::FakeCoverTools> covers;
  std::thread thread;
  // Guards `updates`, which the worker's thread fills and the test's thread reads and clears.
  std::mutex mutex;
  std::condition_variable pushed;
  std::vector<std::optional<TrackInfo>> updates;
};

TEST(MediaWorker, FollowsThePlayersAndCarriesOutCommands) {
  WorkerRun run;
  run.source->set_players({player("one", "First", S)}, false);
  run.start();

  auto first = run.wait_for_title("First");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->artist, "Band");
  EXPECT_FALSE(first->playing);
  EXPECT_TRUE(first->toggle_enabled && first->next_enabled && first->previous_enabled);
  ASSERT_TRUE(first->timeline);
  EXPECT_EQ(first->timeline->position, 60s);
  EXPECT_TRUE(first->had_timeline);

  using K = MediaCommand::Kind;
  run.channel->send(MediaCommand::of(K::Toggle));
  run.channel->send(MediaCommand::of(K::Next));
  run.channel->send(MediaCommand::of(K::Previous));
  MediaCommand seek = MediaCommand::of(K::Seek);
  // Reaches the player in microseconds: 90.5 s become 90500000 in the call below, along with the
  // track's id.
  seek.seek = 90500ms;
  run.channel->send(seek);
  // The worker carries out commands on its own thread, so the calls are awaited before they are
  // compared. Their order is that of sending.
  ASSERT_TRUE(run.source->wait_for_calls(4));
  EXPECT_EQ(run.source->calls(), (std::vector<std::string>{
                                     "playpause org.mpris.MediaPlayer2.one",
                                     "next org.mpris.MediaPlayer2.one",
                                     "previous org.mpris.MediaPlayer2.one",
                                     "position org.mpris.MediaPlayer2.one /track/1 90500000",
                                 }));

  // A second player that starts playing takes over; the first one playing again takes it back.
  run.source->set_players({player("one", "First", S), player("two", "Second", P)});
  EXPECT_TRUE(run.wait_for_title("Second"));
  // Both play now. The first one wins because its playing began later, the same rule as in the
  // choice test.
  run.source->set_players({player("one", "First", P), player("two", "Second", P)});
  EXPECT_TRUE(run.wait_for_title("First"));

  // A player that keeps its length but loses its position has had a timeline.
  MediaPlayer lost = player("one", "First", P);
  lost.position_us.reset();
  run.source->set_players({lost});
  auto without = run.wait_for([](const auto& t) { return t && !t->timeline; });
  ASSERT_TRUE(without);
  EXPECT_TRUE(without->had_timeline);

  // Every player gone: no track.
  run.source->set_players({});
  run.wait_for([](const auto& t) { return !t.has_value(); });

  run.channel->send(MediaCommand::of(K::Stop));
  // Returns only once the worker has ended, so "stop" is certain to be recorded and the channel
  // closed when the next lines look.
  run.thread.join();
  EXPECT_EQ(run.source->calls().back(), "stop");
  EXPECT_TRUE(run.channel->closed());
}

// The start of a JPEG of 16 × 16 pixels, as far as its size; `tag` tells two of them apart.
std::vector<std::uint8_t> small_jpeg(char tag) {
  // The frame header after the two start bytes has length 11, depth 8, and height and width of 00
  // 10 each. Without a readable size the cover would be refused before it reached the decoder.
  return {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00,
          0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00, static_cast<std::uint8_t>(tag)};
}

TEST(MediaWorker, ReadsACoverOncePerTrackAndAddressWhileTheTrackIsNew) {
  WorkerRun run;
  MediaPlayer p = player("one", "First", P);
  p.art_url = "https://img.example/1.jpg";
  run.covers->files[*p.art_url] = {small_jpeg('x'), "image/jpeg"};
  run.source->set_players({p}, false);
  run.start();

  auto covered = run.wait_for([](const auto& t) { return t && t->cover; });
  ASSERT_TRUE(covered);
  // The fetched picture is a JPEG, yet the address says BMP: the type is sniffed from the shrunk
  // bytes, not taken over from the source.
  EXPECT_EQ(*covered->cover, "data:image/bmp;base64,Qk1z");

  // Refreshes of the same track keep the cover without reading it again.
  for (int i = 0; i < 3; ++i) {
    run.source->set_players({p});
    auto again = run.wait_for([](const auto& t) { return t.has_value(); });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->cover, covered->cover);
  }
  EXPECT_EQ(run.covers->fetched().size(), 1u);

  // The player names another picture within the track's first seconds: read once more.
  p.art_url = "https://img.example/2.jpg";
  run.covers->files[*p.art_url] = {small_jpeg('y'), "image/jpeg"};
  run.source->set_players({p});
  // Waits up to five seconds for the second fetch. It has to happen before the clock is advanced,
  // or the second address would fall outside the period as well.
  for (int i = 0; i < 500 && run.covers->fetched().size() < 2; ++i)
    std::this_thread::sleep_for(10ms);
  // After the first seconds a new address of the same track is not looked at.
  run.time->advance(MEDIA_COVER_WINDOW + 1s);
  p.art_url = "https://img.example/3.jpg";
  run.source->set_players({p});
  run.wait_for([](const auto& t) { return t.has_value(); });
  EXPECT_EQ(run.covers->fetched(),
            (std::vector<std::string>{"https://img.example/1.jpg", "https://img.example/2.jpg"}));

  // A new track drops the old cover at once.
  MediaPlayer next = player("one", "Next song", P);
  // Has no art address, so a cover in the update could only be left over from the old track.
  run.source->set_players({next});
  auto fresh = run.wait_for_title("Next song");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->cover);
}

TEST(MediaWorker, ASourceThatCannotStartGivesNoTrack) {
  WorkerRun run;
  run.source->set_start_error("no session bus");
  run.start();
  run.wait_for([](const auto& t) { return !t.has_value(); });
  // No Stop was sent. The join returns only because the worker ends by itself after a failed
  // start, and it closes the channel on the way.
  run.thread.join();
  EXPECT_TRUE(run.channel->closed());
}

}  // namespace
}  // namespace quorvel
