#include "core/notch/notch_state.hpp"

#include <memory>

#include "core/state/app.hpp"

namespace quorvel {

NotchState& notch_state(App& app) {
  if (auto state = app.state<NotchState>()) return *state;
  // Two threads may race here; the registry keeps the first value and both get that one.
  app.manage(std::make_shared<NotchState>());
  return *app.state<NotchState>();
}

}  // namespace quorvel
