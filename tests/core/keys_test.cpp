/*
 * Exercises a registry that keeps one key handler per group, volume or media, and tells the
 * desktop which groups to grab. Calls to set_key_handler store or clear a handler and pass the
 * resulting pair of groups to the fake keys, while a press on the fake travels back to the stored
 * handler. The fake has to be registered with the app before handlers are set for the grabs to
 * reach it. Tests compare the fake's view with the registry's, also while handlers run and while
 * several threads change them.
 */
#include "core/notch/keys.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/state/app.hpp"
#include "core/platform/fake/fake_desktop.hpp"
#include "core/platform/fake/fake_keys.hpp"
#include "core/platform/fake/fake_shell.hpp"

using namespace quorvel;
using platform::KeyGroups;

namespace {

class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override { app_.manage<platform::Keys>(keys_); }

  // A handler that records the codes it receives under a name.
  KeyHandler recorder(const std::string& name) {
    // The handler captures the fixture, so it may only run while the test is alive; the mutex lets
    // it record from another thread.
    return [this, name](KeyCode code) {
      std::lock_guard lock(mutex_);
      received_.push_back(name + ":" + std::to_string(static_cast<int>(code)));
    };
  }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // The app is constructed from the shell and desktop, so both have to be declared before it.
  platform::FakeShell shell_;
  platform::FakeDesktop desktop_;
  App app_{shell_, desktop_};
  std::shared_ptr<platform::FakeKeys> keys_ = std::make_shared<platform::FakeKeys>();
  std::mutex mutex_;
  std::vector<std::string> received_;
};

TEST_F(KeysTest, ATakenGroupGetsItsOwnKeysOnly) {
  set_key_handler(app_, KeyKind::Volume, recorder("volume"));
  EXPECT_EQ(keys_->taken(), (KeyGroups{true, false}));

  struct Case {
    KeyCode code;
    bool delivered;
  };
  const Case cases[] = {{KeyCode::VolumeUp, true},   {KeyCode::VolumeDown, true},
                        {KeyCode::VolumeMute, true}, {KeyCode::PlayPause, false},
                        {KeyCode::NextTrack, false}, {KeyCode::PreviousTrack, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(keys_->press(c.code), c.delivered) << static_cast<int>(c.code);
    // This dispatch bypasses the fake, so a taken code is recorded twice: VolumeUp gives
    // "volume:0" once from press and once from here.
    EXPECT_EQ(dispatch_key(app_, c.code), c.delivered) << static_cast<int>(c.code);
  }
  EXPECT_EQ(received(), (std::vector<std::string>{"volume:0", "volume:0", "volume:1", "volume:1",
                                                  "volume:2", "volume:2"}));
}

TEST_F(KeysTest, ReplacingAndGivingBackFollowTheHandlersStored) {
  set_key_handler(app_, KeyKind::Media, recorder("first"));
  set_key_handler(app_, KeyKind::Media, recorder("second"));
  keys_->press(KeyCode::PlayPause);
  set_key_handler(app_, KeyKind::Volume, recorder("volume"));
  set_key_handler(app_, KeyKind::Media, std::nullopt);
  EXPECT_FALSE(keys_->press(KeyCode::NextTrack));
  // An empty handler gives the group back like none.
  set_key_handler(app_, KeyKind::Volume, KeyHandler{});

  EXPECT_EQ(received(), (std::vector<std::string>{"second:3"}));
  // One entry per call, in {volume, media} order: replacing "first" by "second" reports {false,
  // true} again although the groups did not change.
  EXPECT_EQ(keys_->changes(),
            (std::vector<KeyGroups>{
                {false, true}, {false, true}, {true, true}, {true, false}, {false, false}}));
  EXPECT_FALSE(key_group_taken(app_, KeyKind::Volume));
  EXPECT_FALSE(dispatch_key(app_, KeyCode::VolumeUp));
}

TEST_F(KeysTest, AHandlerMayGiveItsGroupBackWhileItRuns) {
  // Handlers run without the registry's lock: a module that stops itself from a key press
  // would otherwise wait on itself forever.
  set_key_handler(app_, KeyKind::Volume, [this](KeyCode) {
    set_key_handler(app_, KeyKind::Volume, std::nullopt);
    // Still uses the captured fixture after the handler was removed from the registry, so the
    // running call must keep the closure alive.
    set_key_handler(app_, KeyKind::Media, recorder("media"));
  });
  EXPECT_TRUE(keys_->press(KeyCode::VolumeMute));
  EXPECT_EQ(keys_->taken(), (KeyGroups{false, true}));
}

TEST_F(KeysTest, AReplacedHandlerLivesUntilItsCallReturns) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  std::mutex gate;
  std::unique_lock hold(gate);
  std::atomic<bool> entered{false};
  // Moving the pointer in leaves the handler as its sole owner, so the weak pointer expires
  // exactly when the last copy of the handler is gone.
  set_key_handler(app_, KeyKind::Media, [alive = std::move(alive), &gate, &entered](KeyCode) {
    entered = true;
    std::lock_guard wait(gate);
  });
  std::thread press([this] { keys_->press(KeyCode::NextTrack); });
  while (!entered) std::this_thread::yield();
  set_key_handler(app_, KeyKind::Media, recorder("new"));
  EXPECT_FALSE(watch.expired()) << "the running call still holds the old handler";
  hold.unlock();
  // Opening the gate only lets the handler finish; joining first ensures the call has returned and
  // dropped its hold before expiry is checked.
  press.join();
  EXPECT_TRUE(watch.expired());
  keys_->press(KeyCode::NextTrack);
  EXPECT_EQ(received(), (std::vector<std::string>{"new:4"}));
}

TEST_F(KeysTest, KeysHeldMatchTheHandlersWhateverTheOrderOfCallers) {
  // Modules take and give back from their own threads. However the calls interleave, what the
  // desktop is told last must match what the registry holds: a group given back must not stay
  // grabbed, and a taken one must not be lost.
  for (int round = 0; round < 50; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([this, t] {
        const KeyKind kind = t % 2 == 0 ? KeyKind::Volume : KeyKind::Media;
        for (int i = 0; i < 50; ++i) {
          // With 50 steps, threads 0 and 2 end by giving volume back (49 + 0 is odd) and threads 1
          // and 3 end by taking media (49 + 1 is even).
          if ((i + t) % 2 == 0) {
            set_key_handler(app_, kind, [](KeyCode) {});
          } else {
            set_key_handler(app_, kind, std::nullopt);
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Compared only after every thread has joined, since the two groups are read by separate
    // calls.
    EXPECT_EQ(keys_->taken(), (KeyGroups{key_group_taken(app_, KeyKind::Volume),
                                         key_group_taken(app_, KeyKind::Media)}));
  }
  set_key_handler(app_, KeyKind::Volume, std::nullopt);
  set_key_handler(app_, KeyKind::Media, std::nullopt);
  EXPECT_EQ(keys_->taken(), (KeyGroups{false, false}));
}

TEST(KeysWithoutDesktop, HandlersAreKeptWhereNoKeysCanBeTaken) {
  platform::FakeShell shell;
  platform::FakeDesktop desktop;
  App app{shell, desktop};
  int calls = 0;
  // No platform keys are registered with this app, yet the handler is stored and dispatch reaches
  // it.
  set_key_handler(app, KeyKind::Volume, [&calls](KeyCode) { ++calls; });
  EXPECT_TRUE(dispatch_key(app, KeyCode::VolumeUp));
  EXPECT_EQ(calls, 1);
}

}  // namespace
