#pragma once
// The steps that the settings commands share with the parts below the wiring: the call points of
// other parts, the owning handle to the application, the change-and-save of the settings record,
// pinning a module; and the notices by which a part reports a change that the settings window
// shows, which the wiring answers with the settings broadcast.
//
// Lock discipline: the settings lock of AppState covers only a copy, or a change with its save;
// it is released before any module operation, any step of another part, any event and any call
// into the desktop shell.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/settings/config.hpp"

namespace quorvel {

class App;

// ---- Steps of other parts -----------------------------------------------------------------------

// Steps that belong to parts listed above this folder, which the settings commands call without
// including them: the cursor resistance (switching its hook, and the distance for a strength),
// the tray menu, the update status and the watcher. Each is a call point that its owner installs
// here at set-up (core/notch, core/menus, core/updates). An application whose owner did not
// install one (a unit test's) only logs the call at debug level; its update status reads as
// idle, which is where it starts anyway.
struct SettingsSteps {
  std::function<void(App&)> update_cursor_resistance;  // starts or stops the hook
  std::function<void(App&, ResistanceStrength)> set_resistance_distance;
  std::function<Result<void>(App&)> refresh_tray_menu;  // the menu in the new language
  std::function<Json(App&)> update_status;              // the UpdateStatus payload
  // The watcher looks again: the fullscreen setting or the notch's placement changed.
  std::function<void(App&)> wake_watcher;
};

// The application's steps, registered on first use.
SettingsSteps& settings_steps(App& app);

// The call points.
void update_cursor_resistance(App& app);
void set_resistance_distance(App& app, ResistanceStrength strength);
Result<void> refresh_tray_menu(App& app);
Json update_status(App& app);
void wake_watcher_step(App& app);

// An owning handle to the application for what must keep one (a module's ModuleContext). Set-up
// registers it; without it (tests that own the App themselves) it is the App's own handle, which
// does not own it. Whoever keeps one beyond a single use keeps it as a weak pointer.
struct AppHandle {
  std::weak_ptr<App> app;
};
std::shared_ptr<App> app_handle(App& app);

// ---- Notices ------------------------------------------------------------------------------------

// What a part below the wiring reports after a change that the settings window shows, instead of
// sending the settings itself: the monitors changed (the watcher), or the settings record or a
// module's own settings changed (a drag ended, a pin, a module's settings, the companion library,
// the crash record). The wiring answers each with the settings broadcast.
enum class Notice { ScreensChanged, SettingsChanged };

// The wiring's answer. It is installed once for the whole process when the wiring is linked in,
// before main runs, so every App (a test's too) is answered the same way.
using NoticeHandler = void (*)(App&, Notice);
void set_notice_handler(NoticeHandler handler);

// Reports a notice; must not be called with the settings lock held. Without a handler (a build
// without the wiring) the notice is only logged at debug level.
void notify(App& app, Notice notice);

// ---- Shared steps -------------------------------------------------------------------------------

// Applies a change to the settings record under the settings lock and saves the whole record
// while still holding it. A failed save is logged ("cannot save config: ", error level, target
// quorvel_lib::settings) and changes nothing else: the change stays in memory.
void update_config(App& app, const std::function<void(Config&)>& change);

// Pins a module with a preference, or unpins it (none); saves, notifies that the settings
// changed and publishes the content. The id is not checked against the module list.
void pin_module(App& app, const std::string& id, std::optional<PinPreference> pin);

}  // namespace quorvel
