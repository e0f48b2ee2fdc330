/*
 * Tells the notch window once that the pointer has gone, using one detached thread per watch. The
 * thread sleeps, asks the main loop for the cursor and compares it with a rectangle fixed when the
 * watch began. A generation number shared through NotchState decides which watch is current:
 * starting or cancelling raises it, and a thread holding an older number returns. A count under
 * watches_mutex lets wait_for_leave_watches see when the threads have ended.
 */
#include "core/notch/leave_watch.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/state/app.hpp"
#include "core/base/log.hpp"
#include "core/base/threads.hpp"
#include "core/notch/notch_state.hpp"
#include "core/notch/placement.hpp"

namespace quorvel {

namespace {

// The pointer is read on the main loop: the desktop's connection belongs to it.
std::optional<platform::Point> cursor_from_main(App& app) {
  struct Pending {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<platform::Point> cursor;
  };
  // Shared by both sides because the waiter may give up first; a task that runs late then still
  // writes into live memory.
  auto pending = std::make_shared<Pending>();
  app.shell().run_on_main([&app, pending] {
    std::optional<platform::Point> cursor = app.desktop().cursor_position();
    std::lock_guard lock(pending->mutex);
    pending->cursor = cursor;
    pending->done = true;
    pending->done_cv.notify_all();
  });
  std::unique_lock lock(pending->mutex);
  // A main loop that does not answer within a second counts as a cursor that cannot be read.
  if (!pending->done_cv.wait_for(lock, std::chrono::seconds(1), [&] { return pending->done; })) {
    return std::nullopt;
  }
  return pending->cursor;
}

}  // namespace

LeaveRect leave_rect(const Bounds& area, double scale, double window_x, double window_y) {
  // With scale 1.5, window_x 1920 and an area at x 100 of width 300, left is 1920 + 1.5 * 84 =
  // 2046 and right is 1920 + 1.5 * 416 = 2544. The margin is logical, so it grows with the scale.
  return LeaveRect{window_x + scale * (area.x - LEAVE_MARGIN),
                   window_y + scale * (area.y - LEAVE_MARGIN),
                   window_x + scale * (area.x + area.width + LEAVE_MARGIN),
                   window_y + scale * (area.y + area.height + LEAVE_MARGIN)};
}

Result<void> watch_leave(App& app, std::string_view window, const Bounds& area) {
  Result<double> scale = app.shell().scale_factor(window);
  if (!scale) return fail(scale.error());
  Result<platform::Rect> position = app.shell().window_rect(window);
  if (!position) return fail(position.error());

  NotchState& state = notch_state(app);
  // fetch_add returns the old value: from 4 the counter becomes 5 and this watch is number 5,
  // while a thread holding 4 stops at its next check.
  const std::uint64_t generation = state.LEAVE_GENERATION.fetch_add(1) + 1;
  const LeaveRect rect = leave_rect(area, scale.value(), position.value().x, position.value().y);

  {
    // Counted before the thread exists, so a wait that begins right after this call cannot miss
    // it.
    std::lock_guard lock(state.watches_mutex);
    ++state.running_watches;
  }
  std::thread watcher = spawn_thread("leave-watch", [&app, &state, generation, rect] {
    // The destructor lowers the count on every way out of the loop.
    struct Ended {
      NotchState& state;
      ~Ended() {
        std::lock_guard lock(state.watches_mutex);
        --state.running_watches;
        state.watches_ended.notify_all();
      }
    } ended{state};
    while (true) {
      std::this_thread::sleep_for(LEAVE_POLL);
      // A newer watch or a cancel ends this one before it looks at the pointer again.
      if (state.LEAVE_GENERATION.load() != generation) return;
      const std::optional<platform::Point> cursor = cursor_from_main(app);
      if (!cursor) return;
      if (rect.contains(cursor->x, cursor->y)) continue;
      app.emit_to(NOTCH_WINDOW, "pointer-left", Json(nullptr));
      return;
    }
  });
  watcher.detach();
  return {};
}

// No watch holds the new number, so the running thread finds a mismatch after its sleep and
// returns without emitting.
void cancel_leave(App& app) { notch_state(app).LEAVE_GENERATION.fetch_add(1); }

bool wait_for_leave_watches(NotchState& state, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state.watches_mutex);
  return state.watches_ended.wait_for(lock, timeout, [&] { return state.running_watches == 0; });
}

}  // namespace quorvel
