#pragma once
// Taking the keyboard's media and volume keys away from the rest of the desktop: while a group is
// taken, its keys reach the program and nothing else. Implemented by platform/linux (passive key
// grabs on a key thread of its own) and platform/fake.
#include <array>
#include <cstdint>
#include <functional>

namespace quorvel::platform {

// The key group a module takes over.
enum class KeyKind : std::uint8_t { Volume = 0, Media = 1 };

// The code passed to a key handler. Codes below PlayPause belong to the volume group.
enum class KeyCode : std::uint8_t {
  VolumeUp = 0,
  VolumeDown = 1,
  VolumeMute = 2,
  PlayPause = 3,
  NextTrack = 4,
  PreviousTrack = 5
};

constexpr KeyKind key_kind(KeyCode code) {
  return static_cast<std::uint8_t>(code) < static_cast<std::uint8_t>(KeyCode::PlayPause)
             ? KeyKind::Volume
             : KeyKind::Media;
}

// Which groups are taken, indexed by KeyKind.
using KeyGroups = std::array<bool, 2>;

class Keys {
 public:
  virtual ~Keys() = default;

  // Where every press of a taken key goes: called on the key thread, one press at a time. Set
  // once, before the first take.
  virtual void set_press_handler(std::function<void(KeyCode)> on_press) = 0;

  // From now on exactly the keys of the taken groups are held; the rest go back to the desktop.
  // The key thread exists only while a group is taken. A key that another program holds stays
  // with it (logged). Never blocks and never calls the press handler, so a caller may hold its
  // own lock across it; calls take effect in the order they are made.
  virtual void set_taken(KeyGroups taken) = 0;
};

}  // namespace quorvel::platform
