/*
 * Follows the volume and mute state of the default output and carries out requests to change them.
 * Requests and server events go through one VolumeChannel, and run() handles them one at a time,
 * so the worker's state needs no lock of its own. The endpoint's callback only queues a command;
 * refresh() later reads the sink and compares it with `last_`. Changes made by set_level() and
 * toggle_mute() are noted in `own_` first, so that the server's answer is reported without an
 * announcement. When the server is lost, run() keeps trying to connect, with growing waits.
 */
#include "core/modules/volume/endpoint.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/base/log.hpp"

namespace quorvel {

namespace {

constexpr std::string_view LOG_TARGET = "quorvel_lib::modules::volume::endpoint";

// Keeps the fraction, which scaling needs, whereas percent_of_channels() cuts it off. The sum has
// 64 bits so that adding channels cannot overflow.
double average(const std::vector<std::uint32_t>& channels) {
  if (channels.empty()) return 0.0;
  std::uint64_t sum = 0;
  for (std::uint32_t channel : channels) sum += channel;
  return static_cast<double>(sum) / static_cast<double>(channels.size());
}

VolumeLevel level_of(const platform::SinkReading& sink) {
  return {sink.muted ? MuteState::Muted : MuteState::Unmuted, percent_of_channels(sink.channels)};
}

}  // namespace

// ---- Channel ---------------------------------------------------------------------------------

bool VolumeChannel::send(VolumeCommand command) {
  {
    std::lock_guard lock(mutex_);
    // After close() nothing is queued any more, and the sender learns it from the false.
    if (closed_) return false;
    queue_.push_back(command);
  }
  // Notified after the lock is released, so that the woken receiver does not run straight into it.
  ready_.notify_one();
  return true;
}

std::optional<VolumeCommand> VolumeChannel::receive_until(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Waits without limit when there is no deadline. The predicate ignores false wake-ups, and a
  // command already queued is returned even if the deadline has passed.
  std::unique_lock lock(mutex_);
  auto waiting = [&] { return !queue_.empty(); };
  if (deadline) {
    if (!ready_.wait_until(lock, *deadline, waiting)) return std::nullopt;
  } else {
    ready_.wait(lock, waiting);
  }
  VolumeCommand command = queue_.front();
  queue_.pop_front();
  return command;
}

std::optional<VolumeCommand> VolumeChannel::try_receive() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  VolumeCommand command = queue_.front();
  queue_.pop_front();
  return command;
}

void VolumeChannel::close() {
  // Drops what is still queued. Nobody is woken: run() is the one that receives, and it calls this
  // after its last wait.
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
}

// ---- Scale -----------------------------------------------------------------------------------

std::uint8_t percent_of_channels(const std::vector<std::uint32_t>& channels) {
  // The server averages with integer division; so do we, so that both sides agree on a level.
  if (channels.empty()) return 0;
  std::uint64_t sum = 0;
  for (std::uint32_t channel : channels) sum += channel;
  // Integer division cuts the fraction: channels 1 and 2 average to 1.
  const std::uint64_t avg = sum / channels.size();
  const long percent = std::lround(static_cast<double>(avg) * 100.0 / platform::VOLUME_NORM);
  // Levels above the norm read as 100, and the clamp keeps the value within 8 bits.
  return static_cast<std::uint8_t>(std::clamp<long>(percent, 0, 100));
}

std::uint32_t volume_of_percent(double percent) {
  // Written as a negation so that NaN gives 0 as well as zero and negative values.
  if (!(percent > 0.0)) return 0;
  const double volume = std::round(percent * platform::VOLUME_NORM / 100.0);
  // Limited while still a double, since converting a value that does not fit 32 bits is undefined.
  return static_cast<std::uint32_t>(std::min<double>(volume, platform::VOLUME_MAX));
}

// Moves the average to `target` and keeps the balance: channels 100 and 300 with target 400 have
// an average of 200, so each doubles, to 200 and 600. The limit on a single channel can flatten
// the balance near the top.
std::vector<std::uint32_t> scale_channels(const std::vector<std::uint32_t>& channels,
                                          std::uint32_t target) {
  const double avg = average(channels);
  std::vector<std::uint32_t> scaled(channels.size(), target);
  // Silent channels have no balance to keep and would mean a division by zero, so each gets the
  // target itself.
  if (avg <= 0.0) return scaled;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const double volume = std::round(channels[i] * (target / avg));
    scaled[i] = static_cast<std::uint32_t>(std::min<double>(volume, platform::VOLUME_MAX));
  }
  return scaled;
}

std::optional<std::uint32_t> key_step_target(const std::vector<std::uint32_t>& channels, bool up) {
  // Steps land on whole percents, so that a few presses after a slider move read as 52, 54...
  const double percent = average(channels) * 100.0 / platform::VOLUME_NORM;
  if (up) {
    // Nothing to do at the top. An output already louder than 100 percent is also left alone, as
    // the step would otherwise pull it down to 100.
    if (percent >= 100.0) return std::nullopt;
    return volume_of_percent(std::min(std::round(percent) + VOLUME_KEY_STEP, 100.0));
  }
  if (percent <= 0.0) return std::nullopt;
  return volume_of_percent(std::max(std::round(percent) - VOLUME_KEY_STEP, 0.0));
}

// ---- Own changes -----------------------------------------------------------------------------

void OwnChanges::expect(VolumeLevel level, Clock::time_point now) {
  pending_.push_back({level, now});
}

bool OwnChanges::answers(VolumeLevel seen, Clock::time_point now) {
  while (!pending_.empty() && now - pending_.front().at > KEEP) pending_.pop_front();
  // Searches from the newest and forgets the match with all older entries: with 40, 50 and 60
  // pending, seeing 50 leaves only 60. The server may skip levels in between, and those must not
  // hide a later change from outside.
  for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
    if (it->level == seen) {
      pending_.erase(pending_.begin(), it.base());
      return true;
    }
  }
  return false;
}

// ---- Worker ----------------------------------------------------------------------------------

std::chrono::milliseconds reconnect_delay(int attempt) {
  // Doubles from 250 ms: the third attempt waits 1 second, the sixth and later ones 8. The loop
  // ends at 8 seconds, so a high count cannot overflow.
  std::chrono::milliseconds delay{250};
  for (int i = 1; i < attempt && delay < std::chrono::seconds(8); ++i) delay *= 2;
  return std::min<std::chrono::milliseconds>(delay, std::chrono::seconds(8));
}

VolumeEndpointWorker::VolumeEndpointWorker(platform::AudioEndpointFactory factory,
                                           std::shared_ptr<VolumeChannel> channel,
                                           VolumeReport report,
                                           std::function<Clock::time_point()> now)
    : factory_(std::move(factory)),
      channel_(std::move(channel)),
      report_(std::move(report)),
      now_(std::move(now)) {}

VolumeEndpointWorker::~VolumeEndpointWorker() { disconnect(); }

void VolumeEndpointWorker::run() {
  // Without a way to reach a sound server there is nothing to retry: say so once, then only
  // wait for the end.
  if (!factory_) connect();
  for (;;) {
    // While there is no connection, commands are still taken between attempts, so a Shutdown need
    // not wait for the next one.
    if (!endpoint_ && factory_ && now_() >= next_attempt_) connect();
    std::optional<Clock::time_point> deadline;
    if (!endpoint_ && factory_) deadline = next_attempt_;
    auto command = channel_->receive_until(deadline);
    // No command means that the deadline for the next attempt has come; the loop goes round to
    // connect.
    if (!command) continue;
    if (!handle(*command)) break;
  }
  disconnect();
  channel_->close();
}

bool VolumeEndpointWorker::connect() {
  if (endpoint_) return true;
  if (!factory_) {
    log::warn(LOG_TARGET, "volume: no sound server support on this platform");
    report({}, false);
    return false;
  }
  std::unique_ptr<platform::AudioEndpoint> made = factory_();
  // Captures the channel and not the worker: the callback only queues, and the reading of the sink
  // is left to handle().
  Result<void> connected = made ? made->connect([channel = channel_](platform::AudioEvent event) {
    channel->send({event == platform::AudioEvent::Changed ? VolumeCommandKind::Changed
                                                          : VolumeCommandKind::ServerLost});
  })
                                : Result<void>(fail("no endpoint"));
  if (!connected) {
    ++failed_attempts_;
    // Once per outage: the attempts that follow would only repeat it.
    if (failed_attempts_ == 1) {
      log::info(LOG_TARGET, "volume: cannot reach the sound server (" + connected.error() + ")");
    }
    // Set on each failure; without it run() would try again at once, without a pause.
    next_attempt_ = now_() + reconnect_delay(failed_attempts_);
    if (!last_ || last_->mute != MuteState::NoOutput) report({}, false);
    return false;
  }
  if (failed_attempts_ > 0) log::info(LOG_TARGET, "volume: connected to the sound server");
  failed_attempts_ = 0;
  endpoint_ = std::move(made);
  // Forgets the output from before the outage, so that refresh() takes the current one as new and
  // shows it without an announcement.
  sink_name_.reset();
  own_.clear();
  refresh();
  return true;
}

void VolumeEndpointWorker::disconnect() {
  if (!endpoint_) return;
  endpoint_->disconnect();
  endpoint_.reset();
}

void VolumeEndpointWorker::drain() {
  // Handles what is queued now without waiting for more, and stops early at a Shutdown.
  while (auto command = channel_->try_receive()) {
    if (!handle(*command)) return;
  }
}

bool VolumeEndpointWorker::handle(const VolumeCommand& command) {
  switch (command.kind) {
    case VolumeCommandKind::SetLevel:
      set_level(command.payload);
      return true;
    case VolumeCommandKind::ToggleMute:
      toggle_mute();
      return true;
    case VolumeCommandKind::Key:
      key(command.payload);
      return true;
    case VolumeCommandKind::Changed:
      // A Changed queued before the loss may arrive after the endpoint is gone, and refresh() uses
      // it unchecked.
      if (endpoint_) refresh();
      return true;
    case VolumeCommandKind::ServerLost:
      // A repeated ServerLost must not push the next attempt further away.
      if (!endpoint_) return true;
      log::info(LOG_TARGET, "volume: lost the sound server; reconnecting");
      disconnect();
      sink_name_.reset();
      own_.clear();
      next_attempt_ = now_() + reconnect_delay(1);
      if (!last_ || last_->mute != MuteState::NoOutput) report({}, false);
      return true;
    case VolumeCommandKind::Shutdown:
      return false;
  }
  return false;
}

void VolumeEndpointWorker::report(VolumeLevel level, bool announce) {
  // Kept even when there is no callback, because refresh() compares against it.
  last_ = level;
  if (report_) report_(level.mute, level.percent, announce);
}

void VolumeEndpointWorker::refresh() {
  auto read = endpoint_->default_sink();
  if (!read || !read.value()) {
    // Logged when an output disappears or on the first look. `sink_name_` is cleared below, so
    // further reads without an output stay silent.
    if (sink_name_ || !last_) {
      log::info(LOG_TARGET, "volume: no default output (" +
                                (read ? std::string("the server has none") : read.error()) + ")");
    }
    sink_name_.reset();
    if (!last_ || last_->mute != MuteState::NoOutput) report({}, false);
    return;
  }
  const platform::SinkReading& sink = *read.value();
  const VolumeLevel level = level_of(sink);
  // A new default output, or the first one after none: shown without asking for attention.
  if (sink_name_ != sink.name || !last_ || last_->mute == MuteState::NoOutput) {
    sink_name_ = sink.name;
    // Levels still awaited belonged to the old output and could wrongly match the new one.
    own_.clear();
    report(level, false);
    return;
  }
  // The server also says "changed" when playback starts or stops: nothing to show then.
  if (*last_ == level) return;
  report(level, !own_.answers(level, now_()));
}

std::optional<platform::SinkReading> VolumeEndpointWorker::current_sink() {
  // Read anew for each request, as the default output, its balance or its mute state may have
  // changed since the last report.
  if (!endpoint_) return std::nullopt;
  auto read = endpoint_->default_sink();
  if (!read || !read.value()) return std::nullopt;
  return *read.value();
}

void VolumeEndpointWorker::set_level(std::uint8_t percent) {
  auto sink = current_sink();
  if (!sink) return;
  const auto channels = scale_channels(sink->channels, volume_of_percent(percent));
  // The expected percent comes from the scaled channels, not from the request, because rounding
  // and the channel limit can make them differ.
  VolumeLevel expected{sink->muted ? MuteState::Muted : MuteState::Unmuted,
                       percent_of_channels(channels)};
  own_.expect(expected, now_());
  (void)endpoint_->set_volume(sink->name, channels);
  // Raising the level of a muted output also unmutes it. The server may report both stages, first
  // the new level still muted and then unmuted, so each is expected before its call.
  if (percent > 0 && sink->muted) {
    expected.mute = MuteState::Unmuted;
    own_.expect(expected, now_());
    (void)endpoint_->set_mute(sink->name, false);
  }
}

void VolumeEndpointWorker::toggle_mute() {
  auto sink = current_sink();
  if (!sink) return;
  // Noted before the call, so that the answer finds it however soon it comes.
  own_.expect(
      {sink->muted ? MuteState::Unmuted : MuteState::Muted, percent_of_channels(sink->channels)},
      now_());
  (void)endpoint_->set_mute(sink->name, !sink->muted);
}

void VolumeEndpointWorker::key(std::uint8_t code) {
  auto sink = current_sink();
  if (!sink) return;
  // A key's changes are not remembered as our own: the server's answers to them are announced
  // like any change from outside, and this report says so at once.
  if (code == VOLUME_KEY_UP || code == VOLUME_KEY_DOWN) {
    // A volume key unmutes even when the level is at its end and no step follows.
    if (sink->muted) (void)endpoint_->set_mute(sink->name, false);
    if (auto target = key_step_target(sink->channels, code == VOLUME_KEY_UP)) {
      (void)endpoint_->set_volume(sink->name, scale_channels(sink->channels, *target));
    }
  } else if (code == VOLUME_KEY_MUTE) {
    (void)endpoint_->set_mute(sink->name, !sink->muted);
  }
  // Read back so that the report shows what the server holds now, not what was asked for.
  auto after = current_sink();
  if (!after) {
    refresh();
    return;
  }
  // Stored so that the next refresh() does not take this output for a new one. The report goes out
  // even if the level stayed the same, as with the up key at 100 percent.
  sink_name_ = after->name;
  report(level_of(*after), true);
}

}  // namespace quorvel
