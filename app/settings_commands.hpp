#pragma once
// The settings commands of the settings window (placement and look; modules, language and general
// settings), their shared step apply_placement, the settings view that the window works from with
// its screen and module entries, the broadcast that ends every settings change
// ("settings-changed", then "status-changed") and the settings window's event handler. The steps
// the parts below share (update_config, pin_module, the call points) are in
// core/state/settings_steps.hpp; their notices are answered here with the broadcast.
//
// Lock discipline: the settings lock of AppState covers only a copy, or a change with its save;
// it is released before any module operation, any step of another part, any event and any call
// into the desktop shell.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/diagnostics/diagnostics.hpp"
#include "core/platform/host.hpp"
#include "core/platform/shell.hpp"
#include "core/settings/config.hpp"
#include "core/state/settings_steps.hpp"

namespace quorvel {

class App;
struct AppState;
class CommandHandlers;

// ---- Shared steps of the commands ---------------------------------------------------------------

// After a change of the placement: with a notch window, places it again and applies its region
// (a failure of either is returned as its own text, and nothing is broadcast); then
// broadcast_settings.
Result<void> apply_placement(App& app);

// ---- Settings view ------------------------------------------------------------------------------

// One monitor as the desktop reports it, physical pixels.
struct Screen {
  std::string name;  // empty when the desktop gives none
  platform::Rect bounds;
  platform::Rect work_area;  // without panels and docks
  bool primary = false;
  bool in_use = false;  // the notch is placed on it
};

// One monitor of the settings view.
struct ScreenEntry {
  std::string id;     // the monitor's name; what set_screen stores
  std::string label;  // "Screen 2 · 1920 × 1080", wrapped for the primary one
  bool primary = false;
  bool in_use = false;  // the notch is placed on it: the list shows it as chosen
  bool operator==(const ScreenEntry&) const = default;
};

// One module of the settings view.
struct ModuleView {
  std::string id;
  std::string name;
  std::string description;
  bool enabled = false;
  std::optional<PinPreference> pin;
  bool pinnable = false;
  Json settings;  // the module's own settings when enabled, else null
};

// Everything the settings window shows. Field order is the JSON key order.
struct SettingsView {
  bool sound_enabled = true;
  bool hide_in_fullscreen = true;
  Edge edge = Edge::Top;
  NotchStyle style = NotchStyle::Notch;
  std::uint32_t gap = 10;
  std::optional<std::string> screen;
  std::vector<ScreenEntry> screens;
  bool movable = false;
  bool off_center = false;
  bool cursor_resistance = false;
  ResistanceStrength resistance_strength = ResistanceStrength::Medium;
  bool resistance_available = true;
  bool autostart = false;
  std::vector<ModuleView> modules;
  ModuleLayout module_layout = ModuleLayout::Separate;
  NotchSpeed notch_speed = NotchSpeed::Normal;
  Appearance appearance = Appearance::System;
  bool auto_hide = false;
  std::uint32_t auto_hide_delay_ms = 1000;
  bool pin_flares = true;
  std::optional<std::string> notch_color;
  std::uint8_t notch_opacity = 100;
  std::uint8_t notch_grain = 0;
  std::optional<std::string> language;
  std::string shown_language;
  std::string config_dir;
  std::string log_file;
  std::optional<Crash> crash;
  bool check_updates = true;
  bool updates_enabled = true;
  Json update;  // the update status
};

void to_json(Json& json, const ScreenEntry& entry);
void to_json(Json& json, const ModuleView& view);
void to_json(Json& json, const SettingsView& view);

// The monitors in the desktop's order with their work areas; primary is decided by the name of
// the primary monitor; the one in use is the one placement puts the notch on.
Result<std::vector<Screen>> list_screens(App& app);
// The view's entries: sorted by x, then y (stable), numbered from 1 and labelled in the current
// language.
std::vector<ScreenEntry> screen_entries(const std::vector<Screen>& screens);

// Assembles the view from a copy of the settings, the run-time flags and folders, the modules,
// the monitors, the autostart registration, the crash record and the update status.
SettingsView settings_view(App& app);

// Emits "settings-changed" with a fresh view to every web view, then "status-changed". Never
// fails towards the caller; must not be called with the settings lock held.
void broadcast_settings(App& app);

// ---- Commands -----------------------------------------------------------------------------------

// The web addresses of open_link.
inline constexpr std::string_view WEBSITE_URL = "https://quorvel.dev";
inline constexpr std::string_view ISSUES_URL = "https://quorvel.dev/issues";

// get_settings and every settings command of the placement, look, module, language and general
// groups.
void register_settings_commands(CommandHandlers& handlers);

// The settings window's event handler: when the window is gone while the notch is movable, the
// movable mode ends (the drag is finished, the cursor resistance re-evaluated and the status
// sent). Every other event is ignored.
void on_settings_window_event(App& app, platform::WindowEvent event);

}  // namespace quorvel
