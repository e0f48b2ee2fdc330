/*
 * Forwards calls to functions that other parts install at set-up, so this code needs no include of
 * theirs, and offers the shared way to change and save the settings record. The call points live
 * in one SettingsSteps per App, kept in its registry, whereas the notice handler is a single
 * atomic for the whole process. A settings change runs in a fixed order: change and save under the
 * lock, then notify, then publish.
 */
#include "core/state/settings_steps.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "core/base/log.hpp"
#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/state/content.hpp"

namespace quorvel {

namespace {

constexpr std::string_view TARGET = "quorvel_lib::settings";

// Constant-initialised, so the wiring's registration before main finds it ready.
std::atomic<NoticeHandler> notice_handler{nullptr};

}  // namespace

// ---- Steps of other parts -----------------------------------------------------------------------

SettingsSteps& settings_steps(App& app) {
  // The local shared pointer ends with this return; the reference stays valid because the registry
  // keeps its own share of the object.
  if (auto steps = app.state<SettingsSteps>()) return *steps;
  // Two threads may race here; the registry keeps the first value and both get that one.
  app.manage(std::make_shared<SettingsSteps>());
  return *app.state<SettingsSteps>();
}

void update_cursor_resistance(App& app) {
  const SettingsSteps& steps = settings_steps(app);
  // Calling an empty std::function throws, so each call point tests its function before using it.
  if (steps.update_cursor_resistance) {
    steps.update_cursor_resistance(app);
    return;
  }
  log::debug(TARGET, "update_cursor_resistance: no cursor resistance installed");
}

void set_resistance_distance(App& app, ResistanceStrength strength) {
  const SettingsSteps& steps = settings_steps(app);
  if (steps.set_resistance_distance) {
    steps.set_resistance_distance(app, strength);
    return;
  }
  log::debug(TARGET, "set_resistance_distance: no cursor resistance installed");
}

Result<void> refresh_tray_menu(App& app) {
  const SettingsSteps& steps = settings_steps(app);
  if (steps.refresh_tray_menu) return steps.refresh_tray_menu(app);
  log::debug(TARGET, "refresh_tray_menu: no tray installed");
  return {};
}

Json update_status(App& app) {
  const SettingsSteps& steps = settings_steps(app);
  if (steps.update_status) return steps.update_status(app);
  return Json{{"state", "idle"}};
}

void wake_watcher_step(App& app) {
  const SettingsSteps& steps = settings_steps(app);
  if (steps.wake_watcher) steps.wake_watcher(app);
}

std::shared_ptr<App> app_handle(App& app) {
  if (auto handle = app.state<AppHandle>()) {
    // The lock gives null when the handle was never filled or its App has ended, and the fallback
    // below then applies.
    if (std::shared_ptr<App> owned = handle->app.lock()) return owned;
  }
  // The App is owned elsewhere: its own handle, which it waits for when it ends.
  return app.handle();
}

// ---- Notices ------------------------------------------------------------------------------------

void set_notice_handler(NoticeHandler handler) { notice_handler.store(handler); }

void notify(App& app, Notice notice) {
  // Loaded once into a local, so the pointer tested is the one called even if another thread
  // replaces the handler in between.
  if (NoticeHandler handler = notice_handler.load()) {
    handler(app, notice);
    return;
  }
  log::debug(TARGET, "notice: the wiring is not in this build");
}

// ---- Shared steps -------------------------------------------------------------------------------

void update_config(App& app, const std::function<void(Config&)>& change) {
  AppState& state = require_state(app);
  std::lock_guard lock(state.config_mutex);
  // Runs with the settings lock held, so the callback should only edit the record and must not
  // call notify or a module.
  change(state.config);
  if (Result<void> saved = save_config(state.config_dir, state.config); !saved) {
    log::error(TARGET, "cannot save config: " + saved.error());
  }
}

void pin_module(App& app, const std::string& id, std::optional<PinPreference> pin) {
  update_config(app, [&](Config& config) {
    if (pin) {
      config.pins.insert_or_assign(id, *pin);
    } else {
      config.pins.erase(id);
    }
  });
  // The lock was released when update_config returned, as notify requires. Unpinning a module that
  // has no pin erases nothing, yet still saves, notifies and publishes.
  notify(app, Notice::SettingsChanged);
  publish_content(app);
}

}  // namespace quorvel
