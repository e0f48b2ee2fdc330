#pragma once
#include "core/app.hpp"
#include "core/result.hpp"

namespace quorvel {

// Builds the one settings window, or shows it again; with force_foreground it is also brought
// to the front.
Result<void> open_settings_window(App& app, bool force_foreground);

}  // namespace quorvel
