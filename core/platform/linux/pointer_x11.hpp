#pragma once
#include <memory>

#include "core/platform/pointer.hpp"

namespace quorvel::platform {

// Pointer barriers on X11: XFixes barriers and XInput 2.3 barrier events, held by a pointer thread
// with an X connection of its own that exists only while there are barriers.
std::shared_ptr<PointerBarriers> make_x11_pointer_barriers();

}  // namespace quorvel::platform
