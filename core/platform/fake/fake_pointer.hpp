#pragma once
// A recording PointerBarriers for unit tests: every change of the barriers is kept in order, and
// a test pushes against a barrier as the pointer thread would report it.
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/platform/pointer.hpp"

namespace quorvel::platform {

class FakePointerBarriers : public PointerBarriers {
 public:
  void set_hit_handler(std::function<bool(const BarrierHit&)> on_hit) override;
  void set_barriers(std::optional<BarrierShape> shape) override;

  std::vector<std::optional<BarrierShape>> changes() const;
  // The barriers up now (none before the first change).
  std::optional<BarrierShape> barriers() const;

  // A push against a barrier of the current shape; returns the handler's answer (false when
  // there is no barrier on that side).
  bool hit(const BarrierHit& hit);

 private:
  mutable std::mutex mutex_;
  std::function<bool(const BarrierHit&)> on_hit_;
  std::vector<std::optional<BarrierShape>> changes_;
};

}  // namespace quorvel::platform
