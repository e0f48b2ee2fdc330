#pragma once
// The persisted settings record ("config.json" in the configuration folder): its fields with
// their defaults, the enumerations with their JSON names, the strict reader, the writer and the
// start-up load with the migration of older layouts.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"

namespace quorvel {

inline constexpr std::string_view CONFIG_FILE_NAME = "config.json";
inline constexpr std::uint32_t CONFIG_SCHEMA_VERSION = 2;

// ---- Enumerations ----------------------------------------------------------------------------
// Each is written and read as its name; the names are listed in the order of the values, which is
// also the order they are named in in error messages.

enum class Edge { Top, Bottom, Left, Right };
enum class NotchStyle { Notch, Pill };
enum class ModuleLayout { Joined, Separate };
enum class NotchSpeed { Slow, Normal, Fast };
enum class Appearance { System, Light, Dark };
enum class ResistanceStrength { Soft, Medium, Strong, VeryStrong, Impassable };
enum class PinPreference { Auto, Left, Right };

// The JSON names of an enumeration, indexed by the value. Specialised for the seven above only.
template <class E>
struct EnumNames;
template <>
struct EnumNames<Edge> {
  static constexpr std::array<std::string_view, 4> names{"top", "bottom", "left", "right"};
};
template <>
struct EnumNames<NotchStyle> {
  static constexpr std::array<std::string_view, 2> names{"notch", "pill"};
};
template <>
struct EnumNames<ModuleLayout> {
  static constexpr std::array<std::string_view, 2> names{"joined", "separate"};
};
template <>
struct EnumNames<NotchSpeed> {
  static constexpr std::array<std::string_view, 3> names{"slow", "normal", "fast"};
};
template <>
struct EnumNames<Appearance> {
  static constexpr std::array<std::string_view, 3> names{"system", "light", "dark"};
};
template <>
struct EnumNames<ResistanceStrength> {
  static constexpr std::array<std::string_view, 5> names{"soft", "medium", "strong", "veryStrong",
                                                         "impassable"};
};
template <>
struct EnumNames<PinPreference> {
  static constexpr std::array<std::string_view, 3> names{"auto", "left", "right"};
};

// All names of E in value order.
template <class E>
constexpr std::span<const std::string_view> enum_names() {
  return EnumNames<E>::names;
}

// The JSON name of a value: to_name(Edge::Top) == "top". The one writer of these names, used by
// the settings file, the status snapshot and the settings view alike.
template <class E>
constexpr std::string_view to_name(E value) {
  return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

// The value of a name, exactly as written (case matters): from_name<Edge>("top").
template <class E>
constexpr std::optional<E> from_name(std::string_view name) {
  const auto& names = EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The expected names of E for error texts: one of "a", "b", "c".
template <class E>
std::string expected_enum_names() {
  const auto& names = EnumNames<E>::names;
  std::string text = names.size() == 1 ? "" : "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += "\"" + std::string(names[i]) + "\"";
  }
  return text;
}

// Decodes an enumeration from JSON: a string holding one of the names, or an object whose single
// key is the name and whose value is null. Anything else gives an error naming the expected
// names. For command arguments and the settings file alike.
template <class E>
Result<E> enum_from_json(const Json& value) {
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = value.get_ptr<const std::string*>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    name = &value.begin().key();
  }
  if (name == nullptr) {
    return fail("invalid type: " + std::string(value.type_name()) + ", expected " +
                expected_enum_names<E>());
  }
  if (auto parsed = from_name<E>(*name)) return *parsed;
  return fail("unknown variant \"" + *name + "\", expected " + expected_enum_names<E>());
}

// ---- The record ------------------------------------------------------------------------------

// Where and how the notch sits: the value of "placement".
struct Placement {
  Edge edge = Edge::Top;
  // Position along the edge, 0 at the start, 1 at the end. Kept as read; placement clamps it.
  double offset = 0.5;
  std::optional<std::string> screen;  // monitor name; none lets placement choose
  NotchStyle style = NotchStyle::Notch;
  std::uint32_t gap = 10;  // logical pixels between a pill and the edge
};

// One module's entry in "modules": the user's enabled choice and, in the same JSON object, the
// module's own settings.
struct ModuleEntry {
  std::optional<bool> enabled;  // none: the module's enabled_by_default applies
  // Every other key of the entry, in file order. Always a JSON object.
  Json own_settings = Json::object();
  // The same keys as the settings file held them at start, numbers kept as their text (see
  // KEPT_NUMBER): a setting that still has the value read is written back as it was read, so
  // that no number is rounded or lost only because the file was saved.
  Json as_read = Json::object();
};

// The settings record. Field order is the file's key order.
struct Config {
  std::uint32_t schema_version = CONFIG_SCHEMA_VERSION;  // "schemaVersion"
  bool sound_enabled = true;                             // "soundEnabled"
  bool cursor_resistance = false;                        // "cursorResistance"
  ResistanceStrength cursor_resistance_strength = ResistanceStrength::Medium;
  bool hide_in_fullscreen = true;  // "hideInFullscreen"
  Placement placement;
  std::map<std::string, ModuleEntry> modules;  // module id to entry, sorted by id
  std::vector<std::string> module_order;       // "moduleOrder": kept as set, repeats included
  ModuleLayout module_layout = ModuleLayout::Separate;
  NotchSpeed notch_speed = NotchSpeed::Normal;
  std::map<std::string, PinPreference> pins;  // pinned module id to its wanted side
  Appearance appearance = Appearance::System;
  std::optional<std::string> language;  // none follows the system's preferred languages
  bool auto_hide = false;
  bool pin_flares = true;
  std::uint32_t auto_hide_delay_ms = 1000;
  std::optional<std::string> notch_color;  // "#rrggbb" when set through the command; none: default
  std::uint8_t notch_opacity = 100;        // percent
  std::uint8_t notch_grain = 0;
  bool check_updates = true;
};

// ---- Operations ------------------------------------------------------------------------------

// The record as the file's JSON object, keys in file order ("modules" and "pins" sorted).
// How a JSON value is named in messages about a value of the wrong type ("string \"5\"").
std::string describe_json(const Json& value);

Json config_to_json(const Config& config);
// The file's text: two-space indentation, a final line feed. Fails on a text that load_config
// would refuse: larger than it reads, or nested deeper than the JSON reader goes.
Result<std::string> config_to_text(const Config& config);
// Reads the record strictly from a parsed value (an object, or the older array form). Missing
// keys take their defaults; any wrong type, unknown enumeration name, out-of-range integer or
// null where none is allowed fails the whole value.
Result<Config> config_from_json(const Json& root);

// Whether a parsed root is of an older layout: not an object, no "schemaVersion", one not written
// as a non-negative integer, or one below the current version.
bool config_needs_migration(const Json& root);
// Moves the Claude Code module's old top-level keys into its entry and sets "schemaVersion" to
// the current version. Does nothing to a root that is not an object.
void migrate_config(Json& root);

// Loads "config.json" from the configuration folder; never fails. A missing file is created with
// the defaults, an unreadable or invalid one is left untouched and the defaults are used (with a
// warning; the first later save keeps it as "config.json.invalid"), an older one is migrated and
// written back.
Config load_config(const std::filesystem::path& config_dir);
// Writes the whole record to the folder's "config.json" (folders created, written to a temporary
// file that is synced to the disk and renamed into place; a non-finite offset is written as 0.5).
// Before the first save over a file that failed to load, that file is copied aside once as
// "config.json.invalid" and its name logged. A text that could not be loaded again (see
// config_to_text) fails the save, and the file is left as it was. The caller holds the settings
// lock and logs a failure.
Result<void> save_config(const std::filesystem::path& config_dir, const Config& config);
// A full, independent copy.
Config clone_config(const Config& config);
// The entry of a module for changing, inserted empty when missing. The caller holds the lock.
ModuleEntry& module_entry(Config& config, const std::string& id);
// "#" and six hexadecimal digits of either case, returned with the letters lowered; else none.
std::optional<std::string> is_hex_color(std::string_view text);

}  // namespace quorvel
