#pragma once
// The status snapshot: the notch-wide state the notch shell needs besides the content (where and
// how the notch sits, how it moves and looks, sound, movable mode, language, auto-hide and the
// anchor). Pushed as "status-changed" after every change of one of its sources.
#include <cstdint>
#include <optional>
#include <string>

#include "core/base/json.hpp"
#include "core/settings/config.hpp"

namespace quorvel {

class App;
struct AppState;

// Field order is the JSON key order; the keys keep the shell's names ("layout", "speed").
struct StatusSnapshot {
  bool sound_enabled = true;  // "soundEnabled"
  Edge edge = Edge::Top;
  NotchStyle style = NotchStyle::Notch;
  bool movable = false;
  ModuleLayout layout = ModuleLayout::Separate;
  NotchSpeed speed = NotchSpeed::Normal;
  Appearance appearance = Appearance::System;
  std::string language;                     // the interface language in use, never the raw setting
  bool auto_hide = false;                   // "autoHide"
  std::uint32_t auto_hide_delay_ms = 1000;  // "autoHideDelayMs"
  bool pin_flares = true;                   // "pinFlares"
  std::optional<std::string> notch_color;   // "notchColor"
  std::uint8_t notch_opacity = 100;         // "notchOpacity"
  std::uint8_t notch_grain = 0;             // "notchGrain"
  std::optional<double> anchor;             // logical px; null while unplaced or not finite
};

void to_json(Json& json, const StatusSnapshot& status);

// Builds the snapshot from a copy of the settings, the movable flag, the current language and
// the stored anchor, taking one lock at a time.
StatusSnapshot build_status_snapshot(AppState& state);

// Builds the snapshot and emits it as "status-changed" to every web view. Callable from any
// thread; snapshots reach the web views in the order they were built. Does nothing before the
// application state is registered.
void emit_status_changed(App& app);

// NOTCH_ANCHOR: where the centre of the folded notch lies inside the notch window, in logical
// pixels from the window's start edge. Empty until the notch is first placed; only placement
// writes it.
std::optional<double> notch_anchor();
// Stores a new anchor and returns the one stored before.
std::optional<double> set_notch_anchor(std::optional<double> anchor);

}  // namespace quorvel
