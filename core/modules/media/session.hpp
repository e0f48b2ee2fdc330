#pragma once
// The media session worker: one thread per start of the media module. It follows the desktop's
// players, chooses the one the notch shows, reads it into a TrackInfo after every change, and
// carries out the transport commands the module queues on its channel.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/modules/time_source.hpp"
#include "core/platform/media_source.hpp"

namespace quorvel {

// Positions and lengths are kept in the players' own unit: any length a player can name fits,
// where nanoseconds would overflow from about 292 years on.
struct MediaTimeline {
  std::chrono::microseconds position{0};  // at captured_at, between zero and duration
  std::chrono::microseconds duration{0};  // always positive
  SteadyInstant captured_at{};
  bool position_enabled = false;  // the player accepts a new position
  double rate = 1.0;              // how fast the position moves on while playing

  bool operator==(const MediaTimeline&) const = default;
};

// The now-playing state of the chosen player.
struct TrackInfo {
  std::string title;
  std::string artist;
  std::optional<std::string> cover;  // a data URL
  std::optional<MediaTimeline> timeline;
  bool playing = false;
  bool previous_enabled = false;
  bool next_enabled = false;
  bool toggle_enabled = false;
  // The player has shown a timeline at some refresh of the current worker, this one included.
  bool had_timeline = false;

  bool operator==(const TrackInfo&) const = default;
};

struct MediaCommand {
  enum class Kind { Refresh, Previous, Toggle, Next, Seek, Stop, CoverRead };
  Kind kind = Kind::Refresh;
  std::chrono::nanoseconds seek{0};  // Seek: the position from the track's start
  // CoverRead: the track it was read for, the address, and the picture when there is one.
  std::string track_key;
  std::string url;
  std::optional<std::string> cover;

  static MediaCommand of(Kind kind) { return MediaCommand{kind}; }
};

// The worker's queue: many senders, one receiver. A Refresh that arrives while one is waiting is
// dropped, so that a burst of change events costs one refresh and the queue cannot grow while
// the worker waits on a player.
class MediaChannel {
 public:
  // False once the channel is closed.
  bool send(MediaCommand command);
  // The next command, waiting for one; none once the channel is closed.
  std::optional<MediaCommand> receive();
  void close();
  bool closed() const;
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<MediaCommand> queue_;
  bool closed_ = false;
};

// When a player was first seen and last started playing, for the choice of player.
struct PlayerActivity {
  std::uint64_t first_seen = 0;
  std::uint64_t last_played = 0;  // 0: never seen playing
  bool playing = false;
};

// The player the notch shows: of the players with a title, the one that most recently started
// playing among those playing; else the one that played last; else the first one seen.
std::optional<std::size_t> choose_player(const std::vector<platform::MediaPlayer>& players,
                                         const std::map<std::string, PlayerActivity>& activity);

// A player's timeline at `now`: present when it reports a length and a position.
std::optional<MediaTimeline> player_timeline(const platform::MediaPlayer& player,
                                             SteadyInstant now);

// The position a timeline shows at `now`: moved on by the elapsed time while playing, never past
// the end.
std::chrono::microseconds timeline_position(const MediaTimeline& timeline, bool playing,
                                            SteadyInstant now);

// After how long a new track is read again, for players that fill in their details late.
inline constexpr std::chrono::milliseconds MEDIA_REFRESH_DELAYS[] = {
    std::chrono::milliseconds(500), std::chrono::milliseconds(1500),
    std::chrono::milliseconds(3000), std::chrono::milliseconds(5000)};
// How long after a track change its cover is still looked for.
inline constexpr std::chrono::seconds MEDIA_COVER_WINDOW{5};

struct MediaWorkerParts {
  std::unique_ptr<platform::MediaSource> source;
  std::shared_ptr<platform::CoverTools> covers;
  std::shared_ptr<TimeSource> time;
};

using MediaUpdate = std::function<void(std::optional<TrackInfo>)>;

// The worker's body: runs until Stop or until the channel is closed, then closes it. A source
// that cannot start is logged and reported as no track.
void media_session_thread(std::shared_ptr<MediaChannel> channel, MediaWorkerParts parts,
                          MediaUpdate update);

}  // namespace quorvel
