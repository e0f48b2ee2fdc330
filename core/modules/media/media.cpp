/*
 * Turns the playback state reported by a session worker into notch content, and turns actions and
 * media keys into commands for that worker. start() spawns the worker with a channel and a
 * generation number. Its updates come back through media_on_update(), which stores the track,
 * publishes and wakes the progress ticker, while commands go out through the channel in worker_.
 * content() copies the track and settings under their locks and hands them to the free functions
 * above the class methods, which build the items without touching shared state. stop() changes the
 * generation, so that late updates no longer match.
 */
#include "core/modules/media/media.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/state/app.hpp"
#include "core/state/content.hpp"
#include "core/base/threads.hpp"
#include "core/modules/settings_reader.hpp"
#include "core/notch/keys.hpp"
#include "core/notch/reveal.hpp"
#include "core/state/settings_steps.hpp"

namespace quorvel {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds SPOTLIGHT{3000};

// Writes out only after a successful read, so a failed field leaves the flag at the value it had.
Result<void> read_flag(const Json& json, bool& out) {
  auto read = settings_reader::read_bool(json);
  if (!read) return fail(read.error());
  out = read.value();
  return {};
}

// Row order matters as well as the names: settings may also arrive as a plain array, whose
// booleans are matched by position. A new setting belongs at the end and needs its line in
// media_settings_to_json() too.
const settings_reader::Field<MediaSettings> MEDIA_FIELDS[] = {
    {"scroll", [](const Json& j, MediaSettings& s) { return read_flag(j, s.scroll); }},
    {"hideText", [](const Json& j, MediaSettings& s) { return read_flag(j, s.hide_text); }},
    {"hideTextPin", [](const Json& j, MediaSettings& s) { return read_flag(j, s.hide_text_pin); }},
    {"progress", [](const Json& j, MediaSettings& s) { return read_flag(j, s.progress); }},
    {"replaceWindows",
     [](const Json& j, MediaSettings& s) { return read_flag(j, s.replace_windows); }},
};

// Drops the fraction, so 61.9 s gives 61. A negative span becomes 0 first, because the cast to
// unsigned would turn it into a huge number.
std::uint64_t whole_seconds(std::chrono::microseconds span) {
  return span <= 0us ? 0
                     : static_cast<std::uint64_t>(
                           std::chrono::duration_cast<std::chrono::seconds>(span).count());
}

std::string two_digits(std::uint64_t value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

ContentItem idle_item() {
  ContentItem item;
  item.id = "idle";
  item.title = translate("media.none");
  item.quiet = true;
  item.compact = ItemCompact{"", ""};
  item.layout = ItemLayout::Featured;
  return item;
}

// Builds the item from its arguments alone; the position depends on now, so publishing the same
// track again a second later shows it further on. The action ids must match the strings that
// MediaModule::action() compares.
ContentItem track_item(const TrackInfo& track, const MediaSettings& settings, SteadyInstant now) {
  ContentItem item;
  item.id = "track";
  item.title = track.title.empty() ? translate("media.untitled") : track.title;
  item.label = track.artist;
  item.tone = track.playing ? Tone::Active : Tone::Neutral;
  if (track.previous_enabled) {
    item.actions.push_back({"previous", translate("media.previous"), Icon::Previous});
  }
  if (track.toggle_enabled) {
    // The button shows what a press will do, not the current state; the id is the same either way
    // because both send Toggle.
    item.actions.push_back(track.playing
                               ? ItemAction{"toggle", translate("action.pause"), Icon::Pause}
                               : ItemAction{"toggle", translate("media.play"), Icon::Play});
  }
  if (track.next_enabled) item.actions.push_back({"next", translate("media.next"), Icon::Next});

  if (track.timeline) {
    const MediaTimeline& timeline = *track.timeline;
    // Slider and text share these whole seconds, so the two agree. With 75 s of 200 s the slider
    // stands at 75 in a range of 0 to 200 and the text has "1:15" and "3:20".
    const std::uint64_t position = whole_seconds(timeline_position(timeline, track.playing, now));
    const std::uint64_t duration = whole_seconds(timeline.duration);
    item.slider = ItemSlider{static_cast<double>(position), 0.0, static_cast<double>(duration), 1.0,
                             !timeline.position_enabled};
    item.detail = translate("media.position", {{"position", media_time_text(position)},
                                               {"duration", media_time_text(duration)}});
  } else if (track.had_timeline) {
    // No timeline now, but had_timeline is set: the slider and the detail line stay, at zero and
    // with the same last flag as a position that cannot be set. The upper bound is 1, which keeps
    // the range from being empty. A track with neither gets no slider at all.
    item.slider = ItemSlider{0.0, 0.0, 1.0, 1.0, true};
    item.detail = translate("media.position", {{"position", "0:00"}, {"duration", "0:00"}});
  }

  item.quiet = settings.hide_text;
  item.pin_quiet = settings.hide_text_pin;
  // Uses item.title rather than track.title, so the untitled text applies here too, and leaves out
  // the dash when there is no artist.
  item.compact =
      ItemCompact{track.artist.empty() ? item.title : item.title + " \u2013 " + track.artist, ""};
  item.image = track.cover.value_or("");
  item.dimmed = !track.playing;
  if (track.playing) item.activity = ItemActivity::Music;
  item.outline = settings.progress;
  item.scroll = settings.scroll;
  item.layout = ItemLayout::Featured;
  return item;
}

}  // namespace

// ---- Settings and texts -----------------------------------------------------------------------

Json media_settings_to_json(const MediaSettings& settings) {
  Json json = Json::object();
  json["scroll"] = settings.scroll;
  json["hideText"] = settings.hide_text;
  json["hideTextPin"] = settings.hide_text_pin;
  json["progress"] = settings.progress;
  json["replaceWindows"] = settings.replace_windows;
  return json;
}

Result<MediaSettings> media_settings_from_json(const Json& json) {
  return settings_reader::read_record<MediaSettings>(json, "struct MediaSettings", MEDIA_FIELDS);
}

// For example, 3599 gives "59:59" and 3725 gives "1:02:05": 3725 / 3600 is 1, 3725 / 60 % 60 is 2
// and 3725 % 60 is 5.
std::string media_time_text(std::uint64_t seconds) {
  if (seconds < 3600) return std::to_string(seconds / 60) + ":" + two_digits(seconds % 60);
  return std::to_string(seconds / 3600) + ":" + two_digits(seconds / 60 % 60) + ":" +
         two_digits(seconds % 60);
}

std::optional<std::chrono::nanoseconds> media_seek_target(std::string_view text) {
  // A leading "+" is allowed, as in every number the program reads from an action.
  if (text.starts_with('+')) {
    // std::from_chars does not accept a leading plus, so it is removed here. A second sign is
    // refused, as "+-5" would otherwise be read as -5.
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  }
  double seconds = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
  // The whole text must be a number: "12x" stops before the end, and an empty text or a value out
  // of range for a double sets ec.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  // Infinite, negative and positions beyond what a duration holds are not positions at all.
  constexpr double LIMIT = static_cast<double>(std::numeric_limits<std::int64_t>::max()) / 1e9;
  // from_chars also reads "inf" and "nan", hence the isfinite test. LIMIT is about 9.22e9 seconds,
  // the reach of 64-bit nanoseconds, and is checked before the multiplication below. "90.5"
  // becomes 90500000000 ns.
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= LIMIT) return std::nullopt;
  return std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

std::vector<ContentItem> media_content_items(bool active, const std::optional<TrackInfo>& track,
                                             const MediaSettings& settings, SteadyInstant now) {
  if (!active) return {};
  std::vector<ContentItem> items;
  items.push_back(track ? track_item(*track, settings, now) : idle_item());
  return items;
}

// ---- Module -----------------------------------------------------------------------------------

MediaModule::MediaModule()
    : MediaModule(platform::make_media_source, platform::make_cover_tools(), system_time_source()) {
}

// alarm_ is made from the member time_, since the parameter has already been moved from. This
// relies on time_ being declared before alarm_ in the class.
MediaModule::MediaModule(SourceFactory sources, std::shared_ptr<platform::CoverTools> covers,
                         std::shared_ptr<TimeSource> time)
    : sources_(std::move(sources)),
      covers_(std::move(covers)),
      time_(std::move(time)),
      alarm_(time_->alarm()) {}

// Gives a strong pointer that keeps the App alive while the caller uses it, or null once it is
// gone. Callers must test it each time.
std::shared_ptr<App> MediaModule::app() {
  std::lock_guard lock(app_mutex_);
  return app_.lock();
}

void MediaModule::publish() {
  if (auto app = this->app()) publish_content(*app);
}

void MediaModule::start(ModuleContext context) {
  {
    std::lock_guard lock(app_mutex_);
    // An App that is still alive is kept when the module starts again; only an expired or unset
    // one is replaced.
    if (app_.expired()) app_ = context.app;
  }
  MediaSettings loaded;
  if (auto app = this->app()) {
    // Settings that cannot be read leave loaded at its defaults, so the module starts anyway.
    if (auto read = media_settings_from_json(load_module_settings(*app, "media"))) {
      loaded = read.value();
    }
  }
  {
    std::lock_guard lock(settings_mutex_);
    settings_ = loaded;
  }
  // Set before the worker exists, because content() returns nothing while inactive and the first
  // update may arrive at once.
  active_ = true;

  auto channel = std::make_shared<MediaChannel>();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(track_mutex_);
    // From here on, updates of an earlier worker no longer match and are dropped, even before that
    // worker is told to stop.
    generation = ++generation_;
  }
  // Held in a shared pointer only because a thread body must be copyable.
  auto parts = std::make_shared<MediaWorkerParts>(MediaWorkerParts{sources_(), covers_, time_});
  // The worker gets only a weak pointer, so it does not keep the module alive; an update that
  // comes after the module is gone does nothing.
  std::weak_ptr<MediaModule> weak = weak_from_this();
  spawn_thread("media-session", [channel, parts, weak, generation] {
    media_session_thread(channel, std::move(*parts), [weak, generation](auto track) {
      if (auto self = weak.lock()) self->media_on_update(generation, std::move(track));
    });
  }).detach();
  std::shared_ptr<MediaChannel> previous;
  {
    std::lock_guard lock(worker_mutex_);
    // After a stop() the old value is null. It is set only when start() runs twice in a row, and
    // then the earlier worker is stopped through its own channel.
    previous = std::exchange(worker_, channel);
  }
  if (previous) previous->send(MediaCommand::of(MediaCommand::Kind::Stop));
  update_media_keys();
  // One ticker serves all later starts. Its loop has no exit and holds a strong pointer, so the
  // thread keeps the module alive; while inactive it sleeps on the alarm.
  if (!ticker_started_.exchange(true)) {
    spawn_thread("media-progress", [weak] {
      if (auto self = weak.lock()) self->run_progress_ticker();
    }).detach();
  }
  publish();
}

void MediaModule::stop() {
  // Waits for a callback in progress to finish. The mutex is not recursive, so nothing called
  // under this gate may call stop() on the same thread.
  std::lock_guard gate(callback_mutex_);
  active_ = false;
  updated_since_start_ = false;
  // Must come before the reset below, since the command is sent through worker_.
  send_media_command(MediaCommand::of(MediaCommand::Kind::Stop));
  {
    std::lock_guard lock(worker_mutex_);
    worker_.reset();
  }
  {
    std::lock_guard lock(track_mutex_);
    track_.reset();
    ++generation_;  // whatever the stopped worker still sends is dropped
  }
  // With worker and track cleared, this always gives the keys back.
  update_media_keys();
}

void MediaModule::media_on_update(std::uint64_t generation, std::optional<TrackInfo> track) {
  std::lock_guard gate(callback_mutex_);
  std::optional<TrackInfo> old;
  {
    std::lock_guard lock(track_mutex_);
    // Compared under the same lock that start() and stop() use to raise the number, so a stale
    // update cannot slip in between the check and the store.
    if (generation != generation_) return;
    old = std::exchange(track_, track);
  }
  // Only the presence of a track counts for the keys; a change of title need not register them
  // again.
  if (old.has_value() != track.has_value()) update_media_keys();
  const bool was_updated = updated_since_start_.exchange(true);
  if (auto app = this->app()) {
    publish_content(*app);
    // The first update after a stop() and start() shows no spotlight, so a track already there is
    // not announced. After that, a new title or artist does, while pausing the same track or an
    // empty title does not.
    if (track && was_updated && !track->title.empty() &&
        (!old || old->title != track->title || old->artist != track->artist)) {
      spotlight_module(*app, "media", SPOTLIGHT);
    }
  }
  alarm_->ring();  // it may play now: the progress ticker looks
}

void MediaModule::send_media_command(MediaCommand command) {
  std::lock_guard lock(worker_mutex_);
  if (worker_) worker_->send(std::move(command));
}

// Each value is copied under its own lock, one after the other, so that no two of them are nested
// and none is held when the application is called. Call this after any change to the replace
// setting, the worker or the presence of a track.
void MediaModule::update_media_keys() {
  bool replace = false;
  {
    std::lock_guard lock(settings_mutex_);
    replace = settings_.replace_windows;
  }
  bool worker = false;
  {
    std::lock_guard lock(worker_mutex_);
    worker = worker_ != nullptr;
  }
  bool track = false;
  {
    std::lock_guard lock(track_mutex_);
    track = track_.has_value();
  }
  const bool take = replace && worker && track;
  auto app = this->app();
  if (!app) return;
  if (take) {
    // The handler holds a strong pointer, so the module lives at least as long as the handler is
    // kept.
    set_key_handler(*app, KeyKind::Media,
                    [self = shared_from_this()](KeyCode code) { self->media_key_handler(code); });
  } else {
    set_key_handler(*app, KeyKind::Media, std::nullopt);
  }
}

void MediaModule::media_key_handler(KeyCode code) {
  switch (code) {
    case KeyCode::PlayPause:
      send_media_command(MediaCommand::of(MediaCommand::Kind::Toggle));
      break;
    case KeyCode::NextTrack:
      send_media_command(MediaCommand::of(MediaCommand::Kind::Next));
      break;
    case KeyCode::PreviousTrack:
      send_media_command(MediaCommand::of(MediaCommand::Kind::Previous));
      break;
    default:
      // Other keys send nothing and must not reveal the card either.
      return;
  }
  // Behind a fullscreen window the user cannot see what the key did: show the card a moment
  // after the player had time to answer. Otherwise the notch is in view and a new track
  // spotlights itself.
  if (auto app = this->app(); app && fullscreen_hidden(*app)) {
    reveal_media_after_key(*app);
  }
}

void MediaModule::run_progress_ticker() {
  for (;;) {
    bool playing = false;
    {
      std::lock_guard lock(track_mutex_);
      playing = track_ && track_->timeline && track_->playing;
    }
    if (!playing || !active_) {
      // Nothing moves: the next update of the track rings.
      alarm_->sleep();
      continue;
    }
    // Sleeps without the gate, so that stop() and updates are not held up for a second.
    time_->sleep_for(1s);
    std::lock_guard gate(callback_mutex_);
    {
      std::lock_guard lock(track_mutex_);
      // Read again, because the track may have paused or ended, or stop() may have run, during the
      // sleep.
      playing = track_ && track_->timeline && track_->playing;
    }
    if (playing && active_) publish();
  }
}

std::vector<ContentItem> MediaModule::content() {
  if (!active_) return {};
  std::optional<TrackInfo> track;
  {
    std::lock_guard lock(track_mutex_);
    track = track_;
  }
  MediaSettings settings;
  {
    std::lock_guard lock(settings_mutex_);
    settings = settings_;
  }
  // Works on copies, so no lock is held while the item is built and its texts are translated.
  return media_content_items(true, track, settings, time_->steady_now());
}

// The item id is ignored because at most one item is ever shown. "set:90" seeks to 90 seconds; an
// unreadable position is dropped without a command.
void MediaModule::action(const std::string&, const std::string& action) {
  if (action == "previous") {
    send_media_command(MediaCommand::of(MediaCommand::Kind::Previous));
  } else if (action == "toggle") {
    send_media_command(MediaCommand::of(MediaCommand::Kind::Toggle));
  } else if (action == "next") {
    send_media_command(MediaCommand::of(MediaCommand::Kind::Next));
  } else if (action.starts_with("set:")) {
    if (auto target = media_seek_target(std::string_view(action).substr(4))) {
      MediaCommand seek = MediaCommand::of(MediaCommand::Kind::Seek);
      seek.seek = *target;
      send_media_command(std::move(seek));
    }
  }
}

std::optional<Json> MediaModule::settings() {
  std::lock_guard lock(settings_mutex_);
  return media_settings_to_json(settings_);
}

Result<Json> MediaModule::call(const std::string& action, const Json& args) {
  if (action != "update") return fail("unknown action " + action);
  // Replaces the whole record: a key missing from args goes back to its default, not to its
  // current value. On an error the current settings stay as they are.
  auto read = media_settings_from_json(args);
  if (!read) return fail(translate("settings.invalid", {{"error", read.error()}}));
  {
    std::lock_guard lock(settings_mutex_);
    settings_ = read.value();
  }
  // Runs after settings_ is stored, since it reads the replace flag from there; the publication
  // below likewise shows the new values.
  update_media_keys();
  if (auto app = this->app()) {
    save_module_settings(*app, "media", media_settings_to_json(read.value()));
    notify(*app, Notice::SettingsChanged);
    publish_content(*app);
  }
  return Json(nullptr);
}

}  // namespace quorvel
