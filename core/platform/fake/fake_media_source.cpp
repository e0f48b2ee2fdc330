/*
 * Stands in for a media source and for cover tools, all in memory. A follower passes its callback
 * to start, set_players swaps the list and runs that callback, and the follower can then read the
 * list through players. Transport, position and stop calls go through record, which also wakes a
 * test blocked in wait_for_calls. SharedSource hands one such source to an owner while the test
 * keeps its own reference.
 */
#include "core/platform/fake/fake_media_source.hpp"

#include <algorithm>
#include <chrono>

namespace quorvel::platform {

Result<void> FakeMediaSource::start(std::function<void()> changed) {
  std::lock_guard lock(mutex_);
  // A set error returns before anything is stored, so the previous callback and started_ stay as
  // they were.
  if (start_error_) return fail(*start_error_);
  changed_ = std::move(changed);
  started_ = true;
  return {};
}

Result<std::vector<MediaPlayer>> FakeMediaSource::players() {
  std::lock_guard lock(mutex_);
  // Counted before the error check, so failed reads show in list_reads too.
  ++list_reads_;
  if (list_error_) return fail(*list_error_);
  return players_;
}

Result<void> FakeMediaSource::transport(const std::string& player, MediaTransport button) {
  // Any value other than Previous and PlayPause is logged as next; PlayPause for player p1 gives
  // "playpause p1".
  const char* name = button == MediaTransport::Previous    ? "previous"
                     : button == MediaTransport::PlayPause ? "playpause"
                                                           : "next";
  record(std::string(name) + " " + player);
  return {};
}

Result<void> FakeMediaSource::set_position(const std::string& player, const std::string& track_id,
                                           std::int64_t position_us) {
  record("position " + player + " " + track_id + " " + std::to_string(position_us));
  return {};
}

void FakeMediaSource::stop() {
  {
    // The lock ends before record, which takes the same non-recursive mutex. With changed_
    // cleared, a later set_players still replaces the list but signals nobody.
    std::lock_guard lock(mutex_);
    changed_ = nullptr;
    started_ = false;
  }
  record("stop");
}

void FakeMediaSource::set_players(std::vector<MediaPlayer> players, bool signal) {
  std::function<void()> changed;
  {
    std::lock_guard lock(mutex_);
    players_ = std::move(players);
    // Copied out so the callback runs unlocked; it may call players, which would otherwise
    // deadlock on mutex_.
    changed = changed_;
  }
  if (signal && changed) changed();
}

void FakeMediaSource::set_start_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  start_error_ = std::move(error);
}

void FakeMediaSource::set_list_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  list_error_ = std::move(error);
}

std::vector<std::string> FakeMediaSource::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int FakeMediaSource::list_reads() const {
  std::lock_guard lock(mutex_);
  return list_reads_;
}

bool FakeMediaSource::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

bool FakeMediaSource::wait_for_calls(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // Counts everything recorded since construction, not since this call, so with two calls already
  // logged a count of 2 returns at once. False means five seconds passed first.
  return changed_cv_.wait_for(lock, std::chrono::seconds(5),
                              [&] { return calls_.size() >= count; });
}

void FakeMediaSource::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  changed_cv_.notify_all();
}

Result<std::vector<std::uint8_t>> FakeCoverTools::shrink(const std::vector<std::uint8_t>& picture,
                                                         const Plan& plan) {
  // The length check keeps std::equal from reading past a picture shorter than the marker. An
  // empty marker turns the check off.
  if (!undecodable.empty() && picture.size() >= undecodable.size() &&
      std::equal(undecodable.begin(), undecodable.end(), picture.begin())) {
    return fail("unrecognised image data");
  }
  // The plan is given picture_size, whatever bytes came in; when it returns no size, nothing is
  // added to fitted_.
  const std::optional<PixelSize> size = plan(picture_size);
  if (!size) return fail("too large to decode");
  std::lock_guard lock(mutex_);
  fitted_.push_back(*size);
  return shrunk ? *shrunk : picture;
}

Result<FetchedFile> FakeCoverTools::fetch_https(const std::string& url, std::size_t,
                                                std::chrono::milliseconds) {
  {
    std::lock_guard lock(mutex_);
    // Logged before the lookup, so a URL with no answer is still listed by fetched.
    fetched_.push_back(url);
  }
  auto found = files.find(url);
  if (found == files.end()) return fail("could not connect to " + url);
  return found->second;
}

std::vector<PixelSize> FakeCoverTools::fitted() const {
  std::lock_guard lock(mutex_);
  return fitted_;
}

std::vector<std::string> FakeCoverTools::fetched() const {
  std::lock_guard lock(mutex_);
  return fetched_;
}

namespace {
class SharedSource final : public MediaSource {
 public:
  explicit SharedSource(std::shared_ptr<FakeMediaSource> fake) : fake_(std::move(fake)) {}
  Result<void> start(std::function<void()> changed) override {
    return fake_->start(std::move(changed));
  }
  Result<std::vector<MediaPlayer>> players() override { return fake_->players(); }
  Result<void> transport(const std::string& player, MediaTransport button) override {
    return fake_->transport(player, button);
  }
  Result<void> set_position(const std::string& player, const std::string& track_id,
                            std::int64_t position_us) override {
    return fake_->set_position(player, track_id, position_us);
  }
  void stop() override { fake_->stop(); }

 private:
  std::shared_ptr<FakeMediaSource> fake_;
};
}  // namespace

std::unique_ptr<MediaSource> share_media_source(std::shared_ptr<FakeMediaSource> fake) {
  return std::make_unique<SharedSource>(std::move(fake));
}

std::unique_ptr<MediaSource> make_media_source() { return std::make_unique<FakeMediaSource>(); }
std::shared_ptr<CoverTools> make_cover_tools() { return std::make_shared<FakeCoverTools>(); }

}  // namespace quorvel::platform
