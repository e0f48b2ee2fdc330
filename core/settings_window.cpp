/*
 * Shows the window labelled "settings" if it already exists and otherwise creates it, passing back
 * the first error the shell reports.
 */
#include "core/settings_window.hpp"

#include "core/i18n/i18n.hpp"

namespace quorvel {

Result<void> open_settings_window(App& app, bool force_foreground) {
  platform::Shell& shell = app.shell();
  if (shell.window_exists("settings")) {
    if (Result<void> shown = shell.show_window("settings"); !shown) return shown;
    if (force_foreground) return shell.focus_window("settings");
    return {};
  }
  platform::WindowSpec spec;
  // Must match the label tested above, or a later call would not find this window and would create
  // another.
  spec.label = "settings";
  spec.title = translate("settings.window_title");
  spec.width = 760;
  spec.height = 560;
  spec.min_width = 600;
  spec.min_height = 420;
  spec.visible = true;
  spec.focus_on_create = force_foreground;
  if (Result<void> made = shell.create_window(spec); !made) return made;
  if (force_foreground) return shell.focus_window("settings");
  return {};
}

}  // namespace quorvel
