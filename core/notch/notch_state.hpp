#pragma once
// The notch window's process-wide state, kept in one object registered with the application so
// that each test starts from a fresh one. The anchor lives with the status snapshot
// (core/app/status.hpp).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "core/notch/geometry.hpp"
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

struct NotchState {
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
};

// The application's notch state, registered on first use.
NotchState& notch_state(App& app);

}  // namespace quorvel
