// Spotlights and reveals: the events the shell gets, and the window shown over a fullscreen
// window and hidden again at the deadline, on a clock moved by hand.
#include <gtest/gtest.h>

#include <chrono>

#include "core/notch/reveal.hpp"
#include "notch_watch_fixture.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

// The duration is cut to whole milliseconds, not rounded, and a negative one becomes 0. Comparing
// the dumped text also fixes the order of the keys.
TEST(SpotlightPayload, DurationInWholeMilliseconds) {
  struct Case {
    std::chrono::nanoseconds duration;
    std::uint64_t ms;
  } cases[] = {{1500ms, 1500}, {2500400us, 2500}, {999999ns, 0}, {-5s, 0}, {3s, 3000}};
  for (const Case& c : cases) {
    EXPECT_EQ(spotlight_payload("media", c.duration).dump(),
              "{\"module\":\"media\",\"ms\":" + std::to_string(c.ms) + "}")
        << c.duration.count();
  }
}

class RevealTest : public NotchWatchTest {
 protected:
  // Both are needed to stand for a notch hidden by a fullscreen window: the hidden window alone
  // does not tell why it is hidden.
  void hide_for_fullscreen() {
    set_notch_visible(false);
    notch().FULLSCREEN_HIDDEN = true;
  }
  void TearDown() override {
    // Threads still asleep are woken by time running on, then end.
    EXPECT_TRUE(clock_->run_until([&] { return wait_for_reveals(t_.app, 50ms); }));
    NotchWatchTest::TearDown();
  }
};

// A notch hidden by the user stays hidden even when a fullscreen window hides it too. The missing
// deadline shows that no reveal was started.
TEST_F(RevealTest, OnlyASpotlightWhileTheNotchShowsOrTheUserHidIt) {
  reveal_module(t_.app, "volume", 1500ms);
  EXPECT_EQ(t_.shell.event_names(), std::vector<std::string>{"spotlight"});

  t_.shell.clear_events();
  hide_for_fullscreen();
  t_.state->hidden_by_user = true;
  reveal_module(t_.app, "volume", 1500ms);
  EXPECT_EQ(t_.shell.event_names(), std::vector<std::string>{"spotlight"});
  EXPECT_FALSE(notch_visible());
  EXPECT_FALSE(notch().REVEAL_DEADLINE);
}

// The window is shown 60 ms after the call and hidden 1950 ms after it, which is 450 ms more than
// the requested 1500. The steps add up as 60 + 1889 = 1949, still visible, and one more
// millisecond ends it.
TEST_F(RevealTest, ShowsOverTheFullscreenWindowThenHidesAtTheDeadline) {
  hide_for_fullscreen();
  reveal_module(t_.app, "volume", 1500ms);
  EXPECT_EQ(t_.shell.event_names(), (std::vector<std::string>{"spotlight", "reveal"}));
  EXPECT_EQ(t_.shell.events_named("reveal")[0].payload,
            Json::parse(R"({"module":"volume","ms":1500})"));

  // The reveal thread has to be waiting on the clock before time is moved, or the advance could
  // pass before its wait begins. The number given here follows how many reveal threads are
  // expected to be waiting.
  clock_->settle(1);
  EXPECT_FALSE(notch_visible()) << "the front end first moves its content out of view";
  clock_->advance(60ms);
  clock_->settle(1);
  EXPECT_TRUE(notch_visible());
  EXPECT_TRUE(windows_->over_fullscreen("notch"));

  clock_->advance(1889ms);  // 1949 ms after the call
  clock_->settle(1);
  EXPECT_TRUE(notch_visible());
  clock_->advance(1ms);
  ASSERT_TRUE(wait_for_reveals(t_.app, 5s));
  EXPECT_FALSE(notch_visible());
  EXPECT_FALSE(windows_->over_fullscreen("notch"));
  EXPECT_EQ(t_.shell.event_names().back(), "reveal-end");
  EXPECT_FALSE(notch().REVEAL_DEADLINE);
}

// The second call comes 1000 ms after the first, so the deadline moves from 1950 to 2950 ms. Both
// threads live on for a while, and the first one must notice at 1950 that the deadline is no
// longer its own. Only the later one hides the window and sends reveal-end.
TEST_F(RevealTest, ASecondRevealMovesTheDeadlineWithoutShowingAgain) {
  hide_for_fullscreen();
  reveal_module(t_.app, "volume", 1500ms);
  clock_->settle(1);
  clock_->advance(60ms);
  clock_->settle(1);
  clock_->advance(940ms);  // 1 s into the reveal
  clock_->settle(1);
  t_.shell.clear_calls();

  reveal_module(t_.app, "volume", 1500ms);
  clock_->settle(2);
  clock_->advance(950ms);  // the first deadline: that thread ends quietly
  clock_->settle(1);
  EXPECT_TRUE(notch_visible());
  EXPECT_EQ(count("reveal-end"), 0u);
  EXPECT_EQ(calls_of("show_window notch"), 0u);

  clock_->advance(1s);  // 1950 ms after the second call
  ASSERT_TRUE(wait_for_reveals(t_.app, 5s));
  EXPECT_FALSE(notch_visible());
  EXPECT_EQ(count("reveal-end"), 1u);
}

TEST_F(RevealTest, AFullscreenWindowGoneMeanwhileEndsTheRevealWithoutHiding) {
  hide_for_fullscreen();
  reveal_module(t_.app, "media", 3s);
  clock_->settle(1);
  clock_->advance(60ms);
  clock_->settle(1);
  // What the watcher does when the fullscreen window goes away.
  notch().FULLSCREEN_HIDDEN = false;
  {
    // The reveal threads share the deadline, so it is changed under its mutex. A thread that wakes
    // to find it gone must leave the window visible.
    std::lock_guard lock(notch().reveal_mutex);
    notch().REVEAL_DEADLINE.reset();
  }
  clock_->advance(4s);
  ASSERT_TRUE(wait_for_reveals(t_.app, 5s));
  EXPECT_TRUE(notch_visible());
  EXPECT_EQ(count("reveal-end"), 0u);
}

TEST_F(RevealTest, AMediaKeyRevealsTheMediaModuleAfterItsDelay) {
  hide_for_fullscreen();
  // The call waits on the hand-moved clock, so it runs on a thread of its own while this one
  // advances the time. Joining before the check makes sure the events have been sent.
  std::thread key([&] { delayed_media_reveal(t_.app); });
  clock_->settle(1);
  EXPECT_EQ(count("spotlight"), 0u);
  clock_->advance(150ms);
  key.join();
  EXPECT_EQ(t_.shell.events_named("reveal").at(0).payload,
            Json::parse(R"({"module":"media","ms":3000})"));
}

}  // namespace
}  // namespace quorvel::testing
