#include "core/settings/config.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/base/files.hpp"
#include "core/base/log.hpp"

namespace quorvel {

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + to_compact(value) + "`";
    case Json::value_t::number_float:
      return "floating point `" + to_compact(value) + "`";
    case Json::value_t::string:
      return "string " + to_compact(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

namespace {

namespace fs = std::filesystem;

constexpr std::string_view LOG_TARGET = "quorvel_lib::config";

// Names tried for a copy of a file that failed to load, beyond the first; should all be taken,
// the last one tried is reported as the one that cannot be written.
constexpr int MAX_KEPT_INVALID_FILES = 9999;
// A settings file is a few kilobytes; refuse to pull something huge into memory.
constexpr std::uintmax_t MAX_FILE_SIZE = 64u * 1024 * 1024;

// ---- Reader ------------------------------------------------------------------------------------

// A reading failure: what went wrong, and where ("placement.offset", "moduleOrder[2]").
struct ReadError {
  std::string path;
  std::string what;

  std::string text() const { return path.empty() ? what : what + " at " + path; }
};
using ReadStatus = std::optional<ReadError>;

// Puts `key` in front of the path of a failure from inside a member.
ReadStatus within(std::string_view key, ReadStatus status) {
  if (status) {
    std::string path(key);
    if (!status->path.empty()) {
      if (status->path.front() != '[') path += '.';
      path += status->path;
    }
    status->path = std::move(path);
  }
  return status;
}

ReadStatus invalid_type(const Json& value, std::string_view expected) {
  return ReadError{"",
                   "invalid type: " + describe_json(value) + ", expected " + std::string(expected)};
}

ReadStatus read_bool(const Json& value, bool& out) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return std::nullopt;
}

// Whole numbers only: a fraction, a negative number or a value above `max` fails.
template <class T>
ReadStatus read_unsigned(const Json& value, T& out, std::string_view expected) {
  std::uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    const std::int64_t signed_number = value.get<std::int64_t>();
    if (signed_number < 0) {
      return ReadError{
          "", "invalid value: " + describe_json(value) + ", expected " + std::string(expected)};
    }
    number = static_cast<std::uint64_t>(signed_number);
  } else {
    return invalid_type(value, expected);
  }
  if (number > std::numeric_limits<T>::max()) {
    return ReadError{
        "", "invalid value: " + describe_json(value) + ", expected " + std::string(expected)};
  }
  out = static_cast<T>(number);
  return std::nullopt;
}

ReadStatus read_u32(const Json& value, std::uint32_t& out) {
  return read_unsigned(value, out, "u32");
}
ReadStatus read_u8(const Json& value, std::uint8_t& out) { return read_unsigned(value, out, "u8"); }

ReadStatus read_f64(const Json& value, double& out) {
  if (!value.is_number()) return invalid_type(value, "f64");
  out = value.get<double>();
  return std::nullopt;
}

ReadStatus read_optional_string(const Json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get<std::string>();
  return std::nullopt;
}

template <class E>
ReadStatus read_enum(const Json& value, E& out) {
  auto parsed = enum_from_json<E>(value);
  if (!parsed) return ReadError{"", parsed.error()};
  out = parsed.value();
  return std::nullopt;
}

ReadStatus read_string_list(const Json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::string> list;
  list.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_string()) {
      return within("[" + std::to_string(i) + "]", invalid_type(value[i], "a string"));
    }
    list.push_back(value[i].get<std::string>());
  }
  out = std::move(list);
  return std::nullopt;
}

ReadStatus read_module_entry(const Json& value, ModuleEntry& out) {
  if (!value.is_object()) return invalid_type(value, "struct ModuleEntry");
  ModuleEntry entry;
  for (const auto& [key, member] : value.items()) {
    if (key == "enabled") {
      if (member.is_null()) {
        entry.enabled.reset();
      } else if (member.is_boolean()) {
        entry.enabled = member.get<bool>();
      } else {
        return within("enabled", invalid_type(member, "a boolean"));
      }
    } else {
      entry.own_settings[key] = member;
    }
  }
  out = std::move(entry);
  return std::nullopt;
}

ReadStatus read_modules(const Json& value, std::map<std::string, ModuleEntry>& out) {
  if (!value.is_object()) return invalid_type(value, "a map");
  std::map<std::string, ModuleEntry> modules;
  for (const auto& [id, member] : value.items()) {
    if (auto status = within(id, read_module_entry(member, modules[id]))) return status;
  }
  out = std::move(modules);
  return std::nullopt;
}

ReadStatus read_pins(const Json& value, std::map<std::string, PinPreference>& out) {
  if (!value.is_object()) return invalid_type(value, "a map");
  std::map<std::string, PinPreference> pins;
  for (const auto& [id, member] : value.items()) {
    if (auto status = within(id, read_enum(member, pins[id]))) return status;
  }
  out = std::move(pins);
  return std::nullopt;
}

// One key of a record: its name, how it is read into the record and how it is written. The tables
// below are in the file's key order, which is also the order of the older array form.
template <class T>
struct Field {
  std::string_view key;
  ReadStatus (*read)(const Json&, T&);
  Json (*write)(const T&);
};

// A non-finite offset is never stored: it cannot be written as a JSON number (null would make the
// file invalid at the next start), and no position along the edge stands for it, so the notch
// goes back to the middle.
double writable_offset(double offset) {
  if (!std::isfinite(offset)) return 0.5;
  return offset;
}

Json optional_string_json(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

const std::array<Field<Placement>, 5> PLACEMENT_FIELDS{{
    {"edge", [](const Json& v, Placement& p) { return read_enum(v, p.edge); },
     [](const Placement& p) { return Json(to_name(p.edge)); }},
    {"offset",
     [](const Json& v, Placement& p) {
       auto status = read_f64(v, p.offset);
       p.offset = writable_offset(p.offset);  // a number too large for a double reads as infinite
       return status;
     },
     [](const Placement& p) { return Json(writable_offset(p.offset)); }},
    {"screen", [](const Json& v, Placement& p) { return read_optional_string(v, p.screen); },
     [](const Placement& p) { return optional_string_json(p.screen); }},
    {"style", [](const Json& v, Placement& p) { return read_enum(v, p.style); },
     [](const Placement& p) { return Json(to_name(p.style)); }},
    {"gap", [](const Json& v, Placement& p) { return read_u32(v, p.gap); },
     [](const Placement& p) { return Json(p.gap); }},
}};

// Reads a record from an object (unknown keys ignored, missing keys left at their defaults) or
// from an array of values in field order (missing trailing values left at their defaults).
template <class T, std::size_t N>
ReadStatus read_record(const Json& value, T& out, const std::array<Field<T>, N>& fields,
                       std::string_view name) {
  T record;
  if (value.is_object()) {
    for (const auto& field : fields) {
      const auto it = value.find(field.key);
      if (it == value.end()) continue;
      if (auto status = within(field.key, field.read(*it, record))) return status;
    }
  } else if (value.is_array()) {
    if (value.size() > N) {
      return ReadError{"", "invalid length " + std::to_string(value.size()) + ", expected " +
                               std::string(name) + " with " + std::to_string(N) + " elements"};
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto status = within(fields[i].key, fields[i].read(value[i], record))) return status;
    }
  } else {
    return invalid_type(value, name);
  }
  out = std::move(record);
  return std::nullopt;
}

template <class T, std::size_t N>
Json write_record(const T& record, const std::array<Field<T>, N>& fields) {
  Json object = Json::object();
  for (const auto& field : fields) object[std::string(field.key)] = field.write(record);
  return object;
}

Json module_entry_json(const ModuleEntry& entry) {
  Json object = Json::object();
  if (entry.enabled) object["enabled"] = *entry.enabled;
  if (entry.own_settings.is_object()) {
    for (const auto& [key, value] : entry.own_settings.items()) {
      // "enabled" is the entry's flag: a module setting of that name would stand twice in the
      // file and be read back as the flag.
      if (key == "enabled") continue;
      object[key] = value;
    }
  }
  return object;
}

const std::array<Field<Config>, 20> CONFIG_FIELDS{{
    {"schemaVersion", [](const Json& v, Config& c) { return read_u32(v, c.schema_version); },
     [](const Config& c) { return Json(c.schema_version); }},
    {"soundEnabled", [](const Json& v, Config& c) { return read_bool(v, c.sound_enabled); },
     [](const Config& c) { return Json(c.sound_enabled); }},
    {"cursorResistance", [](const Json& v, Config& c) { return read_bool(v, c.cursor_resistance); },
     [](const Config& c) { return Json(c.cursor_resistance); }},
    {"cursorResistanceStrength",
     [](const Json& v, Config& c) { return read_enum(v, c.cursor_resistance_strength); },
     [](const Config& c) { return Json(to_name(c.cursor_resistance_strength)); }},
    {"hideInFullscreen",
     [](const Json& v, Config& c) { return read_bool(v, c.hide_in_fullscreen); },
     [](const Config& c) { return Json(c.hide_in_fullscreen); }},
    {"placement",
     [](const Json& v, Config& c) {
       return read_record(v, c.placement, PLACEMENT_FIELDS, "struct Placement");
     },
     [](const Config& c) { return write_record(c.placement, PLACEMENT_FIELDS); }},
    {"modules", [](const Json& v, Config& c) { return read_modules(v, c.modules); },
     [](const Config& c) {
       Json object = Json::object();
       for (const auto& [id, entry] : c.modules) object[id] = module_entry_json(entry);
       return object;
     }},
    {"moduleOrder", [](const Json& v, Config& c) { return read_string_list(v, c.module_order); },
     [](const Config& c) { return Json(c.module_order); }},
    {"moduleLayout", [](const Json& v, Config& c) { return read_enum(v, c.module_layout); },
     [](const Config& c) { return Json(to_name(c.module_layout)); }},
    {"notchSpeed", [](const Json& v, Config& c) { return read_enum(v, c.notch_speed); },
     [](const Config& c) { return Json(to_name(c.notch_speed)); }},
    {"pins", [](const Json& v, Config& c) { return read_pins(v, c.pins); },
     [](const Config& c) {
       Json object = Json::object();
       for (const auto& [id, side] : c.pins) object[id] = to_name(side);
       return object;
     }},
    {"appearance", [](const Json& v, Config& c) { return read_enum(v, c.appearance); },
     [](const Config& c) { return Json(to_name(c.appearance)); }},
    {"language", [](const Json& v, Config& c) { return read_optional_string(v, c.language); },
     [](const Config& c) { return optional_string_json(c.language); }},
    {"autoHide", [](const Json& v, Config& c) { return read_bool(v, c.auto_hide); },
     [](const Config& c) { return Json(c.auto_hide); }},
    {"pinFlares", [](const Json& v, Config& c) { return read_bool(v, c.pin_flares); },
     [](const Config& c) { return Json(c.pin_flares); }},
    {"autoHideDelayMs", [](const Json& v, Config& c) { return read_u32(v, c.auto_hide_delay_ms); },
     [](const Config& c) { return Json(c.auto_hide_delay_ms); }},
    {"notchColor", [](const Json& v, Config& c) { return read_optional_string(v, c.notch_color); },
     [](const Config& c) { return optional_string_json(c.notch_color); }},
    {"notchOpacity", [](const Json& v, Config& c) { return read_u8(v, c.notch_opacity); },
     [](const Config& c) { return Json(c.notch_opacity); }},
    {"notchGrain", [](const Json& v, Config& c) { return read_u8(v, c.notch_grain); },
     [](const Config& c) { return Json(c.notch_grain); }},
    {"checkUpdates", [](const Json& v, Config& c) { return read_bool(v, c.check_updates); },
     [](const Config& c) { return Json(c.check_updates); }},
}};

// ---- File text ---------------------------------------------------------------------------------

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (size - i < length) return false;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

// Parses the file's text. The JSON parser would skip a byte-order mark without a word; the file
// is ours and never has one, so a mark means someone else wrote it and it is refused like any
// other text that is not JSON.
Result<Json> parse_text(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail("syntax error at line 1, column 1: unexpected byte-order mark");
  }
  // Nesting deeper than any real settings file is refused there, before the value is copied.
  return parse_json(text);
}

// The whole file as text; none when it does not exist.
Result<std::optional<std::string>> read_file(const fs::path& path) {
  auto read = read_regular_file(path, MAX_FILE_SIZE);
  if (!read) return read;
  if (read.value() && !is_valid_utf8(*read.value())) {
    return fail("stream did not contain valid UTF-8");
  }
  return read;
}

// Saves of earlier versions wrote ".config.json.<number>.tmp" beside the file, and a save cut
// short by a kill left it there; saves now reuse one fixed name. Neither is needed once loaded.
void remove_stale_temporaries(const fs::path& folder, const std::string& name) {
  const std::string prefix = "." + name + ".";
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    bool ours = entry == "." + name + ".tmp";
    if (!ours && entry.starts_with(prefix) && entry.ends_with(".tmp") &&
        entry.size() > prefix.size() + 4) {
      const std::string_view number =
          std::string_view(entry).substr(prefix.size(), entry.size() - prefix.size() - 4);
      ours = number.find_first_not_of("0123456789") == std::string_view::npos;
    }
    if (!ours) continue;
    std::error_code removal;
    fs::remove(it->path(), removal);
    if (removal) {
      log::warn(LOG_TARGET, "cannot remove " + it->path().string() + ": " + removal.message());
    }
  }
}

// A settings file that failed to load is kept, once, as "config.json.invalid" before the first
// save replaces it, so that what the user had written is not lost without a trace. A copy kept
// at an earlier start stays: the newer one takes the first free name "config.json.invalid.N".
std::mutex invalid_mutex;
std::optional<fs::path> invalid_file;  // the file that failed to load, until it is kept aside

void remember_invalid_file(const fs::path& path) {
  std::lock_guard lock(invalid_mutex);
  invalid_file = path;
}

// Copies the file that failed to load aside (through a temporary file, so that a full disk never
// leaves a partial copy under the final name). Until that has worked the file must not be saved
// over: the error says why.
Result<void> keep_invalid_file(const fs::path& target) {
  std::lock_guard lock(invalid_mutex);
  if (!invalid_file || *invalid_file != target) return {};
  fs::path aside = target;
  aside += ".invalid";
  for (int n = 1; n <= MAX_KEPT_INVALID_FILES; ++n) {
    std::error_code ec;
    if (fs::symlink_status(aside, ec).type() == fs::file_type::not_found) break;
    aside = target;
    aside += ".invalid." + std::to_string(n);
  }
  auto cannot_keep = [&](const std::string& cause) {
    return fail("cannot keep the settings file that failed to load as " + aside.string() + ": " +
                cause);
  };
  auto original = read_regular_file(target, MAX_FILE_SIZE);
  if (!original) return cannot_keep(original.error());
  if (original.value()) {
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    const fs::perms mode = ec ? fs::perms(0600) : status.permissions();
    if (auto kept = replace_file_durably(aside, *original.value(), mode); !kept) {
      return cannot_keep(kept.error());
    }
    log::warn(LOG_TARGET, "the settings file that failed to load is kept as " + aside.string());
  }
  invalid_file.reset();  // once: later saves replace the file as usual
  return {};
}

// Keeps each module's own settings as the file holds them, numbers as written, beside the values
// the modules read (see config_to_text).
void keep_module_numbers(std::string_view text, Config& config) {
  Result<Json> kept = parse_json_keeping_numbers(text);
  if (!kept || !kept.value().is_object()) return;
  migrate_config(kept.value());
  const auto modules = kept.value().find("modules");
  if (modules == kept.value().end() || !modules->is_object()) return;
  for (auto it = modules->begin(); it != modules->end(); ++it) {
    const auto entry = config.modules.find(it.key());
    if (entry == config.modules.end() || !it.value().is_object()) continue;
    Json own = Json::object();
    for (auto member = it.value().begin(); member != it.value().end(); ++member) {
      if (member.key() != "enabled") own[member.key()] = std::move(member.value());
    }
    entry->second.as_read = std::move(own);
  }
}

}  // namespace

// ---- Public operations
// ---------------------------------------------------------------------------

Json config_to_json(const Config& config) { return write_record(config, CONFIG_FIELDS); }

Result<std::string> config_to_text(const Config& config) {
  try {
    Json root = config_to_json(config);
    // A module's setting that it left as it was read goes back with its numbers as written.
    Json& modules = root["modules"];
    for (const auto& [id, entry] : config.modules) {
      if (!entry.as_read.is_object() || entry.as_read.empty()) continue;
      Json& written = modules[id];
      for (auto it = written.begin(); it != written.end(); ++it) {
        if (it.key() == "enabled") continue;
        const auto read = entry.as_read.find(it.key());
        if (read != entry.as_read.end() && with_plain_numbers(*read) == it.value()) {
          it.value() = *read;
        }
      }
    }
    // Text that is not UTF-8 (a monitor name, say) is written with replacement characters rather
    // than failing every save from then on. A text the start would refuse to read (too large, or
    // a module's setting moved deeper than the reader goes) is never written: the file could not
    // be loaded again, and all settings would fall back to their defaults.
    Result<std::string> text = pretty_json_within(root, MAX_FILE_SIZE - 1);  // the line end follows
    if (!text) return fail("could not be read back: " + text.error());
    return text.value() + '\n';
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
}

Result<Config> config_from_json(const Json& root) {
  Config config;
  if (auto status = read_record(root, config, CONFIG_FIELDS, "struct Config")) {
    return fail(status->text());
  }
  return config;
}

bool config_needs_migration(const Json& root) {
  if (!root.is_object()) return true;
  const auto it = root.find("schemaVersion");
  if (it == root.end()) return true;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() < CONFIG_SCHEMA_VERSION;
  if (it->is_number_integer()) return it->get<std::int64_t>() < CONFIG_SCHEMA_VERSION;
  return true;  // a string, a fraction, null, ...
}

void migrate_config(Json& root) {
  if (!root.is_object()) return;
  if (config_needs_migration(root)) {
    // Before layout 2 the Claude Code module's two settings stood at the top level.
    Json moved = Json::object();
    for (const char* key : {"serverPort", "sessionTimeoutMinutes"}) {
      const auto it = root.find(key);
      if (it == root.end()) continue;
      moved[key] = std::move(*it);
      root.erase(key);
    }
    if (!moved.empty()) {
      if (!root.contains("modules")) root["modules"] = Json::object();
      Json& modules = root["modules"];
      if (modules.is_object()) modules["claude-code"] = std::move(moved);
    }
  }
  root["schemaVersion"] = CONFIG_SCHEMA_VERSION;
}

Config load_config(const fs::path& config_dir) {
  const fs::path path = config_dir / CONFIG_FILE_NAME;
  const std::string shown = path.string();

  remove_stale_temporaries(config_dir, std::string(CONFIG_FILE_NAME));
  if (auto target = link_target(path); target && target.value().parent_path() != config_dir) {
    remove_stale_temporaries(target.value().parent_path(), target.value().filename().string());
  }

  auto text = read_file(path);
  if (!text) {
    log::warn(LOG_TARGET, "cannot read " + shown + ": " + text.error() + ", using defaults");
    remember_invalid_file(path);
    return Config{};
  }
  if (!text.value()) {
    Config defaults;
    if (auto saved = save_config(config_dir, defaults); !saved) {
      log::warn(LOG_TARGET, "cannot write default config: " + saved.error());
    }
    return defaults;
  }

  auto parsed = parse_text(*text.value());
  if (!parsed) {
    log::warn(LOG_TARGET, "invalid " + shown + ": " + parsed.error() + ", using defaults");
    remember_invalid_file(path);
    return Config{};
  }
  Json& root = parsed.value();
  const bool older = config_needs_migration(root);
  migrate_config(root);

  auto config = config_from_json(root);
  if (!config) {
    log::warn(LOG_TARGET, "invalid " + shown + ": " + config.error() + ", using defaults");
    remember_invalid_file(path);
    return Config{};
  }
  // The array form is not migrated in place; whatever version it carried, it is held as current.
  config.value().schema_version = CONFIG_SCHEMA_VERSION;
  keep_module_numbers(*text.value(), config.value());

  if (older) {
    if (auto saved = save_config(config_dir, config.value()); !saved) {
      log::warn(LOG_TARGET, "cannot save migrated config: " + saved.error());
    }
  }
  return std::move(config).value();
}

Result<void> save_config(const fs::path& config_dir, const Config& config) {
  std::error_code ec;
  fs::create_directories(config_dir, ec);
  if (ec) return fail("cannot create " + config_dir.string() + ": " + ec.message());

  const fs::path target = config_dir / CONFIG_FILE_NAME;
  auto text = config_to_text(config);
  if (!text) return fail(target.string() + ": left as it was: " + text.error());

  const fs::file_status existing = fs::status(target, ec);
  const bool exists = fs::is_regular_file(existing);
  // Replacing the file by rename would go straight past a file the user made read-only.
  if (exists && (existing.permissions() & fs::perms::owner_write) == fs::perms::none) {
    return fail(target.string() + ": " +
                std::make_error_code(std::errc::permission_denied).message());
  }

  if (auto kept = keep_invalid_file(target); !kept) return kept;

  // A crash or a full disk halfway through must never leave a truncated settings file behind; a
  // settings file kept as a link stays a link.
  const fs::perms mode = exists ? existing.permissions() : fs::perms(0644);
  return replace_file_durably(target, text.value(), mode);
}

Config clone_config(const Config& config) { return config; }

ModuleEntry& module_entry(Config& config, const std::string& id) {
  return config.modules.try_emplace(id).first->second;
}

std::optional<std::string> is_hex_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::string color = "#";
  for (const char c : text.substr(1)) {
    if (c >= '0' && c <= '9') {
      color += c;
    } else if (c >= 'a' && c <= 'f') {
      color += c;
    } else if (c >= 'A' && c <= 'F') {
      color += static_cast<char>(c - 'A' + 'a');
    } else {
      return std::nullopt;
    }
  }
  return color;
}

}  // namespace quorvel
