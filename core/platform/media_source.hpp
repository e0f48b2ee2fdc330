#pragma once
// The media players of the desktop session, as the media module needs them: who is there, what
// each one plays and how far, and the transport buttons. One implementation per platform
// (make_media_source); platform/fake has one whose players a test sets by hand.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace quorvel::platform {

enum class PlaybackStatus { Playing, Paused, Stopped };

// One player as read at one moment.
struct MediaPlayer {
  std::string name;  // its bus name; it identifies the player and the application behind it
  std::string title;
  std::string artist;                  // several artists joined with ", "
  std::optional<std::string> art_url;  // the cover as the player gives it (file, data, https)
  std::string track_id;                // the track's object path; empty when the player gives none
  PlaybackStatus status = PlaybackStatus::Stopped;
  bool can_go_previous = false;
  bool can_go_next = false;
  bool can_play = false;
  bool can_pause = false;
  bool can_seek = false;
  std::optional<std::int64_t> length_us;    // the track's length in microseconds
  std::optional<std::int64_t> position_us;  // the position at the moment of reading
  double rate = 1.0;                        // playback speed
};

enum class MediaTransport { Previous, PlayPause, Next };

class MediaSource {
 public:
  virtual ~MediaSource() = default;
  // Starts following the players. `changed` is called, from a thread of the source's own,
  // whenever a player appears, leaves, or reports a change (a jump of its position included).
  virtual Result<void> start(std::function<void()> changed) = 0;
  // Every player there is now. A player that does not answer in time is left out.
  virtual Result<std::vector<MediaPlayer>> players() = 0;
  virtual Result<void> transport(const std::string& player, MediaTransport button) = 0;
  // Moves the given track of the player to a position.
  virtual Result<void> set_position(const std::string& player, const std::string& track_id,
                                    std::int64_t position_us) = 0;
  // Stops following; `changed` is not called once this has returned.
  virtual void stop() = 0;
};

// A new source of the platform, not yet started.
std::unique_ptr<MediaSource> make_media_source();

// Pictures for the cover art: the platform's image decoder and its HTTPS client.
struct FetchedFile {
  std::vector<std::uint8_t> bytes;
  std::string content_type;  // as the server named it, lower case, parameters cut off
};

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

class CoverTools {
 public:
  virtual ~CoverTools() = default;
  // Decodes a picture, scales it to the size `plan` gives for its own size (never larger) and
  // encodes it again, in its own format where the platform can write it, else as PNG. When `plan`
  // gives none for the size the decoder finds, the picture is refused before its pixels are
  // decoded.
  using Plan = std::function<std::optional<PixelSize>(PixelSize)>;
  virtual Result<std::vector<std::uint8_t>> shrink(const std::vector<std::uint8_t>& picture,
                                                   const Plan& plan) = 0;
  // A GET over HTTPS only (redirects included), of at most max_bytes, given up after timeout.
  virtual Result<FetchedFile> fetch_https(const std::string& url, std::size_t max_bytes,
                                          std::chrono::milliseconds timeout) = 0;
};

std::shared_ptr<CoverTools> make_cover_tools();

}  // namespace quorvel::platform
