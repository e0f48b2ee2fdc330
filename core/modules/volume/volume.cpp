/*
 * Turns slider, mute and key input into commands for a worker thread, and turns the worker's
 * reports into the item the notch shows. Commands go one way through the channel in sender_;
 * reports come back through volume_changed, which stores the state before it publishes. Nothing
 * here sets the shown level directly, so a slider move appears once the worker reports it. Whether
 * the module holds the volume keys follows from the settings, the sender and the state together,
 * so code that changes one of them must write it first and call update_volume_keys afterwards.
 */
#include "core/modules/volume/volume.hpp"

#include <charconv>
#include <cmath>
#include <utility>

#include "core/state/app.hpp"
#include "core/state/content.hpp"
#include "core/base/threads.hpp"
#include "core/modules/settings_reader.hpp"
#include "core/notch/reveal.hpp"
#include "core/state/settings_steps.hpp"

namespace quorvel {

namespace {

// The worker takes the key codes as the key takeover passes them.
static_assert(static_cast<std::uint8_t>(KeyCode::VolumeUp) == VOLUME_KEY_UP);
static_assert(static_cast<std::uint8_t>(KeyCode::VolumeDown) == VOLUME_KEY_DOWN);
static_assert(static_cast<std::uint8_t>(KeyCode::VolumeMute) == VOLUME_KEY_MUTE);

// One row per settings key. A new setting needs a row here and a line in volume_settings_to_json,
// or it is lost between saving and loading.
const settings_reader::Field<VolumeSettings> VOLUME_FIELDS[] = {
    {"replaceWindows",
     [](const Json& json, VolumeSettings& s) -> Result<void> {
       auto read = settings_reader::read_bool(json);
       if (!read) return fail(read.error());
       s.replace_windows = read.value();
       return {};
     }},
};

// A whole text as a decimal floating-point number: an optional sign, digits, a fraction, an
// exponent, or the words for infinity and not-a-number.
std::optional<double> parse_number(std::string_view text) {
  // from_chars accepts a minus but no plus, so a single plus is dropped here. The second check
  // refuses "+-5", which would otherwise be read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // Refuses trailing text: "50%" stops at the percent sign. It also catches text that is no number
  // at all, where ptr stays at the start.
  if (ptr != end) return std::nullopt;
  // Beyond a double's range the number is still a number: it counts as infinitely large or 0.
  if (ec == std::errc::result_out_of_range) {
    return text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

Icon level_icon(VolumeLevel level) {
  // Zero percent gets the muted icon even when the output is not muted. From there 1 to 33 is low,
  // 34 to 66 medium and 67 upwards high.
  if (level.mute == MuteState::Muted || level.percent == 0) return Icon::Muted;
  if (level.percent <= 33) return Icon::VolumeLow;
  if (level.percent <= 66) return Icon::VolumeMedium;
  return Icon::VolumeHigh;
}

}  // namespace

// ---- Settings and actions ----------------------------------------------------------------------

Json volume_settings_to_json(const VolumeSettings& settings) {
  Json json = Json::object();
  json["replaceWindows"] = settings.replace_windows;
  return json;
}

Result<VolumeSettings> volume_settings_from_json(const Json& json) {
  return settings_reader::read_record<VolumeSettings>(json, "struct Settings", VOLUME_FIELDS);
}

// The text before the first colon picks the command, so "mute:" with a colon gives none.
// "set:45.5" becomes 46 and "set:250" becomes 100.
std::optional<VolumeCommand> volume_action_command(std::string_view action) {
  const std::size_t colon = action.find(':');
  if (colon == std::string_view::npos) {
    if (action == "mute") return VolumeCommand{VolumeCommandKind::ToggleMute, 0};
    return std::nullopt;
  }
  if (action.substr(0, colon) != "set") return std::nullopt;
  auto number = parse_number(action.substr(colon + 1));
  if (!number) return std::nullopt;
  // Not-a-number has to go before the clamp, which would let it through to the cast, where
  // converting it to an integer is undefined. Infinities need no such care: the clamp brings them
  // to 0 or 100.
  double percent = std::isnan(*number) ? 0.0 : std::round(*number);
  percent = std::clamp(percent, 0.0, 100.0);
  return VolumeCommand{VolumeCommandKind::SetLevel, static_cast<std::uint8_t>(percent)};
}

std::optional<ContentItem> volume_item(VolumeLevel level) {
  if (level.mute == MuteState::NoOutput) return std::nullopt;
  const bool muted = level.mute == MuteState::Muted;
  const Icon icon = level_icon(level);
  ContentItem item;
  item.id = "level";
  item.title = translate("volume.name");
  item.label =
      muted ? translate("volume.muted") : translate("volume.percent", {{"percent", level.percent}});
  item.slider = ItemSlider{static_cast<double>(level.percent), 0.0, 100.0, 1.0, false};
  item.quiet = true;
  item.icon = icon;
  // The "mute" here comes back through action() and must stay the exact word volume_action_command
  // looks for. It toggles, so the same action serves both labels.
  item.icon_action = ItemAction{"mute", translate(muted ? "volume.unmute" : "volume.mute"), icon};
  if (muted) item.compact = ItemCompact{translate("volume.muted"), ""};
  item.meter = true;
  return item;
}

// ---- The module --------------------------------------------------------------------------------

std::shared_ptr<App> VolumeModule::app() {
  std::lock_guard lock(app_mutex_);
  return app_.lock();
}

VolumeLevel VolumeModule::state() {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void VolumeModule::start(ModuleContext context) {
  {
    std::lock_guard lock(app_mutex_);
    // A restart keeps the handle it already has while that App is alive.
    if (app_.expired()) app_ = context.app;
  }
  std::shared_ptr<App> app = this->app();
  VolumeSettings loaded;
  if (app) {
    // Settings that cannot be read leave the defaults in place, so the module still starts.
    if (auto read = volume_settings_from_json(load_module_settings(*app, id()))) {
      loaded = read.value();
    }
  }
  {
    std::lock_guard lock(settings_mutex_);
    settings_ = loaded;
  }

  platform::AudioEndpointFactory factory = factory_;
  // A factory given to the constructor wins over the one the application provides.
  if (!factory && app) {
    if (auto endpoints = app->state<platform::AudioEndpoints>()) factory = endpoints->make;
  }
  auto channel = std::make_shared<VolumeChannel>();
  // The worker holds the module only through its report, which it calls on its own thread.
  std::weak_ptr<VolumeModule> weak = weak_from_this();
  VolumeReport report = [weak](MuteState mute, std::uint8_t percent, bool announce) {
    if (auto self = weak.lock()) self->volume_changed(mute, percent, announce);
  };
  // The thread is detached and owns copies of all it uses, so it may outlive the module; its
  // reports then find the weak pointer empty and do nothing.
  spawn_thread("volume-endpoint", [factory, channel, report] {
    VolumeEndpointWorker worker(factory, channel, report);
    worker.run();
  }).detach();

  std::shared_ptr<VolumeChannel> previous;
  {
    std::lock_guard lock(sender_mutex_);
    previous = std::exchange(sender_, channel);
  }
  // A start without a stop in between must not leave the old worker running.
  if (previous) previous->send({VolumeCommandKind::Shutdown, 0});
  // The worker may have reported an output before sender_ was set, when the keys could not be
  // taken yet. This call, made after the sender is stored, makes up for that.
  update_volume_keys();
  if (app) publish_content(*app);
}

void VolumeModule::stop() {
  // Must come before the reset below, since the command travels through sender_. A second stop
  // finds no sender and sends nothing.
  send_volume_command({VolumeCommandKind::Shutdown, 0});
  {
    std::lock_guard lock(sender_mutex_);
    sender_.reset();
  }
  {
    std::lock_guard lock(state_mutex_);
    // Without an output content() is empty and the keys are given back. The percent keeps its old
    // value, which has no meaning in this state.
    state_.mute = MuteState::NoOutput;
  }
  update_volume_keys();
}

void VolumeModule::send_volume_command(VolumeCommand command) {
  std::lock_guard lock(sender_mutex_);
  if (sender_) sender_->send(command);
}

std::vector<ContentItem> VolumeModule::content() {
  auto item = volume_item(state());
  if (!item) return {};
  return {std::move(*item)};
}

void VolumeModule::action(const std::string& /*item*/, const std::string& action) {
  if (auto command = volume_action_command(action)) send_volume_command(*command);
}

std::optional<Json> VolumeModule::settings() {
  std::lock_guard lock(settings_mutex_);
  return volume_settings_to_json(settings_);
}

Result<Json> VolumeModule::call(const std::string& action, const Json& args) {
  if (action != "update") return fail("unknown action " + action);
  auto read = volume_settings_from_json(args);
  // Returns before anything is stored, so invalid input leaves the current settings and the keys
  // as they were. The input is the whole record, not a patch: an empty object turns the option
  // off.
  if (!read) return fail(translate("settings.invalid", {{"error", read.error()}}));
  const VolumeSettings settings = read.value();
  {
    std::lock_guard lock(settings_mutex_);
    settings_ = settings;
  }
  update_volume_keys();
  if (auto app = this->app()) {
    save_module_settings(*app, id(), volume_settings_to_json(settings));
    notify(*app, Notice::SettingsChanged);
  }
  return Json(nullptr);
}

void VolumeModule::volume_changed(MuteState mute, std::uint8_t percent, bool announce) {
  bool crossed = false;
  {
    std::lock_guard lock(state_mutex_);
    // True only when an output appears or disappears, the one part of the state that decides who
    // holds the keys. Going from 40 percent unmuted to 40 percent muted is no crossing; going from
    // no output to either is.
    crossed = (state_.mute == MuteState::NoOutput) != (mute == MuteState::NoOutput);
    state_ = {mute, percent};
  }
  if (crossed) update_volume_keys();
  auto app = this->app();
  if (!app) return;
  publish_content(*app);
  if (mute == MuteState::NoOutput || !announce) return;
  // Reads and clears the flag in one step, so a key press is used up by one announced change and
  // the next counts as made elsewhere unless another key arrives.
  const bool by_key = changed_by_key_.exchange(false);
  // A key the module holds took the change: show it even over a fullscreen window, as the
  // desktop's own volume display would have.
  if (by_key) {
    reveal_module(*app, id(), VOLUME_SPOTLIGHT);
  } else {
    spotlight_module(*app, id(), VOLUME_SPOTLIGHT);
  }
}

void VolumeModule::volume_key_handler(KeyCode code) {
  // Set before the command is sent: the worker runs on another thread and could report the change
  // before this function returns.
  changed_by_key_ = true;
  // The cast relies on the static assertions at the top, which tie the key codes to the worker's.
  send_volume_command({VolumeCommandKind::Key, static_cast<std::uint8_t>(code)});
}

// Copies each value under its own lock and releases it before the next, so no lock of the module
// is held when the handler is set.
void VolumeModule::update_volume_keys() {
  bool replace = false;
  {
    std::lock_guard lock(settings_mutex_);
    replace = settings_.replace_windows;
  }
  bool running = false;
  {
    std::lock_guard lock(sender_mutex_);
    running = sender_ != nullptr;
  }
  bool output = false;
  {
    std::lock_guard lock(state_mutex_);
    output = state_.mute != MuteState::NoOutput;
  }
  auto app = this->app();
  if (!app) return;
  // Every time, also when nothing changed: taking the group again only replaces the handler.
  if (replace && running && output) {
    // The handler keeps the module alive for as long as it is installed, so stop() is needed to
    // let go of it. The module must itself be owned by a shared_ptr, or shared_from_this throws.
    set_key_handler(*app, KeyKind::Volume,
                    [self = shared_from_this()](KeyCode code) { self->volume_key_handler(code); });
  } else {
    set_key_handler(*app, KeyKind::Volume, std::nullopt);
  }
}

}  // namespace quorvel
