#pragma once
// The volume module's worker: one thread that owns the connection to the sound server, carries
// out the module's commands on the default output and reports every level and mute state it
// sees, saying whether the notch should show the change. The server gives no way to tag a
// change with its maker, so the worker remembers the states it asked for and takes a matching
// answer from the server as its own: those stay quiet, everything else is announced.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/platform/audio_endpoint.hpp"

namespace quorvel {

enum class MuteState : std::uint8_t {
  Unmuted = 0,
  Muted = 1,
  NoOutput = 2,  // no default output, or its state cannot be read
};

// What the module last learned of the default output. The percent means nothing without one.
struct VolumeLevel {
  MuteState mute = MuteState::NoOutput;
  std::uint8_t percent = 0;
  bool operator==(const VolumeLevel&) const = default;
};

enum class VolumeCommandKind : std::uint8_t {
  SetLevel = 0,    // payload: percent; unmutes above 0
  ToggleMute = 1,  // flips the mute state
  Key = 2,         // payload: the volume key's code (0 up, 1 down, 2 mute)
  Changed = 3,     // the server says an output or the default one may have changed
  Shutdown = 4,    // ends the worker
  ServerLost = 5,  // the connection to the server is gone
};

struct VolumeCommand {
  VolumeCommandKind kind = VolumeCommandKind::Shutdown;
  std::uint8_t payload = 0;
};

// Key codes the worker understands, as the key takeover passes them.
inline constexpr std::uint8_t VOLUME_KEY_UP = 0;
inline constexpr std::uint8_t VOLUME_KEY_DOWN = 1;
inline constexpr std::uint8_t VOLUME_KEY_MUTE = 2;

// How far one volume key moves the level, in percent.
inline constexpr int VOLUME_KEY_STEP = 2;

// The worker's command queue: unbounded, so that sending never blocks (the key hook thread and
// the server's own thread send into it). Once closed, sends are dropped.
class VolumeChannel {
 public:
  // False when the worker has ended.
  bool send(VolumeCommand command);
  // Waits for the next command; none when the deadline passed first.
  std::optional<VolumeCommand> receive_until(
      std::optional<std::chrono::steady_clock::time_point> deadline);
  // The next command if one is waiting.
  std::optional<VolumeCommand> try_receive();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<VolumeCommand> queue_;
  bool closed_ = false;
};

// Called with each state the worker sees; from the worker's thread only.
using VolumeReport = std::function<void(MuteState, std::uint8_t percent, bool announce)>;

// ---- Scale -----------------------------------------------------------------------------------

// The output's level: the average of its channels, full volume being 100 %, rounded half away
// from zero and kept within 0 to 100.
std::uint8_t percent_of_channels(const std::vector<std::uint32_t>& channels);
// A percent (0 to 100, or beyond for a key step down from a loud output) in server units.
std::uint32_t volume_of_percent(double percent);
// The channels scaled so that their average becomes `target`, keeping their balance; all set to
// `target` when they are all silent.
std::vector<std::uint32_t> scale_channels(const std::vector<std::uint32_t>& channels,
                                          std::uint32_t target);
// The average a volume key moves the channels to; none when the key changes nothing (up at or
// above full volume, down at silence).
std::optional<std::uint32_t> key_step_target(const std::vector<std::uint32_t>& channels, bool up);

// ---- Own changes -----------------------------------------------------------------------------

// The states this program asked the server for and has not yet seen come back. A state the
// server reports that equals one of them is the answer to that request: it and every older
// request are forgotten (the server may skip the states in between). Requests that get no
// answer are forgotten after a short time, so that a later change from elsewhere that happens
// to land on the same state is announced.
class OwnChanges {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds KEEP{2000};

  void expect(VolumeLevel level, Clock::time_point now);
  // Whether `seen` answers one of the remembered requests.
  bool answers(VolumeLevel seen, Clock::time_point now);
  void clear() { pending_.clear(); }
  std::size_t pending() const { return pending_.size(); }

 private:
  struct Pending {
    VolumeLevel level;
    Clock::time_point at;
  };
  std::deque<Pending> pending_;
};

// ---- The worker ------------------------------------------------------------------------------

// How long the worker waits before its n-th attempt in a row to reach the server (n from 1):
// 250 ms, doubling, at most 8 s.
std::chrono::milliseconds reconnect_delay(int attempt);

class VolumeEndpointWorker {
 public:
  using Clock = std::chrono::steady_clock;

  VolumeEndpointWorker(platform::AudioEndpointFactory factory,
                       std::shared_ptr<VolumeChannel> channel, VolumeReport report,
                       std::function<Clock::time_point()> now = &Clock::now);
  ~VolumeEndpointWorker();

  // The thread body: connects, then handles commands until Shutdown; while the server cannot
  // be reached it waits for the next attempt or for a command, never polling in between.
  void run();

  // The steps of run, for tests that drive the worker from their own thread.
  // Tries to connect now; true when connected (then the default output has been reported).
  bool connect();
  bool connected() const { return endpoint_ != nullptr; }
  // When the next connection attempt is due (only meaningful while not connected).
  Clock::time_point next_attempt() const { return next_attempt_; }
  // Carries out one command; false for Shutdown.
  bool handle(const VolumeCommand& command);
  // Carries out every command waiting in the channel, without blocking.
  void drain();

 private:
  void disconnect();
  // Reads the default output and reports what changed: a new or returning output quietly, a
  // changed level or mute state announced unless it answers one of our own requests, a state
  // that is the same as before not at all.
  void refresh();
  void report(VolumeLevel level, bool announce);
  void set_level(std::uint8_t percent);
  void toggle_mute();
  void key(std::uint8_t code);
  // The default output for a command to act on; none (and nothing done) without one.
  std::optional<platform::SinkReading> current_sink();

  platform::AudioEndpointFactory factory_;
  std::shared_ptr<VolumeChannel> channel_;
  VolumeReport report_;
  std::function<Clock::time_point()> now_;
  std::unique_ptr<platform::AudioEndpoint> endpoint_;
  int failed_attempts_ = 0;
  Clock::time_point next_attempt_{};
  std::optional<std::string> sink_name_;  // the default output the last report was about
  std::optional<VolumeLevel> last_;       // the last state reported
  OwnChanges own_;
};

}  // namespace quorvel
