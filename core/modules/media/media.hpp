#pragma once
// The media module: what the desktop plays, shown in the notch with its cover, title, artist,
// transport buttons and position, controlled from there and, when asked, from the media keys.
// A session worker per start follows the players and hands the module a TrackInfo after every
// change; a progress ticker publishes once a second while a track with a timeline plays.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/content.hpp"
#include "core/state/module.hpp"
#include "core/i18n/i18n.hpp"
#include "core/modules/media/session.hpp"
#include "core/modules/time_source.hpp"
#include "core/platform/keys.hpp"
#include "core/platform/media_source.hpp"

namespace quorvel {

struct MediaSettings {
  bool scroll = true;
  bool hide_text = false;     // "hideText"
  bool hide_text_pin = true;  // "hideTextPin"
  bool progress = true;
  bool replace_windows = false;  // "replaceWindows": the module takes the media keys

  bool operator==(const MediaSettings&) const = default;
};

// {"scroll", "hideText", "hideTextPin", "progress", "replaceWindows"} in that order.
Json media_settings_to_json(const MediaSettings& settings);
// An object (missing keys keep their defaults, other keys are ignored) or an array of at most
// five booleans in key order.
Result<MediaSettings> media_settings_from_json(const Json& json);

// "m:ss" below an hour, "h:mm:ss" from an hour on.
std::string media_time_text(std::uint64_t seconds);
// The seconds of a "set:" action (a leading "+" allowed), or none for anything that is not a
// finite number of at least zero that a position can hold.
std::optional<std::chrono::nanoseconds> media_seek_target(std::string_view text);

// The module's items: none while stopped, the idle item without a track, else the track item
// with its position extrapolated to `now`.
std::vector<ContentItem> media_content_items(bool active, const std::optional<TrackInfo>& track,
                                             const MediaSettings& settings, SteadyInstant now);

class MediaModule : public Module, public std::enable_shared_from_this<MediaModule> {
 public:
  using SourceFactory = std::function<std::unique_ptr<platform::MediaSource>()>;

  // The platform's players and cover tools, the system's clock.
  MediaModule();
  MediaModule(SourceFactory sources, std::shared_ptr<platform::CoverTools> covers,
              std::shared_ptr<TimeSource> time);

  std::string id() const override { return "media"; }
  std::string name() const override { return translate("media.name"); }
  std::string description() const override { return translate("media.description"); }
  bool enabled_by_default() const override { return true; }
  void start(ModuleContext context) override;
  void stop() override;
  std::vector<ContentItem> content() override;
  std::optional<std::string> placeholder() override { return translate("media.none"); }
  void action(const std::string& item, const std::string& action) override;
  std::optional<Json> settings() override;
  Result<Json> call(const std::string& action, const Json& args) override;

  // From the worker of the given start; an update of a worker that has been stopped since is
  // dropped, so that it can never overwrite what the next worker reports.
  void media_on_update(std::uint64_t generation, std::optional<TrackInfo> track);
  // Queues a command to the running worker; dropped when none runs.
  void send_media_command(MediaCommand command);
  // Takes the media keys while "replaceWindows" is on and there is a track to control, and
  // gives them back otherwise.
  void update_media_keys();
  // A media key while the module holds the keys.
  void media_key_handler(platform::KeyCode code);

 private:
  void publish();
  std::shared_ptr<App> app();
  void run_progress_ticker();

  SourceFactory sources_;
  std::shared_ptr<platform::CoverTools> covers_;
  std::shared_ptr<TimeSource> time_;
  std::shared_ptr<Alarm> alarm_;  // the progress ticker's sleep while nothing plays

  // Each guards its own part and is never held while another one is taken or while the core is
  // called.
  std::mutex app_mutex_;
  // Held by every call from the module's threads into the application, and by stop(): once stop()
  // has returned, nothing of a stopped worker or of the ticker reaches the application any more,
  // which may then go away.
  std::mutex callback_mutex_;
  std::weak_ptr<App> app_;  // locked for each use: the App may end before the module
  std::mutex track_mutex_;
  std::optional<TrackInfo> track_;
  std::uint64_t generation_ = 0;  // of the worker whose updates count; under the track lock
  std::mutex worker_mutex_;
  std::shared_ptr<MediaChannel> worker_;
  std::mutex settings_mutex_;
  MediaSettings settings_;

  std::atomic<bool> active_{false};
  std::atomic<bool> ticker_started_{false};
  std::atomic<bool> updated_since_start_{false};
};

}  // namespace quorvel
