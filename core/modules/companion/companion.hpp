#pragma once
// The "companion" module: one companion living in the notch. The back end only keeps which
// companion, its colour, darker or not and its size; the front end draws it and gives it moods.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/state/content.hpp"
#include "core/state/module.hpp"

namespace quorvel {

// Kept in the module's entry "companion"; field order is the file's key order.
struct CompanionSettings {
  std::string companion = "molf";
  std::optional<std::string> color;  // none: the tone's colour
  bool dimmed = false;
  CompanionSize size = CompanionSize::Medium;
  bool operator==(const CompanionSettings&) const = default;
};

Json companion_settings_to_json(const CompanionSettings& settings);
// Missing keys take their default; any present key of the wrong type gives all defaults.
CompanionSettings companion_settings_from_json(const Json& own_settings);

class CompanionModule : public Module {
 public:
  std::string id() const override { return "companion"; }
  std::string name() const override;
  std::string description() const override;
  bool pin_opens() const override { return false; }
  void start(ModuleContext context) override;
  void stop() override;
  std::vector<ContentItem> content() override;
  void action(const std::string& item, const std::string& action) override;
  std::vector<MenuEntry> menu(const std::string& item) override;
  std::optional<Json> settings() override;
  Result<Json> call(const std::string& action, const Json& args) override;

  CompanionSettings settings_copy();

 private:
  std::shared_ptr<App> app();
  // Applies the change under the settings lock and, once started, saves the record.
  template <class Change>
  void save_companion_settings(Change change);

  std::mutex app_mutex_;
  std::weak_ptr<App> app_;  // locked for each use: the App may end before the module
  std::mutex settings_mutex_;
  CompanionSettings settings_;
};

}  // namespace quorvel
