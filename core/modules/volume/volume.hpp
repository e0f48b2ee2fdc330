#pragma once
// The volume module: the level and mute state of the default audio output, shown as one item
// with a slider and a mute button, and set from the notch. A change made elsewhere (another
// program, a volume key) spotlights the module; the module's own changes do not. With
// "replaceWindows" on, the module takes the volume keys and steps the level itself.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/module.hpp"
#include "core/i18n/i18n.hpp"
#include "core/modules/volume/endpoint.hpp"
#include "core/notch/keys.hpp"
#include "core/platform/audio_endpoint.hpp"

namespace quorvel {

// How long a change from elsewhere shows the module.
inline constexpr std::chrono::milliseconds VOLUME_SPOTLIGHT{1500};

struct VolumeSettings {
  bool replace_windows = false;  // "replaceWindows": take over the volume keys
  bool operator==(const VolumeSettings&) const = default;
};

// {"replaceWindows": bool}
Json volume_settings_to_json(const VolumeSettings& settings);
// An object (a missing key gives false, other keys are ignored) or an array of at most one
// boolean; anything else fails with the reader's description.
Result<VolumeSettings> volume_settings_from_json(const Json& json);

// The command an item action asks for: "set:" with a number (rounded half away from zero,
// kept within 0 to 100, not-a-number giving 0) or exactly "mute"; none for anything else.
std::optional<VolumeCommand> volume_action_command(std::string_view action);

// The item the notch shows for a state; none without an output.
std::optional<ContentItem> volume_item(VolumeLevel level);

class VolumeModule : public Module, public std::enable_shared_from_this<VolumeModule> {
 public:
  // The endpoint factory comes from the application handle at start unless one is given.
  VolumeModule() = default;
  explicit VolumeModule(platform::AudioEndpointFactory factory) : factory_(std::move(factory)) {}

  std::string id() const override { return "volume"; }
  std::string name() const override { return translate("volume.name"); }
  std::string description() const override { return translate("volume.description"); }
  void start(ModuleContext context) override;
  void stop() override;
  std::vector<ContentItem> content() override;
  std::optional<std::string> placeholder() override { return translate("volume.no_output"); }
  void action(const std::string& item, const std::string& action) override;
  std::optional<Json> settings() override;
  Result<Json> call(const std::string& action, const Json& args) override;

  // The worker's report: stores the state, publishes it, and shows the module for a change
  // made elsewhere.
  void volume_changed(MuteState mute, std::uint8_t percent, bool announce);
  // The handler of the volume keys while the module holds them.
  void volume_key_handler(KeyCode code);

  VolumeLevel state();

 private:
  void send_volume_command(VolumeCommand command);
  // Takes the volume keys while "replaceWindows" is on, a worker runs and there is an output;
  // gives them back otherwise.
  void update_volume_keys();
  std::shared_ptr<App> app();

  platform::AudioEndpointFactory factory_;
  // Never held together, and none held while publishing or calling into the shell.
  std::mutex app_mutex_;
  std::weak_ptr<App> app_;  // locked for each use: the App may end before the module
  std::mutex sender_mutex_;
  std::shared_ptr<VolumeChannel> sender_;
  std::mutex state_mutex_;
  VolumeLevel state_;
  std::mutex settings_mutex_;
  VolumeSettings settings_;
  std::atomic<bool> changed_by_key_{false};
};

}  // namespace quorvel
