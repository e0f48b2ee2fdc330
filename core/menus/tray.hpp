#pragma once
// The tray icon and its menu, and the user's own show and hide of the notch.
//
// The icon "main" carries the program's icon and the tooltip "Quorvel". Its menu, top to bottom:
// "update" (only while an update is available), "settings", "toggle", a separator, "quit"; the
// texts are those of the current interface language and the menu is rebuilt whole when the
// language or the update's availability changes (refresh_tray_menu, a step of the settings).
// The tray works through the platform's Tray, registered in the application's managed state.
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/platform/tray.hpp"

namespace quorvel {

class App;

inline constexpr std::string_view TRAY_ID = "main";
inline constexpr std::string_view TRAY_TOOLTIP = "Quorvel";
inline constexpr std::string_view TRAY_TARGET = "quorvel_lib::tray";

// The tray menu in a language, with the update entry first when a version is given.
platform::Menu tray_menu(std::string_view language,
                         const std::optional<std::string>& update_version);

// The version of the available update, read from an update status payload ({"state":
// "available","version":...}); none in every other state.
std::optional<std::string> available_update_version(const Json& update_status);

// The tray menu in the current language for the current update status.
Result<platform::Menu> build_tray_menu(App& app);

// Creates the tray icon with its menu and installs the tray's menu and icon handlers and the
// menu refresh step. Fails when the platform has no tray, the icon is missing, or the icon cannot
// be created.
Result<void> build_tray(App& app);

// A chosen menu entry, by id: "settings" and "update" open the settings window, "toggle" hides or
// shows the notch, "quit" ends the process with code 0. Every other id is not the tray's.
void tray_menu_event(App& app, const std::string& id);

// A released left button on the icon opens the settings window; everything else is ignored.
void tray_icon_event(App& app, platform::TrayIconEvent event);

// Shows or hides the notch for the user and remembers the choice in hidden_by_user (first and
// always, even without a notch window). Failures are logged.
void set_notch_visible(App& app, bool visible);

}  // namespace quorvel
