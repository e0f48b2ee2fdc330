/*
 * Keeps the notch above ordinary windows by watching for desktop reports on one side and repairing
 * the stacking on the main thread on the other. A report raises GUARD_WAKER under guard_mutex; the
 * guard thread turns it into deadlines in its own GuardSchedule, and when one falls due it runs
 * ensure_topmost on the main thread and waits for it. NotchState carries what the threads share,
 * while the schedule belongs to the guard thread and needs no lock. The guard thread and the
 * report handler hold the application weakly, so neither keeps it alive. ensure_topmost does
 * nothing while NOTCH_HWND is 0.
 */
#include "core/notch/topmost.hpp"

#include <algorithm>
#include <memory>

#include "core/state/app.hpp"
#include "core/base/log.hpp"
#include "core/base/threads.hpp"
#include "core/notch/notch_state.hpp"
#include "core/notch/on_main.hpp"
#include "core/notch/placement.hpp"
#include "core/notch/watcher.hpp"

namespace quorvel {

namespace {

constexpr const char* TARGET = "quorvel_lib::platform";
// Kept in ascending order: GuardSchedule::next returns the first pending instant as the earliest.
constexpr std::chrono::milliseconds GUARD_STEPS[] = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(150), std::chrono::milliseconds(1000)};

// Sums are taken in 64 bits so that a position plus a size cannot overflow. Touching edges do not
// overlap: with a spanning x 0 to 100 and b starting at 100, b.x < 100 is false.
bool overlaps(const platform::Rect& a, const platform::Rect& b) {
  return std::int64_t{a.x} < std::int64_t{b.x} + b.width &&
         std::int64_t{b.x} < std::int64_t{a.x} + a.width &&
         std::int64_t{a.y} < std::int64_t{b.y} + b.height &&
         std::int64_t{b.y} < std::int64_t{a.y} + a.height;
}

std::string class_of(platform::DesktopWindows& windows, platform::NativeWindow window) {
  std::optional<platform::WindowInfo> info = windows.window_info(window);
  return info ? info->class_name : "";
}

// The notch's visible rectangle on the screen: the last applied region's notch, else the window.
std::optional<platform::Rect> notch_screen_rect(App& app) {
  const NotchRect& r = notch_state(app).NOTCH_RECT;
  const platform::Rect rect{r.left.load(), r.top.load(), r.right.load() - r.left.load(),
                            r.bottom.load() - r.top.load()};
  // Edges that enclose nothing, such as left and right both 0, mean there is no usable region, and
  // the whole window stands in for it.
  if (rect.width > 0 && rect.height > 0) return rect;
  Result<platform::Rect> window = app.shell().window_rect(NOTCH_WINDOW);
  if (!window) return std::nullopt;
  return window.value();
}

// The shared state keeps the mutex and condition variable alive even after the application is
// gone. The application itself is locked only for the length of one check.
void topmost_guard(const std::weak_ptr<App>& weak, const std::shared_ptr<NotchState>& state) {
  // Real time: the guard's short waits are not the decisions tests look at (GuardSchedule is).
  const std::shared_ptr<Clock> clock = system_clock();
  GuardSchedule schedule;
  while (true) {
    bool woken = false;
    {
      std::unique_lock lock(state->guard_mutex);
      // Testing the counter rather than relying on the notification means a wake-up that came
      // while a check was running is still seen.
      auto ready = [&] { return state->GUARD_WAKER > 0 || state->guard_closed; };
      if (std::optional<SteadyInstant> next = schedule.next()) {
        const auto left = *next - clock->now();
        // A deadline that has already passed gives a negative wait, raised here to zero so the
        // loop goes straight on.
        state->guard_wake.wait_for(lock, std::max(left, std::chrono::nanoseconds(0)), ready);
      } else {
        state->guard_wake.wait(lock, ready);
      }
      if (state->guard_closed) return;
      woken = state->GUARD_WAKER > 0;
      // Wake-ups that piled up since the last turn collapse into one new schedule.
      state->GUARD_WAKER = 0;
    }
    const SteadyInstant now = clock->now();
    if (woken) schedule.wake(now);
    // After a wake-up this is true at once, because the first step is 0 ms.
    if (!schedule.take_due(now)) continue;
    std::shared_ptr<App> app = weak.lock();
    if (!app) return;
    // Runs with guard_mutex released, so wake_guard can still take it while this thread waits for
    // the main one.
    run_on_main_and_wait(*app, [app] { ensure_topmost(*app); });
  }
}

}  // namespace

void GuardSchedule::wake(SteadyInstant now) {
  // Woken at 0 ms and again at 100 ms, the list becomes 100, 250 and 1100; the old 150 and 1000
  // are dropped.
  pending_.clear();
  for (auto step : GUARD_STEPS) pending_.push_back(now + step);
}

bool GuardSchedule::take_due(SteadyInstant now) {
  // remove_if keeps the order of what stays, so the front remains the earliest. For a wake-up at
  // 0, a call at 200 ms removes 150 and leaves 1000.
  const auto due =
      std::remove_if(pending_.begin(), pending_.end(), [&](SteadyInstant at) { return at <= now; });
  const bool any = due != pending_.end();
  pending_.erase(due, pending_.end());
  return any;
}

std::optional<SteadyInstant> GuardSchedule::next() const {
  if (pending_.empty()) return std::nullopt;
  return pending_.front();
}

std::optional<platform::NativeWindow> covering_window(
    const std::vector<platform::NativeWindow>& stacking, platform::NativeWindow notch,
    const platform::Rect& notch_rect,
    const std::function<std::optional<platform::WindowInfo>(platform::NativeWindow)>& info) {
  auto it = std::find(stacking.begin(), stacking.end(), notch);
  if (it == stacking.end()) return std::nullopt;
  // Starts just past the notch, since windows earlier in the list lie below it.
  for (++it; it != stacking.end(); ++it) {
    std::optional<platform::WindowInfo> above = info(*it);
    if (!above || !above->visible || above->above) continue;
    // A window elsewhere on the screen hides nothing of the notch, whatever its place.
    if (!overlaps(above->frame, notch_rect)) continue;
    return *it;
  }
  return std::nullopt;
}

void ensure_topmost(App& app) {
  std::shared_ptr<platform::DesktopWindows> windows = app.state<platform::DesktopWindows>();
  if (!windows) return;
  const platform::NativeWindow notch = notch_state(app).NOTCH_HWND.load();
  if (notch == 0) return;
  std::string reason;
  Result<bool> dropped = windows->restore_overlay_hints(NOTCH_WINDOW);
  // When hints were put back the cover check is skipped for this pass; a failed restore goes on to
  // it like one that found nothing dropped.
  if (dropped && dropped.value()) {
    reason = "style dropped";
  } else {
    Result<bool> visible = app.shell().window_visible(NOTCH_WINDOW);
    // A hidden notch, for instance during a fullscreen window, must not be raised.
    if (!visible || !visible.value()) return;
    std::optional<platform::Rect> rect = notch_screen_rect(app);
    if (!rect) return;
    std::optional<platform::NativeWindow> cover =
        covering_window(windows->stacking_order(), notch, *rect,
                        [&](platform::NativeWindow w) { return windows->window_info(w); });
    if (!cover) return;
    std::optional<platform::WindowInfo> info = windows->window_info(*cover);
    reason = "under " + (info ? info->class_name : "") + " of " + (info ? info->program : "");
    if (Result<void> raised = windows->raise(NOTCH_WINDOW); !raised) {
      log::debug(TARGET, "cannot raise the notch: " + raised.error());
    }
  }
  log::warn(TARGET, "notch no longer always on top (" + reason + ", foreground: " +
                        class_of(*windows, windows->active_window()) + "), restored");
}

void foreground_changed(App& app, platform::NativeWindow window) {
  NotchState& state = notch_state(app);
  // LAST_FOREGROUND is where typing.cpp returns the keyboard, so neither "no window" nor the notch
  // itself may replace it.
  if (window != 0 && window != state.NOTCH_HWND.load()) state.LAST_FOREGROUND = window;
  wake_guard(app);
}

void wake_guard(App& app) {
  NotchState& state = notch_state(app);
  std::lock_guard lock(state.guard_mutex);
  // Changed under the mutex, so the guard cannot miss it between testing its condition and going
  // to sleep.
  ++state.GUARD_WAKER;
  state.guard_wake.notify_all();
}

Result<void> install_topmost_guard(const std::shared_ptr<App>& handle) {
  App& app = *handle;
  std::shared_ptr<platform::DesktopWindows> windows = app.state<platform::DesktopWindows>();
  if (!windows) return {};  // a desktop that reports nothing about its windows
  Result<platform::NativeWindow> native = windows->native_window(NOTCH_WINDOW);
  if (!native) return fail(native.error());
  NotchState& state = notch_state(app);
  // Stored before the thread and the handler start, because both compare windows against it.
  state.NOTCH_HWND = native.value();
  spawn_thread("topmost-guard", [weak = std::weak_ptr<App>(handle),
                                 shared = app.state<NotchState>()] {
    topmost_guard(weak, shared);
  }).detach();
  // Later changes arrive through on_change; the window active right now has to be read here.
  if (const platform::NativeWindow active = windows->active_window(); active != native.value()) {
    state.LAST_FOREGROUND = active;
  }
  windows->on_change([weak = std::weak_ptr<App>(handle)](platform::DesktopChange change) {
    std::shared_ptr<App> app = weak.lock();
    if (!app) return;
    switch (change) {
      case platform::DesktopChange::ActiveWindow:
        if (auto desktop = app->state<platform::DesktopWindows>()) {
          foreground_changed(*app, desktop->active_window());
        }
        break;
      case platform::DesktopChange::Stacking:
        wake_guard(*app);
        break;
      case platform::DesktopChange::Screens:
      case platform::DesktopChange::OwnWindow:
        break;
    }
    // Runs for each kind of change, including the two that leave the guard asleep.
    wake_watcher(*app);
  });
  return {};
}

}  // namespace quorvel
