/*
 * Keeps the companion's settings and offers them as notch content, as a menu and as a settings
 * view. Menu picks enter through action(), which translates them into the same call() the settings
 * use, so both share one set of checks. call() validates first, then changes and saves the record
 * through save_companion_settings, and last notifies and publishes. The record is guarded by
 * settings_mutex_ and the App pointer by app_mutex_, never both at once. Until start() has
 * supplied an App, changes stay in memory.
 */
#include "core/modules/companion/companion.hpp"

#include "core/state/app.hpp"
#include "core/base/log.hpp"
#include "core/companion/identity.hpp"
#include "core/i18n/i18n.hpp"
#include "core/state/settings_steps.hpp"

namespace quorvel {

namespace {

constexpr std::string_view TARGET = "quorvel_lib::modules::companion";

// Gives null both for a missing key and for arguments that are no object, so callers handle these
// exactly like an explicit null.
Json member(const Json& args, const char* name) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(name);
  return found == args.end() ? Json(nullptr) : *found;
}

}  // namespace

Json companion_settings_to_json(const CompanionSettings& settings) {
  Json json = Json::object();
  json["companion"] = settings.companion;
  // No colour is written as null rather than left out; companion_settings_from_json reads null
  // back as no colour.
  json["color"] = settings.color ? Json(*settings.color) : Json(nullptr);
  json["dimmed"] = settings.dimmed;
  json["size"] = serialize_companion_size(settings.size);
  return json;
}

// Only the types of companion and color are checked here. An unknown companion or colour text is
// kept as read and dealt with when content() shows it.
CompanionSettings companion_settings_from_json(const Json& own) {
  CompanionSettings settings;
  if (!own.is_object()) return settings;
  if (auto found = own.find("companion"); found != own.end()) {
    // Returns fresh defaults, not the record filled so far: a valid companion next to a "dimmed"
    // of "yes" is dropped too, so a broken record never gives a mix.
    if (!found->is_string()) return {};
    settings.companion = found->get<std::string>();
  }
  if (auto found = own.find("color"); found != own.end()) {
    if (found->is_string()) {
      settings.color = found->get<std::string>();
    } else if (!found->is_null()) {
      return {};
    }
  }
  if (auto found = own.find("dimmed"); found != own.end()) {
    if (!found->is_boolean()) return {};
    settings.dimmed = found->get<bool>();
  }
  if (auto found = own.find("size"); found != own.end()) {
    auto size = deserialize_companion_size(*found);
    if (!size) return {};
    settings.size = size.value();
  }
  return settings;
}

std::string CompanionModule::name() const { return translate("companion.module.name"); }

std::string CompanionModule::description() const {
  return translate("companion.module.description");
}

// Null before the start and after the App has ended, so callers test the result. The returned
// pointer keeps the App alive while they use it.
std::shared_ptr<App> CompanionModule::app() {
  std::lock_guard lock(app_mutex_);
  return app_.lock();
}

CompanionSettings CompanionModule::settings_copy() {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

// The context must bring an App, which is used directly. The settings are stored before
// publishing, so that the published content can already draw on them.
void CompanionModule::start(ModuleContext context) {
  {
    std::lock_guard lock(app_mutex_);
    app_ = context.app;
  }
  const CompanionSettings loaded =
      companion_settings_from_json(load_module_settings(*context.app, id()));
  {
    std::lock_guard lock(settings_mutex_);
    settings_ = loaded;
  }
  publish_content(*context.app);
}

void CompanionModule::stop() {
  if (auto held = app()) publish_content(*held);
}

std::vector<ContentItem> CompanionModule::content() {
  const CompanionSettings settings = settings_copy();
  // An unknown stored companion is shown as the default one, while the stored setting stays as it
  // is.
  const std::string shown =
      is_known_companion(settings.companion) ? settings.companion : std::string(DEFAULT_COMPANION);
  ContentItem item;
  item.id = "companion";
  item.title = companion_name(shown);
  item.dot = true;
  // The colour is normalized again because the loaded record was not checked for it; a text that
  // cannot be normalized gives none, and so the tone's colour.
  item.companion = ItemCompanion{
      .id = shown,
      .size = settings.size,
      .color = settings.color ? normalize_companion_color(*settings.color) : std::nullopt,
      .dimmed = settings.dimmed,
      .reactive = true,
  };
  return {item};
}

void CompanionModule::action(const std::string& /*item*/, const std::string& action) {
  Result<Json> result = Json(nullptr);
  // The menu ids carry their value behind a prefix, and the substr offsets are the prefix lengths,
  // 10 and 6: "color:red" passes on "red". Keep them in step with menu().
  if (action.starts_with("companion:")) {
    result = call("set_companion", Json{{"id", action.substr(10)}});
  } else if (action.starts_with("color:")) {
    result = call("set_color", Json{{"color", action.substr(6)}});
  } else if (action == "default-color") {
    result = call("set_color", Json{{"color", nullptr}});
  } else if (action == "dimmed") {
    // The menu entry holds no value, so the new state is the opposite of the current one.
    result = call("set_dimmed", Json{{"dimmed", !settings_copy().dimmed}});
  } else {
    return;
  }
  // A menu pick has no caller to hand an error to, so it ends in the log.
  if (!result) log::warn(TARGET, "companion menu: " + result.error());
}

std::vector<MenuEntry> CompanionModule::menu(const std::string& /*item*/) {
  const CompanionSettings settings = settings_copy();
  MenuEntry companions{.label = translate("companion.module.choice"), .choices = {}};
  for (const std::string& id : companion_ids()) {
    companions.choices.push_back({.id = "companion:" + id,
                                  .label = companion_name(id),
                                  .selected = id == settings.companion});
  }
  MenuEntry colors{.label = translate("companion.module.menu_color"), .choices = {}};
  colors.choices.push_back({.id = "default-color",
                            .label = translate("companion.module.default_color"),
                            .selected = !settings.color.has_value()});
  // With no colour set, the comparison is false for every name, and "default-color" alone is
  // marked.
  for (std::string_view name : COMPANION_COLORS) {
    colors.choices.push_back({.id = "color:" + std::string(name),
                              .label = companion_color_label(name),
                              .selected = settings.color == name});
  }
  // Present only while a "#" colour is set, to show that state in the list. action() has no branch
  // for its id, so picking it keeps the colour.
  if (settings.color && settings.color->starts_with("#")) {
    colors.choices.push_back({.id = "custom-color",
                              .label = translate("companion.module.custom_color"),
                              .selected = true});
  }
  colors.choices.push_back({.id = "dimmed",
                            .label = translate("companion.module.dimmed"),
                            .selected = settings.dimmed,
                            .separator = true});
  return {companions, colors};
}

std::optional<Json> CompanionModule::settings() {
  const CompanionSettings settings = settings_copy();
  // Starts from the saved record and adds the lists to choose from, each with a stable id and a
  // display name. The lists belong to this view only and are never saved.
  Json view = companion_settings_to_json(settings);
  Json companions = Json::array();
  for (const std::string& id : companion_ids()) {
    companions.push_back(Json{{"id", id}, {"name", companion_name(id)}});
  }
  view["companions"] = std::move(companions);
  Json colors = Json::array();
  for (std::string_view name : COMPANION_COLORS) {
    colors.push_back(Json{{"id", std::string(name)}, {"name", companion_color_label(name)}});
  }
  view["colors"] = std::move(colors);
  return view;
}

// The App is fetched before the settings lock is taken, so the two locks never nest. The lock is
// held through the save, so that concurrent changes reach the store in the order they were made.
// The change must not call settings_copy(), which would lock the same mutex again.
template <class Change>
void CompanionModule::save_companion_settings(Change change) {
  const std::shared_ptr<App> held = app();
  std::lock_guard lock(settings_mutex_);
  change(settings_);
  if (held) save_module_settings(*held, id(), companion_settings_to_json(settings_));
}

Result<Json> CompanionModule::call(const std::string& action, const Json& args) {
  if (action == "set_size") {
    auto size = deserialize_companion_size(member(args, "size"));
    if (!size) return fail(translate("companion.module.unknown"));
    save_companion_settings([&](CompanionSettings& s) { s.size = size.value(); });
  } else if (action == "set_color") {
    const Json value = member(args, "color");
    std::optional<std::string> color;
    // A string must normalize, and its normalized form is what is stored. Null, a missing key or
    // another type clears the colour.
    if (value.is_string()) {
      color = normalize_companion_color(value.get<std::string>());
      if (!color) return fail(translate("companion.module.unknown"));
    }
    save_companion_settings([&](CompanionSettings& s) { s.color = color; });
  } else if (action == "set_dimmed") {
    const Json value = member(args, "dimmed");
    // Anything but a true boolean counts as not dimmed, a missing key included.
    const bool dimmed = value.is_boolean() && value.get<bool>();
    save_companion_settings([&](CompanionSettings& s) { s.dimmed = dimmed; });
  } else if (action == "set_companion") {
    const Json value = member(args, "id");
    const std::string id = value.is_string() ? value.get<std::string>() : std::string();
    if (!is_known_companion(id)) return fail(translate("companion.module.unknown"));
    save_companion_settings([&](CompanionSettings& s) { s.companion = id; });
  } else {
    return fail("unknown action " + action);
  }
  // Reached only after a successful change. The settings lock is free again by now, which
  // content() needs to take its copy.
  if (auto held = app()) {
    notify(*held, Notice::SettingsChanged);
    publish_content(*held);
  }
  return Json(nullptr);
}

}  // namespace quorvel
