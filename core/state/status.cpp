/*
 * Collects the notch-wide state from the settings, the movable flag, the locale and the stored
 * anchor, and sends it as one JSON object. The anchor and the emit lock are process-wide, so every
 * App shares them. The emit lock is taken before the locks of the single sources, so
 * emit_status_changed must not be called while holding the settings lock.
 */
#include "core/state/status.hpp"

#include <cmath>
#include <mutex>

#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/i18n/i18n.hpp"

namespace quorvel {

namespace {

struct AnchorStore {
  std::mutex mutex;
  std::optional<double> value;
};

AnchorStore& anchor_store() {
  // A function-local static is built on first use, and the language guarantees that only one
  // thread does so.
  static AnchorStore store;
  return store;
}

// Held across build and emit so that a snapshot is never queued after a newer one.
std::mutex& emit_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::optional<double> notch_anchor() {
  auto& store = anchor_store();
  std::lock_guard lock(store.mutex);
  return store.value;
}

std::optional<double> set_notch_anchor(std::optional<double> anchor) {
  auto& store = anchor_store();
  std::lock_guard lock(store.mutex);
  // Read and write happen under one lock, so two concurrent callers cannot both receive the same
  // stored value as their previous one; the caller can compare it with the new anchor to see
  // whether anything moved.
  auto previous = store.value;
  store.value = anchor;
  return previous;
}

void to_json(Json& json, const StatusSnapshot& status) {
  json = Json::object();
  json["soundEnabled"] = status.sound_enabled;
  json["edge"] = to_name(status.edge);
  json["style"] = to_name(status.style);
  json["movable"] = status.movable;
  json["layout"] = to_name(status.layout);
  json["speed"] = to_name(status.speed);
  json["appearance"] = to_name(status.appearance);
  json["language"] = status.language;
  json["autoHide"] = status.auto_hide;
  json["autoHideDelayMs"] = status.auto_hide_delay_ms;
  json["pinFlares"] = status.pin_flares;
  json["notchColor"] = json_or_null(status.notch_color);
  json["notchOpacity"] = status.notch_opacity;
  json["notchGrain"] = status.notch_grain;
  json["anchor"] =
      status.anchor && std::isfinite(*status.anchor) ? Json(*status.anchor) : Json(nullptr);
}

StatusSnapshot build_status_snapshot(AppState& state) {
  // Later reads use this copy without the settings lock. The sources are read one after another,
  // so a snapshot may pair older settings with a newer anchor until the next emit.
  const Config config = state.config_copy();
  StatusSnapshot status;
  status.sound_enabled = config.sound_enabled;
  status.edge = config.placement.edge;
  status.style = config.placement.style;
  status.movable = state.movable.load();
  status.layout = config.module_layout;
  status.speed = config.notch_speed;
  status.appearance = config.appearance;
  status.language = current_locale();
  status.auto_hide = config.auto_hide;
  status.auto_hide_delay_ms = config.auto_hide_delay_ms;
  status.pin_flares = config.pin_flares;
  status.notch_color = config.notch_color;
  status.notch_opacity = config.notch_opacity;
  status.notch_grain = config.notch_grain;
  status.anchor = notch_anchor();
  // An infinite or NaN anchor becomes empty here, so readers of the struct see the same absence
  // that the JSON form writes as null.
  if (status.anchor && !std::isfinite(*status.anchor)) status.anchor.reset();
  return status;
}

void emit_status_changed(App& app) {
  auto state = app.state<AppState>();
  if (!state) return;
  std::lock_guard lock(emit_mutex());
  app.emit("status-changed", Json(build_status_snapshot(*state)));
}

}  // namespace quorvel
