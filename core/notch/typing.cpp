/*
 * Moves the notch between a passive overlay and a window that takes typed input, and reacts to its
 * focus, size and scale events. set_notch_typing changes TYPING and TYPING_SINCE, and the event
 * handler reads them to tell a wanted focus from an unwanted one. LAST_FOREGROUND, kept up to date
 * by foreground_changed in the topmost guard, names the window that gets the keyboard back. Where
 * the application has no DesktopWindows, the hint and focusable steps are skipped and focusing is
 * left to the shell.
 */
#include "core/notch/typing.hpp"

#include <memory>

#include "core/state/app.hpp"
#include "core/base/log.hpp"
#include "core/notch/notch_state.hpp"
#include "core/notch/placement.hpp"
#include "core/platform/desktop_windows.hpp"

namespace quorvel {

namespace {

constexpr const char* TARGET = "quorvel_lib::notch";

// Used for the log line, so a missing desktop, no active window and an unknown window all simply
// give an empty name.
std::string active_class(platform::DesktopWindows* windows) {
  if (windows == nullptr) return "";
  const platform::NativeWindow active = windows->active_window();
  if (active == 0) return "";
  std::optional<platform::WindowInfo> info = windows->window_info(active);
  return info ? info->class_name : "";
}

// Hands the keyboard back to the window that had it, when that window still exists.
void give_back_foreground(App& app, platform::DesktopWindows* windows) {
  if (windows == nullptr) return;
  const platform::NativeWindow last = notch_state(app).LAST_FOREGROUND.load();
  // 0 means no other window was recorded. The lookup is needed because the recorded window may
  // have closed since.
  if (last == 0 || !windows->window_info(last)) return;
  if (Result<void> given = windows->activate(last); !given) {
    log::warn(TARGET, "cannot give the keyboard back: " + given.error());
  }
}

}  // namespace

bool typing_settled(std::optional<SteadyInstant> since, SteadyInstant now) {
  // With a start at 1000 ms, a loss at 1299 does not count and one at 1300 does.
  return since && now >= *since && now - *since >= TYPING_SETTLE;
}

void apply_overlay_styles(App& app, std::string_view window) {
  std::shared_ptr<platform::DesktopWindows> windows = app.state<platform::DesktopWindows>();
  if (!windows) return;
  if (Result<bool> restored = windows->restore_overlay_hints(window); !restored) {
    log::warn(TARGET, "cannot restore overlay styles: " + restored.error());
  }
}

Result<void> make_tool_window(App& app, std::string_view window) {
  if (Result<void> shown = app.shell().show_window(window); !shown) return shown;
  std::shared_ptr<platform::DesktopWindows> windows = app.state<platform::DesktopWindows>();
  // Without desktop support, showing the window is all there is to do, and that counts as success.
  if (!windows) return {};
  Result<platform::NativeWindow> native = windows->native_window(window);
  if (!native) return fail(native.error());
  Result<bool> restored = windows->restore_overlay_hints(window);
  if (!restored) return fail(restored.error());
  return {};
}

Result<void> force_foreground(App& app, std::string_view window) {
  std::shared_ptr<platform::DesktopWindows> windows = app.state<platform::DesktopWindows>();
  if (!windows) return app.shell().focus_window(window);
  Result<platform::NativeWindow> native = windows->native_window(window);
  if (!native) return fail(native.error());
  // Whether the window manager lets the window come forward is its decision; nothing to report.
  if (Result<void> taken = windows->take_foreground(window); !taken) {
    log::debug(TARGET, "the window manager kept the foreground: " + taken.error());
  }
  return {};
}

void set_notch_typing(App& app, bool typing, bool give_back) {
  NotchState& state = notch_state(app);
  // A repeated call changes nothing, so the first start time stands. Setting the flag before any
  // focus moves also matters: the focus events caused below then find the new value and are not
  // taken for a lost or unasked-for focus.
  if (state.TYPING.exchange(typing) == typing) return;
  {
    std::lock_guard lock(state.typing_mutex);
    // The optional start time is not atomic, hence the mutex around it here and in the event
    // handler.
    state.TYPING_SINCE = typing ? std::optional(state.clock->now()) : std::nullopt;
  }
  platform::Shell& shell = app.shell();
  if (!shell.window_exists(NOTCH_WINDOW)) return;
  std::shared_ptr<platform::DesktopWindows> windows = app.state<platform::DesktopWindows>();

  Result<void> switched;
  if (typing) {
    // Each step runs only if the one before succeeded: the window must be focusable before it can
    // take the foreground and the keyboard.
    switched = windows ? windows->set_focusable(NOTCH_WINDOW, true) : Result<void>();
    if (switched) switched = force_foreground(app, NOTCH_WINDOW);
    if (switched) switched = shell.focus_window(NOTCH_WINDOW);
  } else {
    switched = windows ? windows->set_focusable(NOTCH_WINDOW, false) : Result<void>();
    // Does not depend on the switch above, so the keyboard goes back even when set_focusable
    // failed.
    if (give_back) give_back_foreground(app, windows.get());
  }
  if (!switched) log::warn(TARGET, "cannot change typing in the notch: " + switched.error());
  log::info(TARGET, std::string("typing in the notch ") + (typing ? "started" : "ended") +
                        ": foreground " + active_class(windows.get()));
  apply_overlay_styles(app, NOTCH_WINDOW);
}

void on_notch_window_event(App& app, std::string_view label, platform::WindowEvent event) {
  if (label != NOTCH_WINDOW) return;
  NotchState& state = notch_state(app);
  switch (event) {
    case platform::WindowEvent::Unfocused: {
      // Copied out so the lock is released before set_notch_typing, which takes the same mutex.
      std::optional<SteadyInstant> since;
      {
        std::lock_guard lock(state.typing_mutex);
        since = state.TYPING_SINCE;
      }
      if (typing_settled(since, state.clock->now()) && state.TYPING.load()) {
        // No give-back here: the keyboard has already left the notch, and activating
        // LAST_FOREGROUND could take it from the window that now has it.
        set_notch_typing(app, false, false);
        // Tells the front end about an end of typing it did not ask for.
        app.emit("typing-lost", Json(nullptr));
      }
      break;
    }
    case platform::WindowEvent::Focused:
      // While typing is on, gaining the focus is expected and left alone.
      if (!state.TYPING.load()) {
        log::info("quorvel_lib", "notch took the focus, given back");
        give_back_foreground(app, app.state<platform::DesktopWindows>().get());
      }
      break;
    case platform::WindowEvent::Resized:
    case platform::WindowEvent::ScaleChanged: {
      if (!app.shell().window_exists(NOTCH_WINDOW)) break;
      // Handed to the main loop rather than placed inside the window's own event; the resize
      // that placing may cause brings one more placement, which finds the size right.
      app.shell().run_on_main([&app] { reposition_notch(app); });
      break;
    }
    default:
      break;
  }
}

}  // namespace quorvel
