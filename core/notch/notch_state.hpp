#pragma once
// The notch window's process-wide state, kept in one object registered with the application so
// that each test starts from a fresh one. The anchor lives with the status snapshot
// (core/state/status.hpp).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/geometry.hpp"
#include "core/settings/config.hpp"

namespace quorvel {

class App;

// One drag of the folded notch along its edge.
struct DragState {
  Placement placement;     // as it was when the drag started
  std::int32_t start = 0;  // the cursor's coordinate along that edge then (physical pixels)
};

// The notch's rectangle on the screen (physical pixels), as of the last applied region. Read
// without a lock by the pointer hook: each field is atomic on its own, so a reader may briefly
// see a mix of an old and a new rectangle.
struct NotchRect {
  std::atomic<std::int32_t> left{0};
  std::atomic<std::int32_t> top{0};
  std::atomic<std::int32_t> right{0};
  std::atomic<std::int32_t> bottom{0};
  std::atomic<std::int32_t> radius{0};
  std::atomic<Edge> edge{Edge::Top};
  std::atomic<bool> detached{false};
};

// The watcher's wake channel, shared with its thread: the state going (with its application)
// closes it, and the thread ends.
struct WatcherWake {
  std::mutex mutex;
  std::condition_variable wake;
  bool woken = false;
  bool closed = false;

  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    wake.notify_all();
  }
};

struct NotchState {
  ~NotchState() { watcher->close(); }

  // The shapes the front end last reported; none until then and after a change of edge or
  // style. Never an empty list. Lock order: this mutex before the anchor's.
  std::mutex shapes_mutex;
  std::optional<std::vector<Shape>> NOTCH_SHAPES;

  std::mutex drag_mutex;
  std::optional<DragState> DRAG_STATE;

  std::atomic<bool> TUCKED{false};
  std::atomic<std::uint64_t> LEAVE_GENERATION{0};
  // Leave-watch threads still running (they end by themselves; counted so they can be awaited).
  std::mutex watches_mutex;
  std::condition_variable watches_ended;
  int running_watches = 0;

  NotchRect NOTCH_RECT;
  // Where the pointer broke through the cursor resistance, for the watcher's log: bit 63 set
  // when present, bit 62 the inner edge, bits 32 to 61 the mouse events, bits 0 to 31 the ms.
  std::atomic<std::uint64_t> CURSOR_ENTRY{0};

  // ---- Fullscreen hiding, reveals, typing and the topmost guard ----
  // The clock of reveals, typing and the guard's checks (tests set their own).
  std::shared_ptr<Clock> clock = system_clock();
  // The watcher keeps the notch hidden for a fullscreen window on its monitor.
  std::atomic<bool> FULLSCREEN_HIDDEN{false};
  // When the current reveal ends; none while no reveal runs.
  std::mutex reveal_mutex;
  std::optional<SteadyInstant> REVEAL_DEADLINE;
  // Typing in the notch, and since when.
  std::atomic<bool> TYPING{false};
  std::mutex typing_mutex;
  std::optional<SteadyInstant> TYPING_SINCE;
  // The notch's native window, and the last other window that had the keyboard (0: none).
  std::atomic<std::uint64_t> NOTCH_HWND{0};
  std::atomic<std::uint64_t> LAST_FOREGROUND{0};
  // Wakes the watcher for a change on the desktop or a step of ours.
  std::shared_ptr<WatcherWake> watcher = std::make_shared<WatcherWake>();
  // The topmost guard's wake channel: foreground changes queued for the guard thread. Closed
  // (never, while the program runs) ends the guard.
  std::mutex guard_mutex;
  std::condition_variable guard_wake;
  std::size_t GUARD_WAKER = 0;  // wake-ups not yet taken by the guard
  bool guard_closed = false;
  // Threads of this state still running (reveals), so that tests can wait for them.
  std::mutex threads_mutex;
  std::condition_variable threads_ended;
  int running_threads = 0;
};

// The application's notch state, registered on first use.
NotchState& notch_state(App& app);

}  // namespace quorvel
