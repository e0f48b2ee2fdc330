/*
 * Answers which modules are enabled and in what order they appear, and moves each module's own
 * settings in and out of the settings record. The ordering functions work only on the Config
 * passed in and take no lock, so it must not change while they run. Loading and saving go through
 * AppState under config_mutex, and a save writes the settings file before the lock is released.
 * Before AppState is registered, loading yields an empty object and saving is dropped with a
 * warning.
 */
#include "core/state/module.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <mutex>

#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/base/log.hpp"
#include "core/i18n/i18n.hpp"
#include "core/settings/config.hpp"

namespace quorvel {

bool module_enabled(const Module& module, const Config& config) {
  auto entry = config.modules.find(module.id());
  // The flag is optional: an entry that leaves it empty falls through to the module's default,
  // while an explicit false is returned here and overrides a default of true.
  if (entry != config.modules.end() && entry->second.enabled) return *entry->second.enabled;
  return module.enabled_by_default();
}

std::vector<std::shared_ptr<Module>> ordered_modules(const ModuleList& modules,
                                                     const Config& config) {
  // Key: the first position of the id in moduleOrder; unlisted modules sort after every listed
  // one, and the stable sort keeps them (and equal keys) in registration order.
  constexpr std::size_t unlisted = std::numeric_limits<std::size_t>::max();
  std::vector<std::pair<std::size_t, std::shared_ptr<Module>>> keyed;
  keyed.reserve(modules.size());
  for (const auto& module : modules) {
    const std::string id = module->id();
    auto found = std::find(config.module_order.begin(), config.module_order.end(), id);
    // With moduleOrder b, a, b and modules registered as a, b, c, the keys are 1, 0 and unlisted,
    // which gives b, a, c. The second b has no effect because find stops at the first.
    const std::size_t key = found == config.module_order.end()
                                ? unlisted
                                : static_cast<std::size_t>(found - config.module_order.begin());
    keyed.emplace_back(key, module);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<std::shared_ptr<Module>> ordered;
  ordered.reserve(keyed.size());
  for (auto& [key, module] : keyed) ordered.push_back(std::move(module));
  return ordered;
}

std::shared_ptr<Module> first_module(const ModuleList& modules, const Config& config) {
  for (auto& module : ordered_modules(modules, config)) {
    if (module_enabled(*module, config) && !module->is_blank()) return module;
  }
  return nullptr;
}

Json load_module_settings(App& app, const std::string& id) {
  auto state = app.state<AppState>();
  if (!state) return Json::object();
  Json own = Json::object();
  {
    std::lock_guard lock(state->config_mutex);
    auto entry = state->config.modules.find(id);
    // A stored value that is not an object counts as absent, so callers can look up keys without
    // checking the type first.
    if (entry != state->config.modules.end() && entry->second.own_settings.is_object()) {
      own = entry->second.own_settings;
    }
  }
  return own;
}

void save_module_settings(App& app, const std::string& id, const Json& settings) {
  if (!settings.is_object()) {
    log::warn("quorvel_lib::module", "settings of module " + id + " are not an object");
    return;
  }
  auto state = app.state<AppState>();
  if (!state) {
    log::warn("quorvel_lib::module",
              "settings of module " + id + " not saved: the application state is missing");
    return;
  }
  // "enabled" is the entry's own flag, not a module setting: a record that carries the key must
  // not switch the module on or off behind the settings window's back.
  Json own = Json::object();
  for (const auto& [key, value] : settings.items()) {
    if (key != "enabled") own[key] = value;
  }
  std::lock_guard lock(state->config_mutex);
  // The stored settings are replaced, not merged: a key missing from the new record is gone
  // afterwards.
  module_entry(state->config, id).own_settings = std::move(own);
  if (auto saved = save_config(state->config_dir, state->config); !saved) {
    log::error("quorvel_lib::settings", "cannot save config: " + saved.error());
  }
}

void merge_module_translations(const ModuleList& modules) {
  for (const auto& module : modules) {
    if (module) merge_translations(module->translations());
  }
}

}  // namespace quorvel
