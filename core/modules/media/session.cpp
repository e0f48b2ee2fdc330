/*
 * Runs the media worker: commands arrive on a MediaChannel and are handled one at a time on a
 * single thread, so the Worker's fields need no lock. A Refresh lists the players, picks one and
 * pushes a TrackInfo through the update callback. Covers are read on a second thread, which
 * answers with a CoverRead command on the same channel instead of touching the Worker. After the
 * channel is closed, sends return false, and the helper threads end on that.
 */
#include "core/modules/media/session.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

#include "core/base/log.hpp"
#include "core/base/threads.hpp"
#include "core/modules/media/cover.hpp"

namespace quorvel {

namespace {

using namespace std::chrono_literals;
using platform::MediaPlayer;
using platform::PlaybackStatus;
constexpr const char* TARGET = "quorvel_lib::modules::media::session";

// Reads covers one at a time on a thread of its own, so that a slow file or server never holds up
// the worker. Only the latest request waits: a newer track's cover replaces an older request.
class CoverReader {
 public:
  CoverReader(std::shared_ptr<platform::CoverTools> tools, std::shared_ptr<MediaChannel> channel)
      : shared_(std::make_shared<Shared>()) {
    shared_->tools = std::move(tools);
    shared_->channel = std::move(channel);
    // The thread shares ownership of the Shared block and holds no pointer to the reader, so it
    // may outlive it. Tools and channel are set before it starts and need no lock.
    spawn_thread("media-cover", [shared = shared_] { run(*shared); }).detach();
  }
  // Does not wait for the thread: a read under way still finishes and sends its result. A request
  // not yet taken is dropped, as run() tests ended first.
  ~CoverReader() {
    std::lock_guard lock(shared_->mutex);
    shared_->ended = true;
    shared_->ready.notify_all();
  }

  void request(std::string track_key, std::string url) {
    std::lock_guard lock(shared_->mutex);
    shared_->next = std::make_pair(std::move(track_key), std::move(url));
    shared_->ready.notify_all();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<std::pair<std::string, std::string>> next;
    bool ended = false;
    std::shared_ptr<platform::CoverTools> tools;
    std::shared_ptr<MediaChannel> channel;
  };

  static void run(Shared& shared) {
    for (;;) {
      std::pair<std::string, std::string> request;
      {
        // The lock covers only the wait and the taking of the request, so request() never blocks
        // behind a slow read.
        std::unique_lock lock(shared.mutex);
        shared.ready.wait(lock, [&] { return shared.ended || shared.next; });
        if (shared.ended) return;
        request = std::move(*shared.next);
        shared.next.reset();
      }
      MediaCommand done = MediaCommand::of(MediaCommand::Kind::CoverRead);
      done.cover = read_cover(request.second, *shared.tools);
      done.track_key = std::move(request.first);
      done.url = std::move(request.second);
      if (!shared.channel->send(std::move(done))) return;
    }
  }

  std::shared_ptr<Shared> shared_;
};

class Worker {
 public:
  // covers_ is built from parts_ and channel_, so both must stay declared above it: members are
  // initialised in declaration order.
  Worker(std::shared_ptr<MediaChannel> channel, platform::MediaSource& source,
         MediaWorkerParts parts, MediaUpdate update)
      : channel_(std::move(channel)),
        source_(source),
        parts_(std::move(parts)),
        update_(std::move(update)),
        covers_(parts_.covers, channel_) {}

  void run() {
    for (;;) {
      std::optional<MediaCommand> command = channel_->receive();
      if (!command || command->kind == MediaCommand::Kind::Stop) return;
      switch (command->kind) {
        case MediaCommand::Kind::Refresh:
          refresh();
          break;
        case MediaCommand::Kind::Previous:
          transport(platform::MediaTransport::Previous);
          break;
        case MediaCommand::Kind::Toggle:
          transport(platform::MediaTransport::PlayPause);
          break;
        case MediaCommand::Kind::Next:
          transport(platform::MediaTransport::Next);
          break;
        case MediaCommand::Kind::Seek:
          seek(command->seek);
          break;
        case MediaCommand::Kind::CoverRead:
          cover_read(*command);
          break;
        case MediaCommand::Kind::Stop:
          return;
      }
    }
  }

 private:
  void transport(platform::MediaTransport button) {
    if (!chosen_) return;
    if (auto done = source_.transport(*chosen_, button); !done) {
      log::warn(TARGET, "media control: " + done.error());
    }
  }

  void seek(std::chrono::nanoseconds to) {
    if (!chosen_) return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(to).count();
    if (auto done = source_.set_position(*chosen_, chosen_track_id_, us); !done) {
      log::warn(TARGET, "media control: " + done.error());
    }
  }

  // First sightings and starts are numbered from one counter, so a larger number is later. If the
  // first refresh finds A paused and then B playing, A gets first_seen 1, B first_seen 2 and
  // last_played 3.
  void note_activity(const std::vector<MediaPlayer>& players) {
    std::map<std::string, PlayerActivity> now;
    for (const auto& player : players) {
      PlayerActivity seen;
      if (auto known = activity_.find(player.name); known != activity_.end()) {
        seen = known->second;
      } else {
        seen.first_seen = ++counter_;
      }
      const bool playing = player.status == PlaybackStatus::Playing;
      // Stamped only when playing begins; otherwise every refresh would renumber all playing
      // players in list order.
      if (playing && !seen.playing) seen.last_played = ++counter_;
      seen.playing = playing;
      now[player.name] = seen;
    }
    activity_ = std::move(now);  // players that left are forgotten
  }

  // The delays count from the track change, so each sleep is the difference from the one before:
  // 500, 1000, 1500 and 2000 ms. The thread holds the channel and the clock, not the worker, and
  // so may outlive it.
  void start_refresh_timers() {
    spawn_thread("media-refresh", [channel = channel_, time = parts_.time] {
      std::chrono::nanoseconds slept{0};
      for (auto delay : MEDIA_REFRESH_DELAYS) {
        time->sleep_for(delay - slept);
        slept = delay;
        if (!channel->send(MediaCommand::of(MediaCommand::Kind::Refresh))) return;
      }
    }).detach();
  }

  void refresh() {
    auto listed = source_.players();
    // Stays empty when the listing fails, which is then handled like having no players: activity
    // is forgotten and no track is pushed.
    std::vector<MediaPlayer> players;
    if (listed) {
      players = std::move(listed).value();
    } else {
      log::warn(TARGET, "media: cannot list the players: " + listed.error());
    }
    note_activity(players);
    const std::optional<std::size_t> index = choose_player(players, activity_);
    if (!index) {
      // Clearing last_ keeps a late cover from pushing the vanished track again. track_key_ and
      // cover_ stay, so the same track coming back is not new and keeps its cover.
      chosen_.reset();
      last_.reset();
      update_(std::nullopt);
      return;
    }
    const MediaPlayer& player = players[*index];
    chosen_ = player.name;
    chosen_track_id_ = player.track_id;
    const SteadyInstant now = parts_.time->steady_now();

    // The zero bytes keep the parts apart: without them title "ab" by "c" and title "a" by "bc"
    // would give one key. A changed track id alone is not a track change.
    std::string key = player.name;
    key.push_back('\0');
    key += player.title;
    key.push_back('\0');
    key += player.artist;
    const bool changed = !track_key_ || *track_key_ != key;
    if (changed) {
      track_key_ = key;
      track_changed_at_ = now;
      // The old cover must not show with the new track. Forgetting the address lets the new track
      // request it even when both tracks share it.
      cover_.reset();
      cover_url_.reset();
      start_refresh_timers();
    }
    // A cover is read once per address and track, while the track is new.
    if (player.art_url && !player.art_url->empty() && cover_url_ != player.art_url &&
        (changed || now - track_changed_at_ <= MEDIA_COVER_WINDOW)) {
      // Noted before the result is known, so later refreshes do not ask again for an address that
      // is pending or gave no picture.
      cover_url_ = player.art_url;
      covers_.request(key, *player.art_url);
    }

    TrackInfo track;
    track.title = player.title;
    track.artist = player.artist;
    track.cover = cover_;
    track.playing = player.status == PlaybackStatus::Playing;
    track.timeline = player_timeline(player, now);
    if (track.timeline) timeline_apps_.insert(player.name);
    track.previous_enabled = player.can_go_previous;
    track.next_enabled = player.can_go_next;
    track.toggle_enabled = player.can_play || player.can_pause;
    track.had_timeline = timeline_apps_.contains(player.name);
    last_ = track;
    update_(std::move(track));
  }

  // Results for another track are dropped, and one without a picture leaves the current cover
  // alone. The last pushed state is sent again with the new cover, without asking the players.
  void cover_read(const MediaCommand& read) {
    if (!track_key_ || read.track_key != *track_key_ || !read.cover) return;
    cover_ = read.cover;
    if (last_) {
      last_->cover = cover_;
      update_(*last_);
    }
  }

  std::shared_ptr<MediaChannel> channel_;
  platform::MediaSource& source_;
  MediaWorkerParts parts_;
  MediaUpdate update_;
  CoverReader covers_;

  std::map<std::string, PlayerActivity> activity_;
  std::uint64_t counter_ = 0;
  std::optional<std::string> chosen_;
  std::string chosen_track_id_;
  std::optional<std::string> track_key_;
  SteadyInstant track_changed_at_{};
  std::optional<std::string> cover_;
  std::optional<std::string> cover_url_;  // the address read (or being read) for this track
  std::set<std::string> timeline_apps_;
  std::optional<TrackInfo> last_;  // what the last refresh pushed
};

}  // namespace

bool MediaChannel::send(MediaCommand command) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  // Only waiting commands are compared. A refresh being carried out has already left the queue, so
  // a change arriving during it still queues another one.
  if (command.kind == MediaCommand::Kind::Refresh &&
      std::any_of(queue_.begin(), queue_.end(),
                  [](const MediaCommand& c) { return c.kind == MediaCommand::Kind::Refresh; })) {
    return true;
  }
  queue_.push_back(std::move(command));
  ready_.notify_one();
  return true;
}

std::optional<MediaCommand> MediaChannel::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
  if (closed_) return std::nullopt;
  MediaCommand command = std::move(queue_.front());
  queue_.pop_front();
  return command;
}

void MediaChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
  ready_.notify_all();
}

bool MediaChannel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t MediaChannel::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::optional<std::size_t> choose_player(const std::vector<MediaPlayer>& players,
                                         const std::map<std::string, PlayerActivity>& activity) {
  std::optional<std::size_t> best;
  // Tuples compare from left to right: playing, then latest start, then age. The complement makes
  // the smallest number the largest value, so first_seen 1 beats first_seen 2.
  auto rank = [&](std::size_t i) {
    const MediaPlayer& player = players[i];
    PlayerActivity seen;
    if (auto found = activity.find(player.name); found != activity.end()) seen = found->second;
    // Earlier-seen players win ties, so the choice does not flip between two idle players.
    return std::make_tuple(player.status == PlaybackStatus::Playing, seen.last_played,
                           ~seen.first_seen);
  };
  for (std::size_t i = 0; i < players.size(); ++i) {
    if (players[i].title.empty()) continue;
    if (!best || rank(i) > rank(*best)) best = i;
  }
  return best;
}

std::optional<MediaTimeline> player_timeline(const MediaPlayer& player, SteadyInstant now) {
  if (!player.length_us || *player.length_us <= 0 || !player.position_us) return std::nullopt;
  MediaTimeline timeline;
  timeline.duration = std::chrono::microseconds(*player.length_us);
  timeline.position = std::clamp(std::chrono::microseconds(*player.position_us),
                                 std::chrono::microseconds(0), timeline.duration);
  timeline.captured_at = now;
  timeline.position_enabled = player.can_seek;
  // A zero, negative, infinite or NaN rate becomes 1.0, as timeline_position multiplies by it.
  timeline.rate = std::isfinite(player.rate) && player.rate > 0 ? player.rate : 1.0;
  return timeline;
}

// Captured at 10 s of a 200 s track with rate 1.5 and asked 2 s later, 3 s are added and the
// result is 13 s. A paused track, or a now not after captured_at, gives the stored position.
std::chrono::microseconds timeline_position(const MediaTimeline& timeline, bool playing,
                                            SteadyInstant now) {
  const std::chrono::microseconds position =
      std::clamp(timeline.position, std::chrono::microseconds(0), timeline.duration);
  if (!playing || now <= timeline.captured_at) return position;
  const double moved =
      std::chrono::duration<double, std::micro>(now - timeline.captured_at).count() * timeline.rate;
  // Compared before adding, so that a track near the largest length cannot overflow.
  const std::int64_t left = (timeline.duration - position).count();
  if (!(moved < static_cast<double>(left))) return timeline.duration;
  const auto step = static_cast<std::int64_t>(moved);
  // Compared again as integers, because a very large left may be rounded up when converted to
  // double above.
  return step >= left ? timeline.duration : position + std::chrono::microseconds(step);
}

void media_session_thread(std::shared_ptr<MediaChannel> channel, MediaWorkerParts parts,
                          MediaUpdate update) {
  // Held here because the worker keeps only a reference: the source must outlive it, and is
  // stopped after the worker is destroyed.
  std::unique_ptr<platform::MediaSource> source = std::move(parts.source);
  auto started =
      source->start([channel] { channel->send(MediaCommand::of(MediaCommand::Kind::Refresh)); });
  if (!started) {
    log::warn(TARGET, "media: " + started.error());
    channel->close();
    update(std::nullopt);
    return;
  }
  channel->send(MediaCommand::of(MediaCommand::Kind::Refresh));
  {
    Worker worker(channel, *source, std::move(parts), std::move(update));
    worker.run();
    // From here on, refreshes from the source's callback or from timers still sleeping are refused
    // instead of piling up unread.
    channel->close();
  }
  source->stop();
}

}  // namespace quorvel
