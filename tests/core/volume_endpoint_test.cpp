/*
 * Checks the volume arithmetic with tables of cases, then drives a VolumeEndpointWorker against a
 * fake audio server held in memory. In the fixture tests the worker runs on the test's own thread:
 * a test changes the server or sends a command, calls settle() to work through what is waiting,
 * and compares the reports that came out. The clock there is a field that stands still, so retry
 * times can be compared exactly. The last two tests give the worker a thread of its own and follow
 * it with a condition variable or a join.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/modules/volume/endpoint.hpp"
#include "core/platform/fake/fake_audio_endpoint.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using platform::VOLUME_NORM;
using Clock = std::chrono::steady_clock;

// The cast alone truncates, so 0.5 is added first to round to the nearest unit. This works for
// zero and positive percents. The result may lie above VOLUME_NORM, as pct(150) does.
constexpr std::uint32_t pct(double percent) {
  return static_cast<std::uint32_t>(percent * VOLUME_NORM / 100.0 + 0.5);
}

// ---- Scale -------------------------------------------------------------------------------------

TEST(VolumeScale, ChannelAverageAsPercent) {
  const std::pair<std::vector<std::uint32_t>, int> cases[] = {
      {{}, 0},
      {{0, 0}, 0},
      {{VOLUME_NORM, VOLUME_NORM}, 100},
      {{VOLUME_NORM / 2}, 50},
      {{pct(40), pct(60)}, 50},     // the average, not the loudest channel
      {{pct(150), pct(150)}, 100},  // above full volume shows as 100
      {{pct(0.5)}, 1},              // halves round away from zero
      {{pct(0.49)}, 0},
      {{pct(33.4), pct(33.4), pct(33.4)}, 33},
      {{0x7fffffffU, 0x7fffffffU}, 100},  // the largest volume does not overflow the sum
  };
  for (const auto& [channels, percent] : cases) {
    EXPECT_EQ(percent_of_channels(channels), percent) << ::testing::PrintToString(channels);
  }
}

TEST(VolumeScale, PercentToVolumeAndBack) {
  // A percent turned into a volume and read back must be the same number, or a slider would jump
  // to a neighbouring value once the server reports the level it was set to.
  for (int percent = 0; percent <= 100; ++percent) {
    EXPECT_EQ(percent_of_channels({volume_of_percent(percent)}), percent);
  }
  EXPECT_EQ(volume_of_percent(100), VOLUME_NORM);
  // Negative input ends at 0 instead of wrapping round to a huge unsigned volume.
  EXPECT_EQ(volume_of_percent(-3), 0u);
}

TEST(VolumeScale, ScalingKeepsTheBalance) {
  struct Case {
    std::vector<std::uint32_t> channels;
    // The wanted average of the channels, not of the loudest one: {20000, 40000} averages 30000,
    // so a target of 15000 halves both sides to 10000 and 20000.
    std::uint32_t target;
    std::vector<std::uint32_t> scaled;
  };
  const Case cases[] = {
      {{pct(50), pct(50)}, pct(30), {pct(30), pct(30)}},
      {{20000, 40000}, 15000, {10000, 20000}},  // the louder side stays louder
      {{0, 0}, pct(30), {pct(30), pct(30)}},    // silence has no balance to keep
      {{pct(40), pct(80)}, 0, {0, 0}},
      {{pct(100)}, pct(100), {pct(100)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scale_channels(c.channels, c.target), c.scaled)
        << ::testing::PrintToString(c.channels) << " to " << c.target;
  }
}

TEST(VolumeScale, KeyStepsOfTwoPercent) {
  struct Case {
    double percent;
    bool up;
    std::optional<int> after;  // none: the key changes nothing
  };
  // Steps stop at the ends, so 99 goes up to 100 and 1 goes down to 0. Above full volume, up does
  // nothing, while down starts from the real level and not from the 100 that is displayed: 120
  // gives 118.
  const Case cases[] = {
      {50, true, 52},
      {50, false, 48},
      {99, true, 100},
      {100, true, std::nullopt},
      {1, false, 0},
      {0, false, std::nullopt},
      {0, true, 2},
      {33.3, true, 35},
      {150, true, std::nullopt},
      {120, false, 118},
  };
  for (const auto& c : cases) {
    const auto target = key_step_target({pct(c.percent), pct(c.percent)}, c.up);
    std::optional<int> after;
    // Converted by hand because percent_of_channels() stops at 100 and would hide the 118 expected
    // from 120.
    if (target) after = static_cast<int>(std::lround(*target * 100.0 / VOLUME_NORM));
    EXPECT_EQ(after, c.after) << c.percent << (c.up ? " up" : " down");
  }
}

// Attempt n waits 250 ms times 2 to the power of n - 1: attempt 5 gives 250 * 16 = 4000 ms and
// attempt 6 gives 8000 ms, where it stays. Attempt 100 makes sure the limit also holds where plain
// doubling would have overflowed.
TEST(VolumeReconnect, DelayDoublesUpToEightSeconds) {
  const std::pair<int, std::chrono::milliseconds> cases[] = {
      {1, 250ms}, {2, 500ms}, {3, 1s}, {5, 4s}, {6, 8s}, {7, 8s}, {100, 8s}};
  for (auto [attempt, delay] : cases) EXPECT_EQ(reconnect_delay(attempt), delay) << attempt;
}

// ---- Own changes -------------------------------------------------------------------------------

TEST(VolumeOwnChanges, MatchesTheServersAnswers) {
  const VolumeLevel u30{MuteState::Unmuted, 30}, u31{MuteState::Unmuted, 31},
      u32{MuteState::Unmuted, 32}, m30{MuteState::Muted, 30};
  struct Step {
    bool expect;  // true: we ask for `level`; false: the server reports `level`
    VolumeLevel level;
    std::chrono::milliseconds at;
    bool ours;  // for a report: taken as the answer to one of our requests
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // A match uses up its request and the older ones. Requests 30 and 31 answered by 30 leave 31
  // open, while 30, 31 and 32 answered by 32 leave nothing. Age counts as well: an answer after
  // 2000 ms is still ours, one after 2100 ms is not.
  const Case cases[] = {
      {"an answer is ours once",
       {{true, u30, 0ms}, {false, u30, 5ms, true}, {false, u30, 6ms, false}}},
      {"a state never asked for is not ours", {{true, u30, 0ms}, {false, u31, 5ms, false}}},
      {"the server may skip states of a drag",
       {{true, u30, 0ms},
        {true, u31, 1ms},
        {true, u32, 2ms},
        {false, u32, 9ms, true},
        {false, u30, 10ms, false}}},  // the skipped ones are forgotten with it
      {"states in between are ours too",
       {{true, u30, 0ms}, {true, u31, 1ms}, {false, u30, 5ms, true}, {false, u31, 6ms, true}}},
      {"volume and mute are one state", {{true, m30, 0ms}, {false, u30, 5ms, false}}},
      {"an unanswered request is forgotten", {{true, u30, 0ms}, {false, u30, 2100ms, false}}},
      {"a request kept just long enough", {{true, u30, 0ms}, {false, u30, 2000ms, true}}},
  };
  for (const auto& c : cases) {
    // Each case starts with no open requests, so none left over from an earlier case can match.
    OwnChanges own;
    const Clock::time_point start{};
    for (const auto& step : c.steps) {
      if (step.expect) {
        own.expect(step.level, start + step.at);
      } else {
        // answers() also forgets what it matched, so it must run exactly once per report and in
        // the order of the steps.
        EXPECT_EQ(own.answers(step.level, start + step.at), step.ours)
            << c.name << " at " << step.at.count() << " ms";
      }
    }
  }
}

// ---- The worker against a fake server ----------------------------------------------------------

struct Report {
  MuteState mute;
  int percent;
  // True for changes made elsewhere and for volume keys. False for our own commands, for an output
  // that is found, switched to or lost, and for the state read after a reconnect.
  bool announce;
  bool operator==(const Report&) const = default;
};

// GoogleTest picks this operator up to print reports in failed comparisons; without it they would
// appear as raw bytes.
std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << "{" << static_cast<int>(r.mute) << ", " << r.percent << ", "
             << (r.announce ? "announced" : "quiet") << "}";
}

constexpr Report quiet(MuteState mute, int percent) { return {mute, percent, false}; }
constexpr Report loud(MuteState mute, int percent) { return {mute, percent, true}; }
constexpr Report none() { return {MuteState::NoOutput, 0, false}; }
constexpr MuteState ON = MuteState::Unmuted;
constexpr MuteState OFF = MuteState::Muted;

class VolumeWorkerTest : public ::testing::Test {
 protected:
  // The worker is built but not connected here, so that a test can stop the server before the
  // first connect().
  VolumeWorkerTest() {
    server->add_sink("speakers", {pct(50), pct(50)});
    server->clear_calls();
  }

  // Runs every command and notice waiting, and returns what was reported since the last call.
  std::vector<Report> settle() {
    // The callback runs inside this call, on the same thread, so the list needs no lock.
    worker.drain();
    return std::exchange(reports, {});
  }
  void send(VolumeCommandKind kind, std::uint8_t payload = 0) { channel->send({kind, payload}); }

  std::shared_ptr<platform::FakeAudioServer> server = std::make_shared<platform::FakeAudioServer>();
  std::shared_ptr<VolumeChannel> channel = std::make_shared<VolumeChannel>();
  std::vector<Report> reports;
  Clock::time_point now{};
  // Must stay the last member: it takes the server and the channel, and its callbacks use
  // `reports` and `now`. Members are destroyed in reverse order, so those outlive it.
  VolumeEndpointWorker worker{server->factory(), channel,
                              [this](MuteState mute, std::uint8_t percent, bool announce) {
                                reports.push_back({mute, percent, announce});
                              },
                              [this] { return now; }};
};

TEST_F(VolumeWorkerTest, OutsideChangesAreAnnouncedOwnChangesAreNot) {
  ASSERT_TRUE(worker.connect());
  EXPECT_EQ(settle(), std::vector{quiet(ON, 50)});  // the output found is shown quietly

  server->set_volume("speakers", {pct(70), pct(70)});
  EXPECT_EQ(settle(), std::vector{loud(ON, 70)});
  server->set_mute("speakers", true);
  EXPECT_EQ(settle(), std::vector{loud(OFF, 70)});

  send(VolumeCommandKind::ToggleMute);
  // One quiet report for one command: the server's answer to our own request must not add a
  // second.
  EXPECT_EQ(settle(), std::vector{quiet(ON, 70)});
  send(VolumeCommandKind::SetLevel, 30);
  EXPECT_EQ(settle(), std::vector{quiet(ON, 30)});
  // Only the worker's calls are listed. The set_volume() and set_mute() calls above stand for
  // other programs and do not appear.
  EXPECT_EQ(server->calls(), (std::vector<std::string>{
                                 "mute speakers 0", "volume speakers " + std::to_string(pct(30)) +
                                                        "," + std::to_string(pct(30))}));

  // Playback starting or stopping: the server says "changed" and nothing changed.
  server->announce();
  server->announce();
  EXPECT_EQ(settle(), std::vector<Report>{});

  // The same state reached from elsewhere later on is someone else's change.
  server->set_volume("speakers", {pct(60), pct(60)});
  EXPECT_EQ(settle(), std::vector{loud(ON, 60)});
  // We asked for 30 earlier and the clock has not moved since, so the request is not too old. It
  // was used up by its answer, which is why this 30 counts as foreign.
  server->set_volume("speakers", {pct(30), pct(30)});
  EXPECT_EQ(settle(), std::vector{loud(ON, 30)});
}

TEST_F(VolumeWorkerTest, SetLevelAndMuteOnTheOutput) {
  struct Case {
    const char* name;
    bool muted_before;
    std::vector<VolumeCommand> commands;
    bool muted_after;
    int percent_after;
  };
  // A level above 0 also lifts the mute, while 0 leaves the mute as it was.
  const Case cases[] = {
      {"0 while muted stays muted", true, {{VolumeCommandKind::SetLevel, 0}}, true, 0},
      {"30 while muted unmutes", true, {{VolumeCommandKind::SetLevel, 30}}, false, 30},
      {"30 while unmuted", false, {{VolumeCommandKind::SetLevel, 30}}, false, 30},
      {"two toggles restore",
       true,
       {{VolumeCommandKind::ToggleMute, 0}, {VolumeCommandKind::ToggleMute, 0}},
       true,
       50},
  };
  ASSERT_TRUE(worker.connect());
  for (const auto& c : cases) {
    server->set_volume("speakers", {pct(50), pct(50)});
    server->set_mute("speakers", c.muted_before);
    // Clears away the reports of the setup, which may be announced, so that the loop below sees
    // only those of the commands.
    settle();
    // Both toggles wait in the channel before the worker runs, so the second must build on the
    // effect of the first: muted, unmuted, muted.
    for (const auto& command : c.commands) channel->send(command);
    // This also passes when nothing is reported; the state of the sink below proves that the
    // commands took effect.
    for (const auto& report : settle()) EXPECT_FALSE(report.announce) << c.name;
    const auto sink = server->sink("speakers");
    EXPECT_EQ(sink->muted, c.muted_after) << c.name;
    EXPECT_EQ(percent_of_channels(sink->channels), c.percent_after) << c.name;
  }
}

TEST_F(VolumeWorkerTest, KeysStepAndAreAlwaysAnnounced) {
  ASSERT_TRUE(worker.connect());
  settle();
  send(VolumeCommandKind::Key, VOLUME_KEY_UP);
  EXPECT_EQ(settle(), std::vector{loud(ON, 52)});
  send(VolumeCommandKind::Key, VOLUME_KEY_DOWN);
  send(VolumeCommandKind::Key, VOLUME_KEY_DOWN);
  // Two presses waiting together are not merged: each makes its own step and its own report.
  EXPECT_EQ(settle(), (std::vector{loud(ON, 50), loud(ON, 48)}));
  send(VolumeCommandKind::Key, VOLUME_KEY_MUTE);
  EXPECT_EQ(settle(), std::vector{loud(OFF, 48)});
  // Up while muted unmutes and steps.
  send(VolumeCommandKind::Key, VOLUME_KEY_UP);
  EXPECT_EQ(settle(), std::vector{loud(ON, 50)});

  // At full volume nothing changes, and the key is still shown.
  server->set_volume("speakers", {VOLUME_NORM, VOLUME_NORM});
  settle();
  // Emptied so that the check at the end proves that a key at full volume sends the server
  // nothing.
  server->clear_calls();
  send(VolumeCommandKind::Key, VOLUME_KEY_UP);
  EXPECT_EQ(settle(), std::vector{loud(ON, 100)});
  EXPECT_EQ(server->calls(), std::vector<std::string>{});
}

TEST_F(VolumeWorkerTest, FollowsTheDefaultOutputAndItsAbsence) {
  ASSERT_TRUE(worker.connect());
  settle();
  // The last argument adds the output muted, which is why it is reported as OFF once it becomes
  // the default.
  server->add_sink("headphones", {pct(20), pct(20)}, true);
  EXPECT_EQ(settle(), std::vector<Report>{});  // a new output that is not the default
  server->set_default("headphones");
  EXPECT_EQ(settle(), std::vector{quiet(OFF, 20)});
  send(VolumeCommandKind::SetLevel, 40);
  settle();
  EXPECT_EQ(percent_of_channels(server->sink("headphones")->channels), 40);
  // The level went to the current default alone; the speakers keep their 50.
  EXPECT_EQ(percent_of_channels(server->sink("speakers")->channels), 50);

  server->remove_sink("headphones");
  EXPECT_EQ(settle(), std::vector{quiet(ON, 50)});  // the server falls back on the speakers
  server->remove_sink("speakers");
  EXPECT_EQ(settle(), std::vector{none()});
  // Commands without an output do nothing and report nothing.
  send(VolumeCommandKind::SetLevel, 10);
  send(VolumeCommandKind::Key, VOLUME_KEY_UP);
  EXPECT_EQ(settle(), std::vector<Report>{});
  server->add_sink("speakers", {pct(50), pct(50)});
  // Still 50: the level of 10 sent while there was no output was dropped, not saved for the next
  // one.
  EXPECT_EQ(settle(), std::vector{quiet(ON, 50)});
}

TEST_F(VolumeWorkerTest, ReconnectsAfterTheServerComesBack) {
  server->stop();
  EXPECT_FALSE(worker.connect());
  EXPECT_EQ(settle(), std::vector{none()});
  EXPECT_EQ(worker.next_attempt(), now + 250ms);
  // connect() tries at once, whatever next_attempt() says. The time is advice to the caller, and
  // the second failure in a row moves it from 250 to 500 ms.
  EXPECT_FALSE(worker.connect());
  EXPECT_EQ(worker.next_attempt(), now + 500ms);
  EXPECT_EQ(settle(), std::vector<Report>{});  // "no output" is said once

  server->start();
  EXPECT_TRUE(worker.connect());
  EXPECT_EQ(settle(), std::vector{quiet(ON, 50)});

  server->stop();
  // The loss is noticed while draining, and the worker then lets go of its connection as well.
  EXPECT_EQ(settle(), std::vector{none()});
  EXPECT_FALSE(worker.connected());
  EXPECT_EQ(server->connections(), 0);
  send(VolumeCommandKind::SetLevel, 10);
  EXPECT_EQ(settle(), std::vector<Report>{});
  server->start();
  // Changed while the worker was not connected, so it is read as the state found on connecting and
  // stays quiet, although it came from elsewhere.
  server->set_volume("speakers", {pct(65), pct(65)});
  EXPECT_TRUE(worker.connect());
  EXPECT_EQ(settle(), std::vector{quiet(ON, 65)});
  EXPECT_EQ(server->connections(), 1);
}

TEST(VolumeWorkerThread, RunsUntilShutdownAndRetriesWithoutACommand) {
  auto server = std::make_shared<platform::FakeAudioServer>();
  server->add_sink("speakers", {pct(50)});
  // Stopped before the worker starts, so the first report is the missing output and the second can
  // only come from a later attempt.
  server->stop();
  auto channel = std::make_shared<VolumeChannel>();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Report> reports;
  std::thread thread([&] {
    // Built inside the thread, so it is also destroyed there, and its connection is gone by the
    // time join() returns.
    VolumeEndpointWorker worker(server->factory(), channel,
                                [&](MuteState mute, std::uint8_t percent, bool announce) {
                                  std::lock_guard lock(mutex);
                                  reports.push_back({mute, percent, announce});
                                  changed.notify_all();
                                });
    worker.run();
  });
  auto wait_for = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    // The condition is checked before waiting too, so a report that came earlier is not missed.
    // Ten seconds is only the upper limit, after which this returns false.
    return changed.wait_for(lock, 10s, [&] { return reports.size() >= count; });
  };
  ASSERT_TRUE(wait_for(1));
  server->start();  // found again by a later attempt, with no command to wake the worker
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(reports[1], quiet(ON, 50));
  channel->send({VolumeCommandKind::Shutdown, 0});
  thread.join();
  EXPECT_EQ(server->connections(), 0);
  // With the worker gone, send() answers false instead of accepting a command that would never
  // run.
  EXPECT_FALSE(channel->send({VolumeCommandKind::SetLevel, 10}));
}

TEST(VolumeWorkerThread, WithoutSoundServerSupportSaysNoOutputOnce) {
  auto channel = std::make_shared<VolumeChannel>();
  std::vector<Report> reports;
  std::thread thread([&] {
    // Without a factory there is nothing to connect to, but run() must still read the channel, or
    // the Shutdown below would never end the thread.
    VolumeEndpointWorker worker(nullptr, channel,
                                [&](MuteState mute, std::uint8_t percent, bool announce) {
                                  // No lock is needed: the test reads the list only after join().
                                  reports.push_back({mute, percent, announce});
                                });
    worker.run();
  });
  channel->send({VolumeCommandKind::SetLevel, 10});
  channel->send({VolumeCommandKind::Shutdown, 0});
  thread.join();
  EXPECT_EQ(reports, std::vector{none()});
}

}  // namespace
}  // namespace quorvel
