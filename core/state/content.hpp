#pragma once
#include <chrono>
// The content snapshot: everything the notch shows, one section per enabled module in display
// order. Modules fill ContentItem records; the core assembles them, prefixes the item ids with
// the module id, resolves the pin sides and pushes the result as "content-changed".
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/settings/config.hpp"

namespace quorvel {

class App;
struct AppState;

// ---- Enumerations, written as their names ------------------------------------------------------

// State of an item: its colour, and its priority in the folded notch.
enum class Tone { Neutral, Active, Attention, Question, Success, Error };
enum class Icon {
  Play,
  Pause,
  Reset,
  VolumeLow,
  VolumeMedium,
  VolumeHigh,
  Muted,
  Previous,
  Next,
  Minus,
  Plus
};
// What is going on, for the companions' moods.
enum class ItemActivity { Music, Running };
enum class ItemLayout { Row, Featured };
enum class PinSide { Left, Right };
// How large a companion is drawn; medium is the default wherever one is chosen.
enum class CompanionSize { Small, Medium, Large };

template <>
struct EnumNames<Tone> {
  static constexpr std::array<std::string_view, 6> names{"neutral",  "active",  "attention",
                                                         "question", "success", "error"};
};
template <>
struct EnumNames<Icon> {
  static constexpr std::array<std::string_view, 11> names{
      "play",  "pause",    "reset", "volume_low", "volume_medium", "volume_high",
      "muted", "previous", "next",  "minus",      "plus"};
};
template <>
struct EnumNames<ItemActivity> {
  static constexpr std::array<std::string_view, 2> names{"music", "running"};
};
template <>
struct EnumNames<ItemLayout> {
  static constexpr std::array<std::string_view, 2> names{"row", "featured"};
};
template <>
struct EnumNames<PinSide> {
  static constexpr std::array<std::string_view, 2> names{"left", "right"};
};
template <>
struct EnumNames<CompanionSize> {
  static constexpr std::array<std::string_view, 3> names{"small", "medium", "large"};
};

// ---- Items ------------------------------------------------------------------------------------

// A button of an item. Also the type of an icon action and of a stepper's two buttons.
struct ItemAction {
  std::string id;     // sent back to the module's action
  std::string label;  // translated; the button's text without an icon, its tooltip with one
  std::optional<Icon> icon;
};

// A level or a position. Moving it sends the action "set:" followed by the new value.
struct ItemSlider {
  double value = 0.0;
  double min = 0.0;
  double max = 1.0;
  double step = 1.0;
  bool readonly = false;
};

// A decrease / value / increase control. A button without an action is shown disabled; an
// editable value can be typed and is sent as "input:" followed by the text.
struct ItemStepper {
  std::string value;
  std::optional<ItemAction> decrease;
  std::optional<ItemAction> increase;
  bool editable = false;
};

// The companion drawn as an item's mark.
struct ItemCompanion {
  std::string id;
  CompanionSize size = CompanionSize::Medium;
  std::optional<std::string> color;  // palette name or "#rrggbb"; none: the tone's colour
  bool dimmed = false;
  bool reactive = false;  // takes moods from the notch and reacts to the pointer
};

// Texts for the folded notch and the pins, in place of label and title.
struct ItemCompact {
  std::string label;
  std::string title;
};

// One item a module shows. The module sets its own id; the snapshot prefixes it with the module
// id and ":". Field order is the JSON key order.
struct ContentItem {
  std::string id;
  std::string title;
  std::string label;
  std::optional<std::string> detail;
  Tone tone = Tone::Neutral;
  bool dot = false;
  std::optional<ItemCompanion> companion;
  std::vector<ItemAction> actions;
  std::optional<ItemSlider> slider;
  std::optional<ItemStepper> stepper;
  bool quiet = false;
  std::optional<bool> pin_quiet;  // "pinQuiet"; none: as quiet
  std::optional<Icon> icon;
  std::optional<ItemAction> icon_action;  // "iconAction"
  bool ringing = false;
  std::optional<ItemCompact> compact;
  std::optional<std::string> image;  // a URL, a data URL for a cover
  bool dimmed = false;
  std::optional<ItemActivity> activity;
  bool bubble = false;
  std::vector<std::string> stack;
  bool meter = false;
  bool outline = false;
  bool scroll = false;
  ItemLayout layout = ItemLayout::Row;
};

// One module's block of the snapshot.
struct ContentSection {
  std::string module;
  std::vector<ContentItem> items;   // empty for the blank module and when note is set
  std::optional<std::string> note;  // the module's placeholder when it has no items
  std::optional<PinSide> pin;
  bool pin_opens = false;  // "pinOpens"
  bool blank = false;
};

struct ContentSnapshot {
  std::vector<ContentSection> sections;
  std::optional<std::string> note;  // "notch.no_module" when no module is enabled at all
};

// ---- JSON forms: every key present, absent values and non-finite numbers as null ---------------

void to_json(Json& json, const ItemAction& action);
void to_json(Json& json, const ItemSlider& slider);
void to_json(Json& json, const ItemStepper& stepper);
void to_json(Json& json, const ItemCompanion& companion);
void to_json(Json& json, const ItemCompact& compact);
void to_json(Json& json, const ContentItem& item);
void to_json(Json& json, const ContentSection& section);
void to_json(Json& json, const ContentSnapshot& snapshot);

// ---- Building and publishing ------------------------------------------------------------------

// Builds the snapshot from a copy of the settings; no core lock is held while modules are asked.
ContentSnapshot build_content_snapshot(AppState& state);

// Has the snapshot built on the main loop and emitted as "content-changed" to every web view.
// Callable from any thread and cheap there. A publish after a quiet frame is sent at once; those
// that follow within a frame are folded into one snapshot sent at the frame's end, built then,
// so the newest state wins. Snapshots reach the web views in the order they were built. Does
// nothing before the application state is registered.
void publish_content(App& app);

// One frame of the notch's drawing.
inline constexpr std::chrono::milliseconds CONTENT_FRAME{16};

}  // namespace quorvel
