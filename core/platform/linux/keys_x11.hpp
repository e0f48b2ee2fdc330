#pragma once
#include <memory>

#include "core/platform/keys.hpp"

namespace quorvel::platform {

// The media and volume keys on X11: passive grabs on the root window, held by a key thread with
// an X connection of its own that exists only while a group is taken.
std::shared_ptr<Keys> make_x11_keys();

}  // namespace quorvel::platform
