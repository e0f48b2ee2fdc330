#include "app/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/settings_commands.hpp"
#include "core/base/log.hpp"
#include "core/base/threads.hpp"
#include "core/companion/library.hpp"
#include "core/diagnostics/diagnostics.hpp"
#include "core/i18n/i18n.hpp"
#include "core/menus/context_menu.hpp"
#include "core/menus/tray.hpp"
#include "core/notch/keys.hpp"
#include "core/notch/placement.hpp"
#include "core/notch/resistance.hpp"
#include "core/notch/topmost.hpp"
#include "core/notch/typing.hpp"
#include "core/notch/watcher.hpp"
#include "core/settings/config.hpp"
#include "core/state/app_state.hpp"
#include "core/state/module.hpp"
#include "core/state/settings_steps.hpp"
#include "core/state/settings_window.hpp"
#include "core/updates/updates.hpp"

namespace quorvel {

namespace {
constexpr const char* TARGET = "quorvel_lib";
}  // namespace

AppContext build_context() {
  AppContext context;
  platform::WindowSpec& notch = context.notch_window;
  notch.label = "notch";
  notch.title = "Quorvel";
  notch.width = 1100;
  notch.height = 600;
  notch.transparent = true;
  notch.always_on_top = true;
  notch.all_workspaces = true;
  notch.skip_taskbar = true;
  notch.decorations = false;
  notch.visible = false;
  notch.focus_on_create = false;
  notch.focusable = false;
  notch.resizable = false;
  notch.centered = false;
  return context;
}

Result<void> setup(const std::shared_ptr<App>& app, ModuleList& modules) {
  platform::Desktop& desktop = app->desktop();

  // 1. Log folder and panic hook: from here on every panic, on any thread, is logged and leaves
  // a crash marker.
  Result<std::filesystem::path> log_dir = desktop.log_dir();
  if (!log_dir) return fail("cannot determine the log folder: " + log_dir.error());
  install_panic_hook(log_dir.value(), app->shell().version());

  // 2. The previous run's crash.
  std::optional<Crash> crash = take_crash_marker(log_dir.value());
  if (crash) {
    log::warn(TARGET, "the previous run crashed at " + crash->location + ": " + crash->message);
  }

  // 3. Configuration folder and 4. the settings of this run.
  Result<std::filesystem::path> config_dir = desktop.config_dir();
  if (!config_dir) return fail("cannot determine the configuration folder: " + config_dir.error());
  Config config = load_config(config_dir.value());

  // 5. The companion library, before the language is chosen: packs refused now keep their
  // reasons in English until the next refresh. The packs are read on the task pool; the list
  // reaches the windows when it is loaded.
  load_library_at_start(*app, config_dir.value());

  // 6. Translations and the interface language.
  merge_module_translations(modules);
  set_current_locale(choose_language(config.language, desktop.preferred_languages()));

  // 7. The cursor resistance's distance; whether it runs is decided once the notch is shown.
  install_cursor_resistance(*app, config.cursor_resistance_strength);

  // 8. Which modules start: asked of every module, enabled or not.
  std::vector<bool> enabled;
  enabled.reserve(modules.size());
  for (const auto& module : modules) enabled.push_back(module_enabled(*module, config));

  // 9. The application state.
  auto state = std::make_shared<AppState>();
  state->modules = std::move(modules);
  state->config_dir = config_dir.value();
  state->log_dir = log_dir.value();
  state->config = std::move(config);
  state->crash = crash;
  app->manage(state);
  app->manage(std::make_shared<AppHandle>(AppHandle{app}));

  // The key registry exists before any module can take a key group.
  install_key_registry(*app);

  // 10. The update state: idle, never checked, nothing pending.
  updates::register_updates(*app);

  // 11. Modules, in registration order.
  for (size_t i = 0; i < state->modules.size(); ++i) {
    if (!enabled[i]) continue;
    const auto& module = state->modules[i];
    module->start(ModuleContext{app, module->id()});
  }

  // 12. The notch window's guard: kept above, the foreground remembered for the hand-back.
  if (!app->shell().window_exists("notch")) {
    panic("the notch window is declared in the application configuration");
  }
  if (Result<void> guard = install_topmost_guard(app); !guard) return guard;

  // 13. The notch is placed on its monitor and edge, given its clickable region, and only then
  // becomes visible, as an overlay.
  if (Result<void> placed = place_notch(*app); !placed) return placed;
  if (Result<void> region = apply_notch_region(*app); !region) return region;
  if (Result<void> shown = make_tool_window(*app, "notch"); !shown) return shown;
  // The resistance follows the notch's state from the first moment it is shown.
  update_cursor_resistance(*app);

  // 14. The watcher (fullscreen windows, monitors and panels, the overlay hints), then the
  // update thread, whose first check comes 30 s after start.
  start_notch_watcher(app);
  updates::start_update_thread(app);
  // 15. The tray icon. A desktop without any tray must not keep the program from starting: the
  // settings window is still reached by launching the program again.
  if (Result<void> tray = build_tray(*app); !tray) {
    log::warn(TARGET, "cannot create the tray icon: " + tray.error());
  }
  // 16. Every chosen native menu entry, the tray's and the context menus', reaches the handler.
  if (std::shared_ptr<platform::Tray> menus = app->state<platform::Tray>()) {
    menus->add_menu_handler([&app = *app](const std::string& id) { handle_menu_event(app, id); });
  }

  log::info(TARGET, "Quorvel " + app->shell().version() + " started; settings in " +
                        state->config_dir.string() + ", logs in " + state->log_dir.string());

  // 17. After a crash the settings window shows its card, without taking the foreground. A
  // failure here must not fail set-up: that would leave a new crash marker and the program could
  // never start again.
  if (crash) {
    if (Result<void> opened = open_settings_window(*app, false); !opened) {
      log::error(TARGET, "cannot open settings: " + opened.error());
    }
  }
  return {};
}

void on_second_instance(App& app) {
  // The user asked for the program again: show the notch and bring the settings forward.
  set_notch_visible(app, true);
  if (Result<void> opened = open_settings_window(app, true); !opened) {
    log::error(TARGET, "cannot open settings: " + opened.error());
  }
}

}  // namespace quorvel
