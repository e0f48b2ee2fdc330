/*
 * Creates the tray icon with its menu and acts on what the user picks there. build_tray needs the
 * platform's Tray in the App's state; it builds the menu through build_tray_menu, creates the
 * icon, and connects tray_menu_event and tray_icon_event. It also hands replace_tray_menu to the
 * settings steps, which can then swap in a new menu. The user's choice about the notch goes to
 * AppState through set_notch_visible.
 */
#include "core/menus/tray.hpp"

#include <memory>
#include <utility>

#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/base/log.hpp"
#include "core/i18n/i18n.hpp"
#include "core/icons/icons.hpp"
#include "core/notch/placement.hpp"
#include "core/state/settings_steps.hpp"
#include "core/state/settings_window.hpp"

namespace quorvel {

namespace {

constexpr std::string_view NOTCH_TARGET = "quorvel_lib::notch";

// The menu rebuilt for the refresh step: nothing to do before the icon exists.
Result<void> replace_tray_menu(App& app) {
  std::shared_ptr<platform::Tray> tray = app.state<platform::Tray>();
  if (!tray || !tray->has_tray(TRAY_ID)) return {};
  Result<platform::Menu> menu = build_tray_menu(app);
  if (!menu) return fail(menu.error());
  return tray->set_tray_menu(TRAY_ID, std::move(menu.value()));
}

void open_settings(App& app) {
  // The menu and icon handlers have no caller to return an error to, so a failure ends in the log.
  if (Result<void> opened = open_settings_window(app, true); !opened) {
    log::error(TRAY_TARGET, "cannot open settings: " + opened.error());
  }
}

}  // namespace

platform::Menu tray_menu(std::string_view language,
                         const std::optional<std::string>& update_version) {
  platform::Menu menu;
  // The ids given here are the strings tray_menu_event compares with, so a renamed id has to
  // change in both places.
  if (update_version) {
    menu.push_back(platform::menu_entry(
        "update", translate(language, "tray.update", {{"version", *update_version}})));
  }
  menu.push_back(platform::menu_entry("settings", translate(language, "tray.settings")));
  menu.push_back(platform::menu_entry("toggle", translate(language, "tray.toggle")));
  menu.push_back(platform::menu_separator());
  menu.push_back(platform::menu_entry("quit", translate(language, "tray.quit")));
  return menu;
}

std::optional<std::string> available_update_version(const Json& update_status) {
  if (!update_status.is_object()) return std::nullopt;
  auto state = update_status.find("state");
  auto version = update_status.find("version");
  // Both iterators are compared with end() before they are read. A state of "available" with
  // version "1.2.0" gives "1.2.0"; a version that is not a string gives none.
  if (state == update_status.end() || *state != "available") return std::nullopt;
  if (version == update_status.end() || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

Result<platform::Menu> build_tray_menu(App& app) {
  return tray_menu(current_locale(), available_update_version(update_status(app)));
}

Result<void> build_tray(App& app) {
  // Installed before the first check that can fail, so the step is in place even when no icon gets
  // created; replace_tray_menu then returns success and changes nothing.
  settings_steps(app).refresh_tray_menu = replace_tray_menu;
  std::shared_ptr<platform::Tray> tray = app.state<platform::Tray>();
  if (!tray) return fail("this desktop has no tray");
  const auto icons = app_icons();
  // The last icon of the list is the one used. The list is tested first, because back() on an
  // empty one is undefined.
  if (icons.empty() || icons.back().png.empty()) return fail("bundle icon is configured");
  Result<platform::Menu> menu = build_tray_menu(app);
  if (!menu) return fail(menu.error());

  platform::TraySpec spec;
  spec.id = TRAY_ID;
  spec.tooltip = TRAY_TOOLTIP;
  spec.icon_png = icons.back().png;
  spec.menu = std::move(menu.value());
  if (Result<void> created = tray->create_tray(spec); !created) return created;
  // The handlers hold the App by reference: it lives as long as the process.
  tray->add_menu_handler([&app](const std::string& id) { tray_menu_event(app, id); });
  tray->add_icon_handler([&app](platform::TrayIconEvent event) { tray_icon_event(app, event); });
  return {};
}

void tray_menu_event(App& app, const std::string& id) {
  if (id == "settings" || id == "update") {
    // The update itself is started from the settings window, never from here.
    open_settings(app);
  } else if (id == "toggle") {
    // A visible notch is hidden and a hidden one shown. When the window is missing or its
    // visibility cannot be read, this holds an error and the choice falls to showing.
    Result<bool> visible = app.shell().window_exists(NOTCH_WINDOW)
                               ? app.shell().window_visible(NOTCH_WINDOW)
                               : Result<bool>(fail("no notch window"));
    set_notch_visible(app, visible ? !visible.value() : true);
  } else if (id == "quit") {
    // Modules keep running to the end: their hook entries stay while the program is away.
    app.shell().exit(0);
  }
}

void tray_icon_event(App& app, platform::TrayIconEvent event) {
  if (event == platform::TrayIconEvent::LeftUp) open_settings(app);
}

void set_notch_visible(App& app, bool visible) {
  if (std::shared_ptr<AppState> state = app.state<AppState>()) state->hidden_by_user = !visible;
  if (!app.shell().window_exists(NOTCH_WINDOW)) return;
  Result<void> changed =
      visible ? app.shell().show_window(NOTCH_WINDOW) : app.shell().hide_window(NOTCH_WINDOW);
  if (!changed) log::warn(NOTCH_TARGET, "cannot change notch visibility: " + changed.error());
}

}  // namespace quorvel
