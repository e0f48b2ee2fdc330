#pragma once
// A recording Keys for unit tests: every change of the taken groups is kept in order, and a test
// presses a key as the key thread would deliver it.
#include <functional>
#include <mutex>
#include <vector>

#include "core/platform/keys.hpp"

namespace quorvel::platform {

class FakeKeys : public Keys {
 public:
  void set_press_handler(std::function<void(KeyCode)> on_press) override;
  void set_taken(KeyGroups taken) override;

  // Every set_taken in the order made.
  std::vector<KeyGroups> changes() const;
  // The groups held now (none taken before the first change).
  KeyGroups taken() const;

  // A press of a key, delivered as the key thread does when its group is held. Returns whether
  // it was delivered.
  bool press(KeyCode code);

 private:
  mutable std::mutex mutex_;
  std::function<void(KeyCode)> on_press_;
  std::vector<KeyGroups> changes_;
};

}  // namespace quorvel::platform
