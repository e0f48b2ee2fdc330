/*
 * Gathers what the enabled modules have to show into one snapshot, writes it as JSON and emits it
 * to the front end as "content-changed". A change enters through publish_content, which sets a
 * flag and queues a main-thread send unless one is already queued. send_content then builds, emits
 * and queues itself again if another change came in meanwhile, so a burst of changes collapses
 * into few events. The pending and scheduled flags are shared under the publication's own mutex,
 * while a second, process-wide mutex covers the build and emit.
 */
#include "core/state/content.hpp"

#include <cmath>
#include <mutex>

#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/state/module.hpp"
#include "core/i18n/i18n.hpp"

namespace quorvel {

namespace {

// Non-finite numbers have no JSON form; the front end reads null as "no value".
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

template <class E>
Json optional_name(const std::optional<E>& value) {
  if (!value) return nullptr;
  return Json(to_name(*value));
}

// The side of every module in `shown` (enabled, display order). Blank modules and the first
// non-blank module get none. "auto" goes to the side with fewer pins so far, counting every
// explicit side from the start; ties go right.
std::vector<std::optional<PinSide>> resolve_pin_sides(
    const std::vector<std::shared_ptr<Module>>& shown, const Config& config) {
  // An empty entry means no side at all, which is different from a wish for Auto.
  std::vector<std::optional<PinPreference>> wanted(shown.size());
  std::size_t left = 0;
  std::size_t right = 0;
  bool first_seen = false;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Skipped before first_seen is touched, so a leading blank module does not use up the place in
    // the notch.
    if (shown[i]->is_blank()) continue;
    if (!first_seen) {
      // Leaving before the lookup also keeps this module's own pin out of the left and right
      // counts.
      first_seen = true;  // the first module sits in the notch itself
      continue;
    }
    auto pin = config.pins.find(shown[i]->id());
    if (pin == config.pins.end()) continue;
    wanted[i] = pin->second;
    if (pin->second == PinPreference::Left) ++left;
    if (pin->second == PinPreference::Right) ++right;
  }

  std::vector<std::optional<PinSide>> sides(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (!wanted[i]) continue;
    switch (*wanted[i]) {
      case PinPreference::Left:
        sides[i] = PinSide::Left;
        break;
      case PinPreference::Right:
        sides[i] = PinSide::Right;
        break;
      case PinPreference::Auto:
        // For example, after the first module come Auto, Left, Auto: the count starts at left 1,
        // right 0. The first Auto sees 1 < 0 fail and goes right, making it 1 to 1; the second is
        // a tie and goes right too. With Right in place of Left, the first Auto would see 0 < 1
        // and go left.
        if (left < right) {
          sides[i] = PinSide::Left;
          ++left;
        } else {
          sides[i] = PinSide::Right;
          ++right;
        }
        break;
    }
  }
  return sides;
}

// Held across build and emit so that a snapshot is never queued after a newer one.
std::mutex& publish_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// An empty list makes build_content_snapshot fall back to the module's placeholder, or drop the
// section when there is none.
std::vector<ContentItem> Module::content() { return {}; }

// ---- JSON forms -------------------------------------------------------------------------------

void to_json(Json& json, const ItemAction& action) {
  json = Json::object();
  json["id"] = action.id;
  json["label"] = action.label;
  json["icon"] = optional_name(action.icon);
}

void to_json(Json& json, const ItemSlider& slider) {
  json = Json::object();
  json["value"] = finite_or_null(slider.value);
  json["min"] = finite_or_null(slider.min);
  json["max"] = finite_or_null(slider.max);
  json["step"] = finite_or_null(slider.step);
  json["readonly"] = slider.readonly;
}

void to_json(Json& json, const ItemStepper& stepper) {
  json = Json::object();
  json["value"] = stepper.value;
  json["decrease"] = json_or_null(stepper.decrease);
  json["increase"] = json_or_null(stepper.increase);
  json["editable"] = stepper.editable;
}

void to_json(Json& json, const ItemCompanion& companion) {
  json = Json::object();
  json["id"] = companion.id;
  json["size"] = to_name(companion.size);
  json["color"] = json_or_null(companion.color);
  json["dimmed"] = companion.dimmed;
  json["reactive"] = companion.reactive;
}

void to_json(Json& json, const ItemCompact& compact) {
  json = Json::object();
  json["label"] = compact.label;
  json["title"] = compact.title;
}

void to_json(Json& json, const ContentItem& item) {
  json = Json::object();
  json["id"] = item.id;
  json["title"] = item.title;
  json["label"] = item.label;
  json["detail"] = json_or_null(item.detail);
  json["tone"] = to_name(item.tone);
  json["dot"] = item.dot;
  json["companion"] = json_or_null(item.companion);
  // Set before the loop so that an item without actions is sent as an empty array, not as a
  // missing key.
  json["actions"] = Json::array();
  for (const auto& action : item.actions) json["actions"].push_back(Json(action));
  json["slider"] = json_or_null(item.slider);
  json["stepper"] = json_or_null(item.stepper);
  json["quiet"] = item.quiet;
  json["pinQuiet"] = json_or_null(item.pin_quiet);
  json["icon"] = optional_name(item.icon);
  json["iconAction"] = json_or_null(item.icon_action);
  json["ringing"] = item.ringing;
  json["compact"] = json_or_null(item.compact);
  json["image"] = json_or_null(item.image);
  json["dimmed"] = item.dimmed;
  json["activity"] = optional_name(item.activity);
  json["bubble"] = item.bubble;
  json["stack"] = Json::array();
  for (const auto& text : item.stack) json["stack"].push_back(text);
  json["meter"] = item.meter;
  json["outline"] = item.outline;
  json["scroll"] = item.scroll;
  json["layout"] = to_name(item.layout);
}

void to_json(Json& json, const ContentSection& section) {
  json = Json::object();
  json["module"] = section.module;
  json["items"] = Json::array();
  for (const auto& item : section.items) json["items"].push_back(Json(item));
  json["note"] = json_or_null(section.note);
  json["pin"] = optional_name(section.pin);
  json["pinOpens"] = section.pin_opens;
  json["blank"] = section.blank;
}

void to_json(Json& json, const ContentSnapshot& snapshot) {
  json = Json::object();
  json["sections"] = Json::array();
  for (const auto& section : snapshot.sections) json["sections"].push_back(Json(section));
  json["note"] = json_or_null(snapshot.note);
}

// ---- Building and publishing ------------------------------------------------------------------

ContentSnapshot build_content_snapshot(AppState& state) {
  // One copy serves order, enabling and pins, so a settings change during the build cannot mix old
  // and new values.
  const Config config = state.config_copy();

  std::vector<std::shared_ptr<Module>> shown;
  for (auto& module : ordered_modules(state.modules, config)) {
    if (module_enabled(*module, config)) shown.push_back(module);
  }
  // Indexed like `shown`, not like snapshot.sections, which may be shorter because sections can be
  // dropped below.
  const auto sides = resolve_pin_sides(shown, config);

  ContentSnapshot snapshot;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    Module& module = *shown[i];
    ContentSection section;
    section.module = module.id();
    if (module.is_blank()) {
      section.blank = true;
      snapshot.sections.push_back(std::move(section));
      continue;
    }
    section.pin = sides[i];
    section.pin_opens = module.pin_opens();
    section.items = module.content();
    if (section.items.empty()) {
      section.note = module.placeholder();
      if (!section.note) continue;  // nothing to show, not even a note
    }
    // Item ids need only be unique within their module: item "a" of module "m" is sent as "m:a".
    // Action and companion ids stay as the module gave them.
    for (auto& item : section.items) item.id = section.module + ":" + item.id;
    snapshot.sections.push_back(std::move(section));
  }

  // Tests the enabled modules, not the sections: if modules are enabled but none has anything to
  // show, the list is empty and this note stays unset.
  if (shown.empty()) snapshot.note = translate(current_locale(), "notch.no_module");
  return snapshot;
}

namespace {

void send_content(App& app, const std::shared_ptr<AppState>& state);

void schedule_content(App& app, const std::shared_ptr<AppState>& state,
                      std::chrono::milliseconds delay) {
  // The task holds its own reference to the state, but only a plain reference to the application,
  // which must outlive the task.
  app.shell().run_on_main_after(delay, [&app, state] { send_content(app, state); });
}

void send_content(App& app, const std::shared_ptr<AppState>& state) {
  ContentPublication& publication = state->publication;
  {
    std::lock_guard lock(publication.mutex);
    // Cleared before the build, so a change arriving during it sets the flag again and is noticed
    // below. Clearing it afterwards would lose that change.
    publication.pending = false;
  }
  {
    // The publication mutex is not held here, so publish_content can record a change during the
    // build without waiting for it.
    std::lock_guard lock(publish_mutex());
    app.emit("content-changed", Json(build_content_snapshot(*state)));
  }
  {
    std::lock_guard lock(publication.mutex);
    publication.last = std::chrono::steady_clock::now();
    // Checked and released under one lock: otherwise a change could slip in between, see a send
    // still scheduled, and never be sent.
    if (!publication.pending) {
      publication.scheduled = false;
      return;
    }
  }
  // Changed while this one was built: the next one at the end of the frame.
  schedule_content(app, state, CONTENT_FRAME);
}

}  // namespace

void publish_content(App& app) {
  auto state = app.state<AppState>();
  if (!state) return;
  ContentPublication& publication = state->publication;
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(publication.mutex);
    // Set even when a send is already scheduled, since this flag is what tells a running
    // send_content to go round again.
    publication.pending = true;
    if (publication.scheduled) return;
    publication.scheduled = true;
    const auto due = publication.last + CONTENT_FRAME;
    const auto now = std::chrono::steady_clock::now();
    // Rounded up so that the send does not fire before the frame is over: 3.2 ms left becomes 4
    // ms. When the frame has already passed, the delay stays zero, yet the send still goes through
    // the main thread's queue.
    if (due > now) delay = std::chrono::ceil<std::chrono::milliseconds>(due - now);
  }
  schedule_content(app, state, delay);
}

}  // namespace quorvel
