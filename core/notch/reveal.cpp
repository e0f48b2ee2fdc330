/*
 * Shows the notch for a short time while a fullscreen window keeps it hidden, and tells the front
 * end which module to highlight. A request emits the spotlight event, then, if the notch is hidden
 * for fullscreen and not by the user, stores a deadline and starts a detached thread. That thread
 * raises and shows the window on the main thread, sleeps until its deadline and hides the window
 * again if the reveal is still its to end. Overlapping reveals share one deadline under
 * reveal_mutex, while a separate count of running threads lets a caller wait for them to finish.
 */
#include "core/notch/reveal.hpp"

#include <memory>
#include <optional>
#include <thread>

#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/state/module.hpp"
#include "core/base/log.hpp"
#include "core/base/threads.hpp"
#include "core/notch/notch_state.hpp"
#include "core/notch/on_main.hpp"
#include "core/notch/placement.hpp"
#include "core/notch/typing.hpp"
#include "core/platform/desktop_windows.hpp"

namespace quorvel {

namespace {

constexpr const char* TARGET = "quorvel_lib::notch";

// Counts a thread of the notch state from its start to its end.
struct Running {
  explicit Running(NotchState& s) : state(s) {
    std::lock_guard lock(state.threads_mutex);
    ++state.running_threads;
  }
  ~Running() {
    std::lock_guard lock(state.threads_mutex);
    --state.running_threads;
    state.threads_ended.notify_all();
  }
  NotchState& state;
};

// Does nothing on a desktop that registers no DesktopWindows; a failure is logged and the reveal
// carries on.
void set_over_fullscreen(App& app, bool over) {
  if (auto windows = app.state<platform::DesktopWindows>()) {
    if (Result<void> set = windows->set_over_fullscreen(NOTCH_WINDOW, over); !set) {
      log::warn(TARGET, "cannot change the notch's place over fullscreen windows: " + set.error());
    }
  }
}

void reveal_thread(App& app, bool already_shown, SteadyInstant deadline) {
  NotchState& state = notch_state(app);
  if (!already_shown) {
    state.clock->sleep_for(REVEAL_SHOW_DELAY);
    run_on_main_and_wait(app, [&app] {
      // The fullscreen window sits above every ordinary window: the notch goes above it.
      set_over_fullscreen(app, true);
      if (Result<void> shown = make_tool_window(app, NOTCH_WINDOW); !shown) {
        log::warn(TARGET, "cannot reveal the notch: " + shown.error());
      }
    });
  }
  state.clock->sleep_until(deadline);

  bool ends = false;
  {
    // A deadline moved earlier works too: if a reveal due at 5 s is replaced by one due at 3 s,
    // the second thread ends it at 3 s and clears the deadline, so the first wakes at 5 s, finds
    // none and leaves.
    std::lock_guard lock(state.reveal_mutex);
    if (state.FULLSCREEN_HIDDEN.load() && state.REVEAL_DEADLINE &&
        state.clock->now() >= *state.REVEAL_DEADLINE) {
      // With the deadline cleared, the next reveal sees already_shown as false and shows the
      // window again.
      state.REVEAL_DEADLINE.reset();
      ends = true;
    }
  }
  // Otherwise the fullscreen window has gone (the watcher shows the notch), or a later reveal
  // moved the deadline and its own thread ends the reveal.
  if (!ends) return;
  // The lock is released by now, so waiting for the main thread does not hold up a new reveal that
  // needs reveal_mutex.
  run_on_main_and_wait(app, [&app] {
    if (Result<void> hidden = app.shell().hide_window(NOTCH_WINDOW); !hidden) {
      log::warn(TARGET, "cannot hide the notch again: " + hidden.error());
    }
    set_over_fullscreen(app, false);
  });
  app.emit("reveal-end", Json(nullptr));
}

}  // namespace

Json spotlight_payload(std::string_view module, std::chrono::nanoseconds duration) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  Json payload = Json::object();
  payload["module"] = std::string(module);
  // Part milliseconds are dropped, so 1,999,999 ns gives 1, and a negative duration gives 0.
  payload["ms"] = static_cast<std::uint64_t>(ms < 0 ? 0 : ms);
  return payload;
}

void spotlight_module(App& app, std::string_view module, std::chrono::nanoseconds duration) {
  app.emit("spotlight", spotlight_payload(module, duration));
}

void spotlight_module(const ModuleContext& module, std::chrono::nanoseconds duration) {
  if (module.app) spotlight_module(*module.app, module.id, duration);
}

void reveal_module(App& app, std::string_view module, std::chrono::nanoseconds duration) {
  // Sent before the checks below, so the module is highlighted even when no reveal follows.
  spotlight_module(app, module, duration);
  NotchState& state = notch_state(app);
  if (!state.FULLSCREEN_HIDDEN.load()) return;  // the notch shows anyway
  if (auto app_state = app.state<AppState>(); app_state && app_state->hidden_by_user.load()) {
    return;
  }
  // Starts false, so the reveal is dropped unless the main thread has found the window.
  auto exists = std::make_shared<std::atomic<bool>>(false);
  run_on_main_and_wait(app, [&app, exists] { *exists = app.shell().window_exists(NOTCH_WINDOW); });
  if (!exists->load()) return;

  const SteadyInstant now = state.clock->now();
  const SteadyInstant deadline =
      now + std::max(duration, std::chrono::nanoseconds(0)) + REVEAL_TAIL;
  bool already_shown = false;
  {
    std::lock_guard lock(state.reveal_mutex);
    // Read before the deadline is replaced and under the same lock, so of two overlapping reveals
    // the later one leaves the showing to the first.
    already_shown = state.REVEAL_DEADLINE && *state.REVEAL_DEADLINE > now;
    state.REVEAL_DEADLINE = deadline;  // always replaces the previous one, earlier or later
  }
  app.emit("reveal", spotlight_payload(module, duration));
  auto running = std::make_shared<Running>(state);
  spawn_thread("reveal", [&app, already_shown, deadline, running] {
    reveal_thread(app, already_shown, deadline);
  }).detach();
}

void reveal_module(const ModuleContext& module, std::chrono::nanoseconds duration) {
  if (module.app) reveal_module(*module.app, module.id, duration);
}

// Sleeps on the calling thread, which is why the media key path gives it a thread of its own.
void delayed_media_reveal(App& app) {
  notch_state(app).clock->sleep_for(MEDIA_REVEAL_DELAY);
  reveal_module(app, "media", std::chrono::seconds(3));
}

bool fullscreen_hidden(App& app) { return notch_state(app).FULLSCREEN_HIDDEN.load(); }

void reveal_media_after_key(App& app) {
  // Counted from here, so that wait_for_reveals also waits for a thread still asleep.
  auto running = std::make_shared<Running>(notch_state(app));
  spawn_thread("media-key-reveal", [&app, running] { delayed_media_reveal(app); }).detach();
}

// Returns false if threads are still running at the limit. A media key thread keeps its own count
// until reveal_module has counted the reveal thread, so the total cannot touch zero between the
// two.
bool wait_for_reveals(App& app, std::chrono::milliseconds limit) {
  NotchState& state = notch_state(app);
  std::unique_lock lock(state.threads_mutex);
  return state.threads_ended.wait_for(lock, limit, [&] { return state.running_threads == 0; });
}

}  // namespace quorvel
