#pragma once
// A media source whose players the test sets, which records every transport call, and cover
// tools that answer as told. make_media_source and make_cover_tools give these in the test build.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/media_source.hpp"

namespace quorvel::platform {

class FakeMediaSource : public MediaSource {
 public:
  Result<void> start(std::function<void()> changed) override;
  Result<std::vector<MediaPlayer>> players() override;
  Result<void> transport(const std::string& player, MediaTransport button) override;
  Result<void> set_position(const std::string& player, const std::string& track_id,
                            std::int64_t position_us) override;
  void stop() override;

  // Replaces the players and tells the follower, as a player's own signal would.
  void set_players(std::vector<MediaPlayer> players, bool signal = true);
  void set_start_error(std::optional<std::string> error);
  void set_list_error(std::optional<std::string> error);
  // Calls received, as text: "previous <player>", "playpause <player>", "next <player>",
  // "position <player> <track> <us>", "stop".
  std::vector<std::string> calls() const;
  int list_reads() const;
  bool started() const;
  // Waits until a call or a stop has been recorded (at most a few seconds); whether one came.
  bool wait_for_calls(std::size_t count) const;

 private:
  void record(std::string call);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_cv_;
  std::function<void()> changed_;
  std::vector<MediaPlayer> players_;
  std::optional<std::string> start_error_;
  std::optional<std::string> list_error_;
  std::vector<std::string> calls_;
  int list_reads_ = 0;
  bool started_ = false;
};

// A source for a worker that forwards to a fake the test keeps, so the test can still read what
// it recorded after the worker has ended and dropped its source.
std::unique_ptr<MediaSource> share_media_source(std::shared_ptr<FakeMediaSource> fake);

class FakeCoverTools : public CoverTools {
 public:
  Result<std::vector<std::uint8_t>> shrink(const std::vector<std::uint8_t>& picture,
                                           const Plan& plan) override;
  Result<FetchedFile> fetch_https(const std::string& url, std::size_t max_bytes,
                                  std::chrono::milliseconds timeout) override;

  // What shrink takes the picture's size to be; a picture starting with `undecodable` fails.
  PixelSize picture_size{640, 480};
  std::vector<std::uint8_t> undecodable;
  // What shrink gives: the sizes the plan chose, and the output (the input when none is set).
  std::optional<std::vector<std::uint8_t>> shrunk;
  // Answers of fetch_https by URL; any other URL fails.
  std::map<std::string, FetchedFile> files;

  std::vector<PixelSize> fitted() const;
  std::vector<std::string> fetched() const;

 private:
  mutable std::mutex mutex_;
  std::vector<PixelSize> fitted_;
  std::vector<std::string> fetched_;
};

}  // namespace quorvel::platform
