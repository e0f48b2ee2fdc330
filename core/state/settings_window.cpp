/*
 * Opens the settings window or brings back the existing one, finding it through the shell by its
 * label. The size, title and theme are read only when a window is created; an existing one is just
 * restored and shown. The first failing shell call ends the sequence and its error is returned.
 */
#include "core/state/settings_window.hpp"

#include <memory>

#include "core/state/app_state.hpp"
#include "core/i18n/i18n.hpp"

namespace quorvel {

std::optional<platform::WindowTheme> settings_window_theme(App& app) {
  // System is also the answer before AppState is registered, so the window then follows the
  // desktop.
  Appearance appearance = Appearance::System;
  if (std::shared_ptr<AppState> state = app.state<AppState>()) {
    std::lock_guard lock(state->config_mutex);
    appearance = state->config.appearance;
  }
  switch (appearance) {
    case Appearance::Light:
      return platform::WindowTheme::Light;
    case Appearance::Dark:
      return platform::WindowTheme::Dark;
    case Appearance::System:
      break;
  }
  return std::nullopt;
}

platform::WindowSpec settings_window_spec(App& app) {
  platform::WindowSpec spec;
  spec.label = std::string(SETTINGS_WINDOW);
  spec.title = translate("settings.window_title");
  spec.width = SETTINGS_WINDOW_WIDTH;
  spec.height = SETTINGS_WINDOW_HEIGHT;
  spec.min_width = SETTINGS_WINDOW_MIN_WIDTH;
  spec.min_height = SETTINGS_WINDOW_MIN_HEIGHT;
  spec.theme = settings_window_theme(app);
  return spec;
}

Result<void> open_settings_window(App& app, bool force_foreground) {
  platform::Shell& shell = app.shell();
  if (shell.window_exists(SETTINGS_WINDOW)) {
    if (Result<void> restored = shell.unminimize_window(SETTINGS_WINDOW); !restored) {
      return restored;
    }
    if (Result<void> shown = shell.show_window(SETTINGS_WINDOW); !shown) return shown;
  } else {
    platform::WindowSpec spec = settings_window_spec(app);
    // With force_foreground a new window is created with focus and then also passes through
    // focus_window below; without it, neither happens.
    spec.focus_on_create = force_foreground;
    if (Result<void> made = shell.create_window(spec); !made) return made;
  }
  // Bringing a window to the front, as force_foreground does, is the shell's present.
  if (force_foreground) return shell.focus_window(SETTINGS_WINDOW);
  return {};
}

}  // namespace quorvel
