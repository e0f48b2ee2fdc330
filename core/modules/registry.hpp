#pragma once
#include "core/state/module.hpp"

namespace quorvel {

// The eight modules in registration order: claude-code, clock, stopwatch, timer, volume,
// companion, media, blank. The order never changes; settings only change the display order.
ModuleList create_modules();

}  // namespace quorvel
