/*
 * Carries out the commands of the settings window and builds the view it is drawn from. Most
 * bodies follow one path: read the arguments, refuse or cap them, change the Config through
 * update_config, run the steps that make the change take effect, then broadcast. The order
 * matters, because the view and the later steps read the settings afresh and would otherwise show
 * the old value. Placement commands end in apply_placement, which broadcasts for them. The movable
 * flag lives in AppState rather than in the Config, and closing the window clears it.
 */
#include "app/settings_commands.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/state/commands.hpp"
#include "core/state/content.hpp"
#include "core/state/module.hpp"
#include "core/state/status.hpp"
#include "core/base/log.hpp"
#include "core/base/threads.hpp"
#include "core/i18n/i18n.hpp"
#include "core/notch/drag.hpp"
#include "core/notch/placement.hpp"
#include "core/notch/region.hpp"
#include "core/state/settings_window.hpp"

namespace quorvel {

namespace {

constexpr std::string_view TARGET = "quorvel_lib::settings";

// set_gap refuses a value outside these two bounds with a message; the three maxima below cut a
// larger value down without an error.
constexpr std::uint32_t GAP_MIN = 4;
constexpr std::uint32_t GAP_MAX = 40;
constexpr std::uint8_t OPACITY_MAX = 100;
constexpr std::uint8_t GRAIN_MAX = 20;
constexpr std::uint32_t AUTO_HIDE_DELAY_MAX = 5000;

// Enums reach the web views as the text to_name gives, so a change of that text is also a change
// of the JSON.
template <class E>
Json enum_json(E value) {
  return Json(std::string(to_name(value)));
}

}  // namespace

// ---- Shared steps -------------------------------------------------------------------------------

Result<void> apply_placement(App& app) {
  // Without a notch window there is nothing to place, but the broadcast still goes out. The
  // commands change the Config before they call this, so an error returned here does not undo the
  // stored setting.
  if (app.shell().window_exists(NOTCH_WINDOW)) {
    if (Result<void> placed = place_notch(app, NOTCH_WINDOW); !placed) return placed;
    if (Result<void> region = apply_notch_region(app, NOTCH_WINDOW); !region) return region;
    // On another monitor or edge, a fullscreen window may now cover the notch, or no longer.
    wake_watcher_step(app);
  }
  broadcast_settings(app);
  return {};
}

// ---- Notices ------------------------------------------------------------------------------------

namespace {

// Whatever a part below reported, the settings window is sent the settings again.
void answer_notice(App& app, Notice /*notice*/) { broadcast_settings(app); }

// Installed before main, so the parts' notices are answered from the first one on, in the program
// and in every test that links the wiring.
[[maybe_unused]] const bool NOTICES_ANSWERED = (set_notice_handler(&answer_notice), true);

}  // namespace

// ---- Settings view ------------------------------------------------------------------------------

void to_json(Json& json, const ScreenEntry& entry) {
  // Starting from a new object drops whatever json held before. The keys are a contract with the
  // web side: renaming one here means renaming it there.
  json = Json::object();
  json["id"] = entry.id;
  json["label"] = entry.label;
  json["primary"] = entry.primary;
  json["inUse"] = entry.in_use;
}

void to_json(Json& json, const ModuleView& view) {
  json = Json::object();
  json["id"] = view.id;
  json["name"] = view.name;
  json["description"] = view.description;
  json["enabled"] = view.enabled;
  // Null means that no preference is stored for the module, which is different from any named
  // preference.
  json["pin"] = view.pin ? enum_json(*view.pin) : Json(nullptr);
  json["pinnable"] = view.pinnable;
  json["settings"] = view.settings;
}

void to_json(Json& json, const SettingsView& view) {
  json = Json::object();
  json["soundEnabled"] = view.sound_enabled;
  json["hideInFullscreen"] = view.hide_in_fullscreen;
  json["edge"] = enum_json(view.edge);
  json["style"] = enum_json(view.style);
  json["gap"] = view.gap;
  json["screen"] = json_or_null(view.screen);
  json["screens"] = Json::array();
  for (const auto& screen : view.screens) json["screens"].push_back(Json(screen));
  json["movable"] = view.movable;
  json["offCenter"] = view.off_center;
  json["cursorResistance"] = view.cursor_resistance;
  json["resistanceStrength"] = enum_json(view.resistance_strength);
  json["resistanceAvailable"] = view.resistance_available;
  json["autostart"] = view.autostart;
  json["modules"] = Json::array();
  for (const auto& module : view.modules) json["modules"].push_back(Json(module));
  json["moduleLayout"] = enum_json(view.module_layout);
  json["notchSpeed"] = enum_json(view.notch_speed);
  json["appearance"] = enum_json(view.appearance);
  json["autoHide"] = view.auto_hide;
  json["autoHideDelayMs"] = view.auto_hide_delay_ms;
  json["pinFlares"] = view.pin_flares;
  json["notchColor"] = json_or_null(view.notch_color);
  json["notchOpacity"] = view.notch_opacity;
  json["notchGrain"] = view.notch_grain;
  json["language"] = json_or_null(view.language);
  json["languages"] = Json::array();
  // The list comes from the LANGUAGES table, not from the view. Each language is a two-element
  // array, the code first and the name second.
  for (const Language& language : LANGUAGES) {
    json["languages"].push_back(
        Json::array({std::string(language.code), std::string(language.name)}));
  }
  json["shownLanguage"] = view.shown_language;
  json["configDir"] = view.config_dir;
  json["logFile"] = view.log_file;
  json["crash"] = json_or_null(view.crash);
  json["checkUpdates"] = view.check_updates;
  json["updatesEnabled"] = view.updates_enabled;
  json["update"] = view.update;
}

Result<std::vector<Screen>> list_screens(App& app) {
  const std::vector<platform::Monitor> monitors = app.desktop().monitors();
  std::optional<std::string> primary_name;
  for (const auto& monitor : monitors) {
    if (monitor.primary) {
      // A primary monitor without a name leaves primary_name empty, and then no screen is marked
      // as primary. Storing the empty name instead would mark every nameless monitor below.
      if (!monitor.name.empty()) primary_name = monitor.name;
      break;
    }
  }
  // This is an index into monitors, so the same vector in the same order must be used in the loop
  // below. Asking the desktop a second time could shift the positions.
  const std::optional<std::size_t> in_use =
      monitor_in_use(monitors, placement_snapshot(app).screen);
  std::vector<Screen> screens;
  screens.reserve(monitors.size());
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const platform::Monitor& monitor = monitors[i];
    Screen screen;
    screen.name = monitor.name;
    screen.bounds = monitor.bounds;
    screen.work_area = monitor.work_area;
    screen.primary = primary_name && *primary_name == monitor.name;
    // An empty optional equals no index, so when no monitor is in use every screen gets false.
    screen.in_use = in_use == i;
    screens.push_back(std::move(screen));
  }
  return screens;
}

std::vector<ScreenEntry> screen_entries(const std::vector<Screen>& screens) {
  std::vector<Screen> sorted = screens;
  // Monitors at the same position compare equal and keep the desktop's order. For example, origins
  // (1920, 0), (0, 200) and (0, 0) come out as (0, 0), (0, 200), (1920, 0) and are numbered 1, 2
  // and 3.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Screen& a, const Screen& b) {
    if (a.bounds.x != b.bounds.x) return a.bounds.x < b.bounds.x;
    return a.bounds.y < b.bounds.y;
  });
  std::vector<ScreenEntry> entries;
  entries.reserve(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const Screen& screen = sorted[i];
    // Physical sizes; a negative size from a confused desktop is shown as 0.
    const auto width = static_cast<std::uint32_t>(std::max(screen.bounds.width, 0));
    const auto height = static_cast<std::uint32_t>(std::max(screen.bounds.height, 0));
    // The number is the position after sorting and serves the label only. The id stays the
    // monitor's name, so a stored choice does not depend on how the screens are numbered.
    std::string label =
        translate("screen.label", {{"number", i + 1}, {"width", width}, {"height", height}});
    // The finished label becomes an argument of a second text, which lets each language decide
    // where the word for the primary screen goes.
    if (screen.primary) label = translate("screen.primary", {{"screen", label}});
    entries.push_back(ScreenEntry{screen.name, std::move(label), screen.primary, screen.in_use});
  }
  return entries;
}

SettingsView settings_view(App& app) {
  // Only the Config is a snapshot. The movable flag, the module settings, the autostart state, the
  // crash record and the update status are read live as the view is built, so they can be newer
  // than the copy.
  AppState& state = require_state(app);
  // 1. One copy of the settings; everything below reads it.
  const Config config = state.config_copy();
  // 2. The module that can never be pinned.
  const std::shared_ptr<Module> first = first_module(state.modules, config);
  // Without a first module this stays empty, and the test in the module loop then excludes nobody.
  const std::optional<std::string> first_id =
      first ? std::optional<std::string>(first->id()) : std::nullopt;

  SettingsView view;
  // 3. Monitors; a failure gives an empty list, without a log line.
  if (Result<std::vector<Screen>> screens = list_screens(app)) {
    view.screens = screen_entries(screens.value());
  }
  // 4. Run-time flag and the position along the edge.
  view.movable = state.movable.load();
  // The exact comparison works because set_edge and recenter store this same literal, and 0.5 has
  // an exact binary form. An offset of 0.51 counts as off centre.
  view.off_center = config.placement.offset != 0.5;
  // 5. Autostart; an error counts as off.
  if (Result<bool> autostart = app.desktop().autostart_enabled()) {
    view.autostart = autostart.value();
  }
  // 6. Modules in display order.
  for (const auto& module : ordered_modules(state.modules, config)) {
    ModuleView entry;
    entry.id = module->id();
    entry.name = module->name();
    entry.description = module->description();
    entry.enabled = module_enabled(*module, config);
    if (auto pin = config.pins.find(entry.id); pin != config.pins.end()) entry.pin = pin->second;
    // Three things rule out pinning: being disabled, being blank and being the first module. If
    // the first module is "a", an enabled, non-blank "b" is pinnable, while "a" is not, and
    // neither is a disabled "c". A pin already stored is shown in every case.
    if (!entry.enabled || module->is_blank()) {
      entry.pinnable = false;
    } else {
      entry.pinnable = !first_id || *first_id != entry.id;
    }
    // A disabled module is not asked for its settings. An enabled one that returns none gives null
    // as well, so null alone does not tell the two apart; the enabled flag does.
    if (entry.enabled) {
      std::optional<Json> own = module->settings();
      entry.settings = own ? std::move(*own) : Json(nullptr);
    }
    view.modules.push_back(std::move(entry));
  }
  // 7. The rest of the settings, languages and folders.
  view.sound_enabled = config.sound_enabled;
  view.hide_in_fullscreen = config.hide_in_fullscreen;
  view.edge = config.placement.edge;
  view.style = config.placement.style;
  view.gap = config.placement.gap;
  view.screen = config.placement.screen;
  view.cursor_resistance = config.cursor_resistance;
  view.resistance_strength = config.cursor_resistance_strength;
  view.module_layout = config.module_layout;
  view.notch_speed = config.notch_speed;
  view.appearance = config.appearance;
  view.auto_hide = config.auto_hide;
  view.auto_hide_delay_ms = config.auto_hide_delay_ms;
  view.pin_flares = config.pin_flares;
  view.notch_color = config.notch_color;
  view.notch_opacity = config.notch_opacity;
  view.notch_grain = config.notch_grain;
  view.language = config.language;
  // The language field above is the stored choice and may be empty; this one is the locale in
  // effect now, so the window can show which language an empty choice led to.
  view.shown_language = current_locale();
  view.config_dir = state.config_dir.string();
  view.log_file = (state.log_dir / LOG_FILE_NAME).string();
  view.check_updates = config.check_updates;
  // 8. The crash record, with the update status read inside its lock (the fixed lock order).
  {
    std::lock_guard lock(state.crash_mutex);
    view.crash = state.crash;
    view.update = update_status(app);
  }
  return view;
}

// The view is built anew on every call, so this must come after update_config and after any
// run-time flag has changed.
void broadcast_settings(App& app) {
  // The shell serialises the payload with replacement characters and queues it: neither can
  // fail here, so there is nothing to drop.
  app.emit("settings-changed", Json(settings_view(app)));
  emit_status_changed(app);
}

// ---- Commands -----------------------------------------------------------------------------------

namespace {

Result<Json> done() { return Json(nullptr); }

// Turns the outcome of a step into the answer of a command: an error keeps its text and success
// becomes JSON null.
Result<Json> done(Result<void> result) {
  if (!result) return fail(result.error());
  return Json(nullptr);
}

// ---- Placement and look ----

Result<Json> get_settings(CommandCall& call) { return Json(settings_view(call.app)); }

Result<Json> set_edge(CommandCall& call) {
  const Edge edge = call.args.enumeration<Edge>("edge");
  update_config(call.app, [&](Config& config) {
    // The offset is a position along the edge, so a new edge starts from the centre. Both fields
    // change in one update_config call, and no reader of the Config sees the new edge with the old
    // offset.
    config.placement.edge = edge;
    config.placement.offset = 0.5;
  });
  // The reset stands between the change and apply_placement, so that the placing and the region
  // start from an emptied cache and the new edge. set_style keeps the same order.
  reset_notch_shape_cache(call.app);
  return done(apply_placement(call.app));
}

Result<Json> set_style(CommandCall& call) {
  const NotchStyle style = call.args.enumeration<NotchStyle>("style");
  update_config(call.app, [&](Config& config) { config.placement.style = style; });
  reset_notch_shape_cache(call.app);
  return done(apply_placement(call.app));
}

Result<Json> set_gap(CommandCall& call) {
  const std::uint32_t gap = call.args.u32("gap");
  // Both bounds are allowed: 4 and 40 pass, 3 and 41 are refused. The test comes before
  // update_config, so a refused gap leaves the settings as they were.
  if (gap < GAP_MIN || gap > GAP_MAX) {
    return fail(translate("settings.gap_range", {{"min", GAP_MIN}, {"max", GAP_MAX}}));
  }
  update_config(call.app, [&](Config& config) { config.placement.gap = gap; });
  return done(apply_placement(call.app));
}

Result<Json> recenter(CommandCall& call) {
  update_config(call.app, [](Config& config) { config.placement.offset = 0.5; });
  return done(apply_placement(call.app));
}

// A missing value clears the choice. A name is stored without a check against the connected
// monitors; monitor_in_use settles which one counts each time the list is built.
Result<Json> set_screen(CommandCall& call) {
  const std::optional<std::string> screen = call.args.optional_string("screen");
  update_config(call.app, [&](Config& config) { config.placement.screen = screen; });
  return done(apply_placement(call.app));
}

Result<Json> set_movable(CommandCall& call) {
  const bool movable = call.args.boolean("movable");
  AppState& state = require_state(call.app);
  // The exchange sets the flag and returns the old value in one atomic step, so of two calls with
  // the same value only the one that really flips it runs the steps below.
  const bool previous = state.movable.exchange(movable);
  if (previous != movable) {
    // A drag can be under way only when the mode is being left, so it is finished here before the
    // cursor resistance is worked out again for the new mode.
    if (!movable) end_drag(call.app);
    update_cursor_resistance(call.app);
    emit_status_changed(call.app);
  }
  broadcast_settings(call.app);
  return done();
}

Result<Json> set_notch_color(CommandCall& call) {
  std::optional<std::string> color = call.args.optional_string("color");
  if (color) {
    // What is stored is the text that the check returns, not the argument itself; an empty result
    // means an invalid colour. A missing colour skips the check and clears the setting.
    color = is_hex_color(*color);
    if (!color) return fail(translate("settings.color.invalid"));
  }
  update_config(call.app, [&](Config& config) { config.notch_color = color; });
  broadcast_settings(call.app);
  return done();
}

Result<Json> set_notch_opacity(CommandCall& call) {
  // A larger value is capped, not refused: 120 is stored as 100. The unsigned type already gives
  // the lower bound of 0.
  const std::uint8_t opacity = std::min(call.args.u8("opacity"), OPACITY_MAX);
  update_config(call.app, [&](Config& config) { config.notch_opacity = opacity; });
  broadcast_settings(call.app);
  return done();
}

Result<Json> set_notch_grain(CommandCall& call) {
  // Capped in the same way as the opacity: 50 is stored as 20.
  const std::uint8_t grain = std::min(call.args.u8("grain"), GRAIN_MAX);
  update_config(call.app, [&](Config& config) { config.notch_grain = grain; });
  broadcast_settings(call.app);
  return done();
}

Result<Json> set_appearance(CommandCall& call) {
  const Appearance appearance = call.args.enumeration<Appearance>("appearance");
  update_config(call.app, [&](Config& config) { config.appearance = appearance; });
  platform::Shell& shell = call.app.shell();
  if (shell.window_exists(SETTINGS_WINDOW)) {
    // The theme is derived from the app, so the new appearance has to be stored first. A failure
    // is only logged: the setting is already changed and the web views still learn of it through
    // the broadcast.
    if (Result<void> themed =
            shell.set_window_theme(SETTINGS_WINDOW, settings_window_theme(call.app));
        !themed) {
      log::warn(TARGET, "cannot set the settings window theme: " + themed.error());
    }
  }
  broadcast_settings(call.app);
  return done();
}

// The notch shell picks these up from the status snapshot; "status-changed" is sent a second
// time after the broadcast.
Result<Json> set_notch_speed(CommandCall& call) {
  const NotchSpeed speed = call.args.enumeration<NotchSpeed>("speed");
  update_config(call.app, [&](Config& config) { config.notch_speed = speed; });
  broadcast_settings(call.app);
  emit_status_changed(call.app);
  return done();
}

Result<Json> set_module_layout(CommandCall& call) {
  const ModuleLayout layout = call.args.enumeration<ModuleLayout>("layout");
  update_config(call.app, [&](Config& config) { config.module_layout = layout; });
  broadcast_settings(call.app);
  emit_status_changed(call.app);
  return done();
}

// A flag or value that nothing but the web views and the watcher read: store and broadcast.
CommandBody store_and_broadcast(std::function<void(Config&, const CommandArgs&)> store) {
  // The returned body runs long after this function has ended, so it must own the store function;
  // capturing the parameter by reference would leave it dangling.
  return [store = std::move(store)](CommandCall& call) -> Result<Json> {
    update_config(call.app, [&](Config& config) { store(config, call.args); });
    broadcast_settings(call.app);
    return done();
  };
}

Result<Json> set_hide_in_fullscreen(CommandCall& call) {
  const bool enabled = call.args.boolean("enabled");
  update_config(call.app, [&](Config& config) { config.hide_in_fullscreen = enabled; });
  broadcast_settings(call.app);
  // The watcher looks at the desktop only when something changed: it decides again at once.
  wake_watcher_step(call.app);
  return done();
}

Result<Json> set_cursor_resistance(CommandCall& call) {
  const bool enabled = call.args.boolean("enabled");
  const auto strength = call.args.enumeration<ResistanceStrength>("strength");
  update_config(call.app, [&](Config& config) {
    config.cursor_resistance = enabled;
    config.cursor_resistance_strength = strength;
  });
  // The distance is set before the resistance is evaluated, so that switching it on works with the
  // new strength. It is set even when enabled is false.
  set_resistance_distance(call.app, strength);
  update_cursor_resistance(call.app);
  broadcast_settings(call.app);
  return done();
}

// ---- Modules, language and general ----

std::shared_ptr<Module> find_module(AppState& state, const std::string& id) {
  // The list is walked without a lock, which relies on it not changing while commands run. The
  // shared pointer keeps the module alive for the caller; an unknown id gives null, which callers
  // must test.
  for (const auto& module : state.modules) {
    if (module->id() == id) return module;
  }
  return nullptr;
}

Result<Json> set_module_enabled(CommandCall& call) {
  const std::string id = call.args.string("id");
  const bool enabled = call.args.boolean("enabled");
  AppState& state = require_state(call.app);
  const std::shared_ptr<Module> module = find_module(state, id);
  if (!module) return fail(translate("settings.unknown_module", {{"id", id}}));

  bool current = false;
  {
    // The lock covers this one read. It has to be gone before update_config, which needs the
    // settings lock for its own change, and before the module is started or stopped.
    std::lock_guard lock(state.config_mutex);
    current = module_enabled(*module, state.config);
  }
  // Only a real change starts or stops the module, so a repeated "enabled" does not start a
  // running module twice. The broadcast and the content below go out either way.
  if (enabled != current) {
    update_config(call.app, [&](Config& config) { module_entry(config, id).enabled = enabled; });
    if (enabled) {
      module->start(ModuleContext{app_handle(call.app), module->id()});
    } else {
      module->stop();
    }
  }
  broadcast_settings(call.app);
  publish_content(call.app);
  return done();
}

Result<Json> set_module_order(CommandCall& call) {
  const std::vector<std::string> requested = call.args.strings("order");
  AppState& state = require_state(call.app);
  std::vector<std::string> order;
  order.reserve(requested.size());
  // Unknown ids are dropped without an error: a request of "a", "x", "b" with no module "x" stores
  // "a", "b". Modules left out of the request are not added, and a repeated id is stored as often
  // as it was sent.
  for (const std::string& id : requested) {
    if (find_module(state, id)) order.push_back(id);
  }
  update_config(call.app, [&](Config& config) { config.module_order = std::move(order); });
  broadcast_settings(call.app);
  publish_content(call.app);
  return done();
}

Result<Json> set_module_pin(CommandCall& call) {
  // There is no broadcast here, because pin_module is a shared step whose notices are answered by
  // the handler installed above. A missing pin value is passed on as an empty preference.
  pin_module(call.app, call.args.string("id"),
             call.args.optional_enumeration<PinPreference>("pin"));
  return done();
}

Result<Json> module_call(CommandCall& call) {
  const std::string id = call.args.string("id");
  const std::string action = call.args.string("action");
  const Json args = call.args.json("args");
  AppState& state = require_state(call.app);
  const std::shared_ptr<Module> module = find_module(state, id);
  if (!module) return fail(translate("settings.unknown_module", {{"id", id}}));
  bool enabled = false;
  {
    std::lock_guard lock(state.config_mutex);
    enabled = module_enabled(*module, state.config);
  }
  // Only an enabled module is called, since disabling one stops it. The action and its arguments
  // are not examined here: the module interprets them, and its result or error becomes the answer
  // of the command.
  if (!enabled) return fail(translate("settings.module_disabled", {{"name", module->name()}}));
  return module->call(action, args);
}

Result<Json> set_language(CommandCall& call) {
  const std::optional<std::string> language = call.args.optional_string("language");
  update_config(call.app, [&](Config& config) { config.language = language; });
  // The locale must change before everything below, because the tray menu, the window title and
  // the screen labels in the view are translated with the current one. With no language chosen,
  // the desktop's preferred languages are there to decide.
  set_current_locale(choose_language(language, call.app.desktop().preferred_languages()));
  // A failure here or at the title is logged and the command goes on, so one text that cannot be
  // replaced does not keep the rest in the old language.
  if (Result<void> tray = refresh_tray_menu(call.app); !tray) {
    log::warn(TARGET, "cannot translate the tray menu: " + tray.error());
  }
  platform::Shell& shell = call.app.shell();
  if (shell.window_exists(SETTINGS_WINDOW)) {
    if (Result<void> titled =
            shell.set_window_title(SETTINGS_WINDOW, translate("settings.window_title"));
        !titled) {
      log::warn(TARGET, "cannot translate the settings window title: " + titled.error());
    }
  }
  broadcast_settings(call.app);
  publish_content(call.app);
  return done();
}

Result<Json> set_autostart(CommandCall& call) {
  const bool enabled = call.args.boolean("enabled");
  // Nothing is stored in the Config: the desktop's registration is the only record. The broadcast
  // runs even after a failure, because the view asks the desktop again and so puts the switch back
  // to the real state; the error is returned after that.
  Result<void> registered = call.app.desktop().set_autostart(enabled);
  broadcast_settings(call.app);
  return done(std::move(registered));
}

Result<Json> open_link(CommandCall& call) {
  const std::string link = call.args.string("link");
  std::string_view address;
  // The web document sends a keyword, not an address, so only the two constants can reach
  // open_url. Any other keyword fails with the same text as a link that would not open.
  if (link == "website") {
    address = WEBSITE_URL;
  } else if (link == "issues") {
    address = ISSUES_URL;
  } else {
    return fail(translate("settings.help.open_failed"));
  }
  // The reason goes to the log with the address, while the user gets the general translated text.
  if (Result<void> opened = call.app.desktop().open_url(std::string(address)); !opened) {
    log::warn(TARGET, "cannot open " + std::string(address) + ": " + opened.error());
    return fail(translate("settings.help.open_failed"));
  }
  return done();
}

}  // namespace

// The names are what the web documents invoke, so they must match the callers there. Settings that
// need no further step are built with store_and_broadcast; the others have a body of their own.
void register_settings_commands(CommandHandlers& handlers) {
  // Placement and look.
  handlers.add("get_settings", get_settings);
  handlers.add("set_edge", set_edge);
  handlers.add("set_style", set_style);
  handlers.add("set_gap", set_gap);
  handlers.add("recenter", recenter);
  handlers.add("set_screen", set_screen);
  handlers.add("set_movable", set_movable);
  handlers.add("set_notch_color", set_notch_color);
  handlers.add("set_notch_opacity", set_notch_opacity);
  handlers.add("set_notch_grain", set_notch_grain);
  handlers.add("set_appearance", set_appearance);
  handlers.add("set_notch_speed", set_notch_speed);
  handlers.add("set_module_layout", set_module_layout);
  handlers.add("set_pin_flares", store_and_broadcast([](Config& config, const CommandArgs& args) {
                 config.pin_flares = args.boolean("enabled");
               }));
  handlers.add("set_auto_hide", store_and_broadcast([](Config& config, const CommandArgs& args) {
                 config.auto_hide = args.boolean("enabled");
               }));
  handlers.add("set_auto_hide_delay",
               store_and_broadcast([](Config& config, const CommandArgs& args) {
                 // The delay is capped, not refused: 8000 is stored as 5000, and 0 stays 0.
                 config.auto_hide_delay_ms = std::min(args.u32("ms"), AUTO_HIDE_DELAY_MAX);
               }));
  handlers.add("set_hide_in_fullscreen", set_hide_in_fullscreen);
  handlers.add("set_cursor_resistance", set_cursor_resistance);
  handlers.add("set_sound", store_and_broadcast([](Config& config, const CommandArgs& args) {
                 config.sound_enabled = args.boolean("enabled");
               }));
  // Modules, language and general.
  handlers.add("set_module_enabled", set_module_enabled);
  handlers.add("set_module_order", set_module_order);
  handlers.add("set_module_pin", set_module_pin);
  handlers.add("module_call", module_call);
  handlers.add("set_language", set_language);
  handlers.add("set_autostart", set_autostart);
  handlers.add("set_check_updates",
               store_and_broadcast([](Config& config, const CommandArgs& args) {
                 config.check_updates = args.boolean("enabled");
               }));
  handlers.add("open_link", open_link);
}

// ---- The settings window ----------------------------------------------------------------------

void on_settings_window_event(App& app, platform::WindowEvent event) {
  if (event != platform::WindowEvent::Destroyed) return;
  // The lookup is tested here, unlike require_state in the commands, because a window event can
  // arrive while no AppState is managed.
  std::shared_ptr<AppState> state = app.state<AppState>();
  if (!state) return;
  // Clearing and testing in one step means that a set_movable call at the same moment cannot make
  // both run the ending steps. Only the status is sent afterwards, as the window that uses the
  // settings view is gone.
  if (!state->movable.exchange(false)) return;
  end_drag(app);
  update_cursor_resistance(app);
  emit_status_changed(app);
}

}  // namespace quorvel
