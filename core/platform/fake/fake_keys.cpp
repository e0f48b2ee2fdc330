/*
 * Logs each change of the taken groups and lets a test press a key by hand. The last logged change
 * decides whether press reaches the handler, so no separate current state is kept.
 */
#include "core/platform/fake/fake_keys.hpp"

#include <utility>

namespace quorvel::platform {

void FakeKeys::set_press_handler(std::function<void(KeyCode)> on_press) {
  std::lock_guard lock(mutex_);
  on_press_ = std::move(on_press);
}

void FakeKeys::set_taken(KeyGroups taken) {
  std::lock_guard lock(mutex_);
  changes_.push_back(taken);
}

std::vector<KeyGroups> FakeKeys::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

KeyGroups FakeKeys::taken() const {
  std::lock_guard lock(mutex_);
  return changes_.empty() ? KeyGroups{} : changes_.back();
}

bool FakeKeys::press(KeyCode code) {
  std::function<void(KeyCode)> on_press;
  {
    std::lock_guard lock(mutex_);
    const KeyGroups held = changes_.empty() ? KeyGroups{} : changes_.back();
    // The kind of the key picks its slot in the held groups; with no handler set the press also
    // counts as undelivered.
    if (!held[static_cast<std::size_t>(key_kind(code))] || !on_press_) return false;
    on_press = on_press_;
  }
  // Outside the lock, as the key thread calls it.
  on_press(code);
  return true;
}

}  // namespace quorvel::platform
