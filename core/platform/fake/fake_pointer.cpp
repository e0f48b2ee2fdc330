/*
 * Keeps the history of barrier shapes and treats its last entry as the shape in force. A test
 * calls hit to push against a side, and the handler set earlier decides the answer.
 */
#include "core/platform/fake/fake_pointer.hpp"

#include <algorithm>
#include <utility>

namespace quorvel::platform {

void FakePointerBarriers::set_hit_handler(std::function<bool(const BarrierHit&)> on_hit) {
  std::lock_guard lock(mutex_);
  on_hit_ = std::move(on_hit);
}

void FakePointerBarriers::set_barriers(std::optional<BarrierShape> shape) {
  std::lock_guard lock(mutex_);
  changes_.push_back(shape);
}

std::vector<std::optional<BarrierShape>> FakePointerBarriers::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

std::optional<BarrierShape> FakePointerBarriers::barriers() const {
  std::lock_guard lock(mutex_);
  return changes_.empty() ? std::nullopt : changes_.back();
}

bool FakePointerBarriers::hit(const BarrierHit& hit) {
  std::function<bool(const BarrierHit&)> on_hit;
  {
    std::lock_guard lock(mutex_);
    const std::optional<BarrierShape> shape = changes_.empty() ? std::nullopt : changes_.back();
    // An entry of nullopt takes the barriers down, so it matches no side. The handler is copied
    // below and called after unlocking, so it may call set_barriers itself without deadlock.
    const bool on_that_side =
        shape && std::any_of(shape->barriers.begin(), shape->barriers.end(),
                             [&](const Barrier& barrier) { return barrier.side == hit.side; });
    if (!on_that_side || !on_hit_) return false;
    on_hit = on_hit_;
  }
  return on_hit(hit);
}

}  // namespace quorvel::platform
