#pragma once
// The settings window, the program's second web-view window: built on demand (tray, a second
// launch, set-up after a crashed run), destroyed when the user closes it. The back end keeps
// nothing of it: it asks the shell for the window by its label each time.
#include <optional>
#include <string_view>

#include "core/state/app.hpp"
#include "core/base/result.hpp"
#include "core/platform/host.hpp"

namespace quorvel {

inline constexpr std::string_view SETTINGS_WINDOW = "settings";
inline constexpr int SETTINGS_WINDOW_WIDTH = 760;
inline constexpr int SETTINGS_WINDOW_HEIGHT = 560;
inline constexpr int SETTINGS_WINDOW_MIN_WIDTH = 600;
inline constexpr int SETTINGS_WINDOW_MIN_HEIGHT = 420;

// The window's properties: label "settings", the translated title, 760 x 560 (at least
// 600 x 420), the theme of the appearance setting.
platform::WindowSpec settings_window_spec(App& app);

// Builds the one settings window, or restores and shows the one there is; with force_foreground
// it is also brought to the front. Returns the shell's error.
Result<void> open_settings_window(App& app, bool force_foreground);

// The window theme for the appearance setting (read under the settings lock): none follows the
// desktop ("system"), else light or dark.
std::optional<platform::WindowTheme> settings_window_theme(App& app);

}  // namespace quorvel
