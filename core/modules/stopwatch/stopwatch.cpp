/*
 * Keeps a stopwatch as a start instant plus the time gathered before it, so nothing has to be
 * counted while it runs. Actions change that state under state_mutex_ and then publish. One ticker
 * thread publishes again at each whole second while the stopwatch runs, and otherwise sleeps on
 * the alarm that publish() rings.
 */
#include "core/modules/stopwatch/stopwatch.hpp"

#include <algorithm>

#include "core/state/app.hpp"
#include "core/state/content.hpp"
#include "core/base/threads.hpp"
#include "core/modules/timer/timer.hpp"

namespace quorvel {

using namespace std::chrono_literals;

std::chrono::nanoseconds StopwatchState::elapsed(SteadyInstant now) const {
  if (!started) return accumulated;
  // Paused at 3 s and resumed, it shows 5.5 s after another 2.5 s. A now earlier than the start
  // adds nothing.
  return accumulated + std::max<std::chrono::nanoseconds>(now - *started, 0ns);
}

StopwatchModule::StopwatchModule() : StopwatchModule(system_time_source()) {}

// alarm_ is made from time_, so time_ must stay declared first.
StopwatchModule::StopwatchModule(std::shared_ptr<TimeSource> time)
    : time_(std::move(time)), alarm_(time_->alarm()) {}

void StopwatchModule::publish() {
  // Every change of the state is published: a start or a resume wakes the idle ticker.
  alarm_->ring();
  std::shared_ptr<App> app;
  {
    std::lock_guard lock(app_mutex_);
    app = app_.lock();
  }
  if (app) publish_content(*app);
}

void StopwatchModule::start(ModuleContext context) {
  {
    std::lock_guard lock(app_mutex_);
    app_ = context.app;
  }
  active_ = true;
  // The ticker is started once and kept across stop() and later starts. shared_from_this() needs
  // the module to be owned by a shared_ptr already.
  if (!ticker_started_.exchange(true)) {
    auto self = shared_from_this();
    spawn_thread("stopwatch-ticker", [self] { self->run_ticker(); }).detach();
  }
  publish();
}

void StopwatchModule::stop() {
  // Cleared before publishing, so that content() returns no items.
  active_ = false;
  {
    std::lock_guard lock(state_mutex_);
    state_ = StopwatchState{};
  }
  publish();
}

std::vector<ContentItem> StopwatchModule::content() {
  if (!active_) return {};
  StopwatchState state;
  {
    std::lock_guard lock(state_mutex_);
    state = state_;
  }
  const SteadyInstant now = time_->steady_now();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(state.elapsed(now));

  ContentItem item;
  item.id = "stopwatch";
  item.title = translate("stopwatch.name");
  item.label =
      duration_text(static_cast<std::uint64_t>(std::max<std::int64_t>(seconds.count(), 0)));
  const ItemAction start{"start", translate("action.start"), Icon::Play};
  const ItemAction pause{"pause", translate("action.pause"), Icon::Pause};
  const ItemAction reset{"reset", translate("action.reset"), Icon::Reset};
  if (state.started) {
    item.actions = {pause, reset};
    item.tone = Tone::Active;
    item.activity = ItemActivity::Running;
    item.bubble = true;
  } else if (state.idle()) {
    item.actions = {start};
    item.quiet = true;
  } else {
    item.actions = {start, reset};
    item.detail = translate("item.paused");
    item.bubble = true;
  }
  return {std::move(item)};
}

void StopwatchModule::action(const std::string& /*item*/, const std::string& action) {
  const SteadyInstant now = time_->steady_now();
  {
    std::lock_guard lock(state_mutex_);
    if (action == "start") {
      if (!state_.started) state_.started = now;
    } else if (action == "pause") {
      if (state_.started) {
        // Must come before started is reset, since elapsed() would then leave out the current run.
        state_.accumulated = state_.elapsed(now);
        state_.started.reset();
      }
    } else if (action == "reset") {
      state_ = StopwatchState{};
    } else {
      return;
    }
  }
  // Called after state_mutex_ is released, because content() takes the same non-recursive mutex.
  publish();
}

bool StopwatchModule::running() {
  std::lock_guard lock(state_mutex_);
  return state_.started.has_value();
}

std::optional<std::chrono::nanoseconds> StopwatchModule::ticker_wait() {
  const SteadyInstant now = time_->steady_now();
  std::lock_guard lock(state_mutex_);
  if (!state_.started) return std::nullopt;
  const auto into_second = state_.elapsed(now) % 1s;
  // At 5.3 s elapsed the wait is 700 ms. Exactly on a second it is a full second, as a zero wait
  // would make the ticker spin.
  return into_second == 0ns ? std::chrono::nanoseconds(1s) : 1s - into_second;
}

void StopwatchModule::run_ticker() {
  for (;;) {
    if (auto wait = ticker_wait()) {
      time_->sleep_for(*wait);
      // A pause or reset during the wait has published already, and nothing moves now.
      if (active_ && running()) publish();
    } else {
      // Nothing runs: nothing to show until the next change of the state rings.
      alarm_->sleep();
    }
  }
}

}  // namespace quorvel
