#include "core/notch/watcher.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/base/log.hpp"
#include "core/base/threads.hpp"
#include "core/notch/notch_state.hpp"
#include "core/notch/on_main.hpp"
#include "core/notch/placement.hpp"
#include "core/notch/region.hpp"
#include "core/notch/resistance.hpp"
#include "core/notch/typing.hpp"
#include "core/state/settings_steps.hpp"

namespace quorvel {

namespace {

constexpr const char* TARGET = "quorvel_lib::notch";
// The desktop reports what the watcher looks at (the active window and its state, stacking,
// monitors and work areas, the notch's own hints and visibility), so a pass runs when a report
// or one of our own steps wakes it. This slow pass only catches what a desktop failed to report.
constexpr auto QUIET_PASS_INTERVAL = std::chrono::seconds(60);
// Changes on the desktop come in bursts (a window mapped, raised and focused); passes they
// cause are this far apart at least. A desktop that keeps answering a pass with another change
// (a window manager that drops the hints the pass put back) is answered ever more slowly, down
// to one pass a second.
constexpr auto WAKE_SPACING = std::chrono::milliseconds(50);
constexpr auto BUSY_SPACING = std::chrono::milliseconds(1000);

std::int64_t overlap(const platform::Rect& a, const platform::Rect& b) {
  const std::int64_t w =
      std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width) -
      std::max<std::int64_t>(a.x, b.x);
  const std::int64_t h =
      std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height) -
      std::max<std::int64_t>(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance from a rectangle's centre to the nearest point of another rectangle.
std::int64_t distance(const platform::Rect& rect, const platform::Rect& to) {
  const std::int64_t cx = std::int64_t{rect.x} + rect.width / 2;
  const std::int64_t cy = std::int64_t{rect.y} + rect.height / 2;
  const std::int64_t nx = std::clamp<std::int64_t>(cx, to.x, std::int64_t{to.x} + to.width);
  const std::int64_t ny = std::clamp<std::int64_t>(cy, to.y, std::int64_t{to.y} + to.height);
  return (cx - nx) * (cx - nx) + (cy - ny) * (cy - ny);
}

bool covers(const platform::Rect& outer, const platform::Rect& inner) {
  return outer.x <= inner.x && outer.y <= inner.y &&
         std::int64_t{outer.x} + outer.width >= std::int64_t{inner.x} + inner.width &&
         std::int64_t{outer.y} + outer.height >= std::int64_t{inner.y} + inner.height;
}

// The facts of the fullscreen decision, read through the platform.
bool fullscreen_decision(App& app, const std::vector<platform::Monitor>& monitors) {
  std::shared_ptr<AppState> state = app.state<AppState>();
  if (!state) return false;
  bool hide = false;
  {
    std::lock_guard lock(state->config_mutex);
    hide = state->config.hide_in_fullscreen;
  }
  if (!hide) return false;
  std::shared_ptr<platform::DesktopWindows> windows = app.state<platform::DesktopWindows>();
  if (!windows || !windows->native_window(NOTCH_WINDOW)) return false;
  const platform::NativeWindow active = windows->active_window();
  if (active == 0) return false;
  std::optional<platform::WindowInfo> info = windows->window_info(active);
  if (!info) return false;
  // The notch's monitor is the one placement puts it on, not the one its window reports: a
  // hidden window keeps telling where it was last shown, so after a move to another monitor the
  // window's own position would undo every hiding on the next pass.
  return covers_notch_monitor(*info, monitor_in_use(monitors, placement_snapshot(app).screen),
                              monitors);
}

std::string active_class(App& app) {
  std::shared_ptr<platform::DesktopWindows> windows = app.state<platform::DesktopWindows>();
  if (!windows) return "";
  std::optional<platform::WindowInfo> info = windows->window_info(windows->active_window());
  return info ? info->class_name : "";
}

void fullscreen_changed(App& app, bool fullscreen) {
  NotchState& state = notch_state(app);
  platform::Shell& shell = app.shell();
  Result<void> changed;
  if (fullscreen) {
    log::info(TARGET,
              "fullscreen app on the notch screen (" + active_class(app) + "): notch hidden");
    changed = shell.hide_window(NOTCH_WINDOW);
  } else {
    std::optional<SteadyInstant> deadline;
    {
      std::lock_guard lock(state.reveal_mutex);
      deadline = std::exchange(state.REVEAL_DEADLINE, std::nullopt);
    }
    if (deadline) app.emit("reveal-end", Json(nullptr));
    log::info(TARGET, "fullscreen app gone: notch shown");
    // A reveal may have left the window above everything; it goes back among the others.
    if (auto windows = app.state<platform::DesktopWindows>()) {
      if (Result<void> back = windows->set_over_fullscreen(NOTCH_WINDOW, false); !back) {
        changed = back;
      }
    }
    std::shared_ptr<AppState> app_state = app.state<AppState>();
    if (changed && !(app_state && app_state->hidden_by_user.load())) {
      changed = make_tool_window(app, NOTCH_WINDOW);
    }
  }
  if (!changed) log::warn(TARGET, "cannot change notch visibility: " + changed.error());
}

}  // namespace

std::optional<std::size_t> monitor_of(const platform::Rect& rect,
                                      const std::vector<platform::Monitor>& monitors,
                                      bool nearest) {
  std::optional<std::size_t> best;
  std::int64_t best_overlap = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const std::int64_t o = overlap(rect, monitors[i].bounds);
    if (o > best_overlap) {
      best_overlap = o;
      best = i;
    }
  }
  if (best || !nearest) return best;
  std::int64_t best_distance = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const std::int64_t d = distance(rect, monitors[i].bounds);
    if (!best || d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

bool covers_notch_monitor(const platform::WindowInfo& active,
                          std::optional<std::size_t> notch_monitor,
                          const std::vector<platform::Monitor>& monitors) {
  if (active.desktop_part) return false;
  const std::optional<std::size_t> monitor = monitor_of(active.frame, monitors, false);
  if (!monitor || monitor != notch_monitor) return false;
  if (!covers(active.frame, monitors[*monitor].bounds)) return false;
  return !active.titled;
}

bool screens_changed(const std::vector<platform::Monitor>& before,
                     const std::vector<platform::Monitor>& now) {
  return !std::equal(before.begin(), before.end(), now.begin(), now.end(),
                     [](const platform::Monitor& a, const platform::Monitor& b) {
                       return a.name == b.name && a.bounds == b.bounds && a.primary == b.primary;
                     });
}

std::optional<std::string> cursor_entry_text(std::uint64_t record) {
  if ((record >> 63) == 0) return std::nullopt;
  const bool inner = ((record >> 62) & 1) != 0;
  const std::uint64_t events = (record >> 32) & ((std::uint64_t{1} << 30) - 1);
  const std::uint64_t ms = record & 0xFFFFFFFFu;
  return std::string("cursor entered the notch through ") +
         (inner ? "the inner edge" : "a lateral edge") + ": " + std::to_string(ms) + " ms, " +
         std::to_string(events) + " mouse events";
}

bool watcher_pass(App& app, WatcherMemory& memory) {
  platform::Shell& shell = app.shell();
  if (!shell.window_exists(NOTCH_WINDOW)) return false;
  NotchState& state = notch_state(app);

  apply_overlay_styles(app, NOTCH_WINDOW);

  // One look at the monitors serves the whole pass.
  const std::vector<platform::Monitor> monitors = app.desktop().monitors();
  if (std::optional<platform::Rect> work = pick_monitor(monitors, placement_snapshot(app).screen)) {
    if (memory.work_area && *memory.work_area != *work) {
      Result<void> placed = place_notch(app, NOTCH_WINDOW);
      if (placed) placed = apply_notch_region(app, NOTCH_WINDOW);
      if (!placed) log::warn(TARGET, "failed to reposition notch: " + placed.error());
    }
    memory.work_area = *work;
  }

  // A monitor plugged in, unplugged or rearranged: an open settings window lists the monitors
  // as they are now.
  const bool changed = memory.monitors && screens_changed(*memory.monitors, monitors);
  memory.monitors = monitors;
  if (changed) notify(app, Notice::ScreensChanged);

  update_cursor_resistance(app);

  if (std::optional<std::string> entry = cursor_entry_text(take_cursor_entry(app))) {
    log::info(TARGET, *entry);
  }

  const bool fullscreen = fullscreen_decision(app, monitors);
  if (fullscreen == memory.fullscreen) return false;
  state.FULLSCREEN_HIDDEN = fullscreen;
  memory.fullscreen = fullscreen;
  fullscreen_changed(app, fullscreen);
  return true;
}

void wake_watcher(App& app) {
  WatcherWake& channel = *notch_state(app).watcher;
  std::lock_guard lock(channel.mutex);
  channel.woken = true;
  channel.wake.notify_all();
}

void start_notch_watcher(const std::shared_ptr<App>& app) {
  settings_steps(*app).wake_watcher = [](App& woken) { wake_watcher(woken); };
  std::shared_ptr<WatcherWake> channel = notch_state(*app).watcher;
  // The thread holds the application only during a pass: it ends once the application is gone
  // (tests make and drop several).
  spawn_thread("watcher", [weak = std::weak_ptr<App>(app->handle()), channel] {
    auto memory = std::make_shared<WatcherMemory>();
    auto again = std::make_shared<std::atomic<bool>>(true);  // the first pass runs at once
    auto spacing = WAKE_SPACING;
    while (true) {
      {
        std::unique_lock lock(channel->mutex);
        const bool asked = again->exchange(false);
        // Woken already while the last pass ran: the desktop may be answering our own changes.
        spacing = channel->woken && !asked ? std::min(spacing * 2, BUSY_SPACING) : WAKE_SPACING;
        if (!asked) {
          channel->wake.wait_for(lock, QUIET_PASS_INTERVAL,
                                 [&] { return channel->woken || channel->closed; });
        }
        channel->woken = false;
        if (channel->closed) return;
      }
      std::shared_ptr<App> app = weak.lock();
      if (!app) return;
      run_on_main_and_wait(*app, [app, memory, again] {
        // The notch was just hidden or shown: the next pass brings the cursor resistance in
        // step with it.
        if (watcher_pass(*app, *memory)) *again = true;
      });
      app.reset();
      std::this_thread::sleep_for(spacing);
    }
  }).detach();
}

}  // namespace quorvel
