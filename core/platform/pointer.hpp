#pragma once
// Holding the pointer at the notch's edge: barriers along the sides of a rectangle that stop a
// pointer entering it, and a report of every push against one, whose answer lets the pointer
// through. Implemented by platform/linux (pointer barriers and barrier events on a pointer thread
// of its own) and platform/fake.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quorvel::platform {

// A side of the held rectangle, named by where it lies.
enum class BarrierSide : std::uint8_t { Bottom = 0, Top = 1, Left = 2, Right = 3 };

// One barrier: a horizontal (y1 == y2) or vertical (x1 == x2) line, never a single point,
// covering the pixel columns x1 to x2 or rows y1 to y2, both included. A horizontal barrier at y
// lies between rows y - 1 and y, a vertical one at x between columns x - 1 and x. It belongs to
// one side of the held shape, which is the way out: a Bottom barrier lets the pointer move down
// across it and stops it moving up, Top the reverse, Left lets it move left, Right right.
struct Barrier {
  std::int32_t x1 = 0;
  std::int32_t y1 = 0;
  std::int32_t x2 = 0;
  std::int32_t y2 = 0;
  BarrierSide side = BarrierSide::Bottom;
  bool operator==(const Barrier&) const = default;
};

// The barriers that hold the pointer out of a shape (physical pixels). A pointer already inside
// moves out freely.
struct BarrierShape {
  std::vector<Barrier> barriers;
  bool operator==(const BarrierShape&) const = default;
};

// One push of the pointer against a barrier: the side, the event time in milliseconds, and the
// move the pointer would have made had the barrier not held it (pixels, screen directions).
struct BarrierHit {
  BarrierSide side = BarrierSide::Bottom;
  std::uint32_t time = 0;
  double dx = 0;
  double dy = 0;
};

class PointerBarriers {
 public:
  virtual ~PointerBarriers() = default;

  // Where every push against a barrier goes: called on the pointer thread, one at a time. True
  // lets the pointer through that barrier from this push on, until it leaves the barrier. Set
  // once, before the first barriers.
  virtual void set_hit_handler(std::function<bool(const BarrierHit&)> on_hit) = 0;

  // Barriers for this shape from now on, replacing those before; none removes them. The pointer
  // thread exists only while there are barriers. Never blocks and never calls the hit handler.
  virtual void set_barriers(std::optional<BarrierShape> shape) = 0;
};

}  // namespace quorvel::platform
