#pragma once
// The contract every notch module implements, with defaults for what a module leaves out.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"

namespace quorvel {

class App;
struct Config;
struct ContentItem;

// What a module's start receives: the application handle and its own id.
struct ModuleContext {
  std::shared_ptr<App> app;
  std::string id;
};

// One choice of a context-menu group.
struct MenuChoice {
  std::string id;  // sent back to the module's action; any text, tabs included
  std::string label;
  bool selected = false;
  bool separator = false;  // a separator line before this choice
};

// One group of a module's context menu, shown as a submenu.
struct MenuEntry {
  std::string label;
  std::vector<MenuChoice> choices;
};

class Module {
 public:
  virtual ~Module() = default;

  virtual std::string id() const = 0;
  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  // Pairs of (language code, flat JSON text of key to template) merged into the tables.
  virtual std::vector<std::pair<std::string, std::string>> translations() const { return {}; }
  virtual bool enabled_by_default() const { return false; }
  virtual void start(ModuleContext) {}
  virtual void stop() {}
  virtual std::vector<ContentItem> content();
  virtual std::optional<std::string> placeholder() { return std::nullopt; }
  virtual void acknowledge_all() {}
  virtual void acknowledge(const std::string& /*item*/) {}
  virtual void action(const std::string& /*item*/, const std::string& /*action*/) {}
  virtual bool pin_opens() const { return true; }
  virtual bool is_blank() const { return false; }
  virtual std::vector<MenuEntry> menu(const std::string& /*item*/) { return {}; }
  virtual std::optional<Json> settings() { return std::nullopt; }
  virtual Result<Json> call(const std::string& action, const Json& /*args*/) {
    return fail("unknown action " + action);
  }
};

using ModuleList = std::vector<std::shared_ptr<Module>>;

// Enabled: the entry's "enabled" when it has one, else the module's default.
bool module_enabled(const Module& module, const Config& config);
// Display order: by the first position of the id in moduleOrder, unlisted modules last in
// registration order.
std::vector<std::shared_ptr<Module>> ordered_modules(const ModuleList& modules,
                                                     const Config& config);
// The first enabled module in display order that is not blank.
std::shared_ptr<Module> first_module(const ModuleList& modules, const Config& config);

// A module's own settings from its entry (a JSON object; empty when absent).
Json load_module_settings(App& app, const std::string& id);
// Stores a module's own settings into its entry and saves the settings file. The caller then
// reports that the settings changed and publishes its content where needed.
void save_module_settings(App& app, const std::string& id, const Json& settings);

// Adds every module's translations() to the tables, in registration order (set-up, before the
// language is chosen). Pairs for a language that match_language does not accept as a whole, or
// whose JSON is not a flat object of strings, are skipped with a warning.
void merge_module_translations(const ModuleList& modules);

}  // namespace quorvel
