/*
 * Finds a request's command in a fixed table, checks its sender and arguments against that entry,
 * runs the registered body and hands the result to the request's responder. dispatch is the way
 * in: it runs the body in place or, for an async command, moves the request into a shell task.
 * Bodies have to be registered before dispatch can find them. They read arguments through
 * CommandArgs, whose readers rely on check_command_args having accepted the values first.
 */
#include "core/state/commands.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/base/geometry.hpp"
#include "core/base/threads.hpp"
#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/state/content.hpp"
#include "core/state/module.hpp"
#include "core/state/status.hpp"

namespace quorvel {

namespace {

// ---- The table --------------------------------------------------------------------------------

template <class E>
Result<void> check_enum(const Json& value) {
  auto decoded = enum_from_json<E>(value);
  if (!decoded) return fail(decoded.error());
  return {};
}

// Ties an argument to the names of E by storing the address of check_enum<E>. For set_edge the
// value "top" passes, while "middle" fails with the list of edge names.
template <class E>
constexpr ArgSpec enum_arg(std::string_view name) {
  return ArgSpec{name, ArgType::Enum, &check_enum<E>};
}

// Differs from enum_arg in two cases: a missing key and an explicit null both pass without
// check_enum being called, since enum_from_json would reject null.
template <class E>
constexpr ArgSpec optional_enum_arg(std::string_view name) {
  return ArgSpec{name, ArgType::OptionalEnum, &check_enum<E>};
}

// The order inside each array is the order of checking, so with two bad arguments only the first
// one listed is reported.
constexpr ArgSpec ACKNOWLEDGE_ARGS[] = {{"module", ArgType::String},
                                        {"item", ArgType::OptionalString}};
constexpr ArgSpec ITEM_ACTION_ARGS[] = {{"item", ArgType::String}, {"action", ArgType::String}};
constexpr ArgSpec ENABLED_ARGS[] = {{"enabled", ArgType::Bool}};
constexpr ArgSpec SET_EDGE_ARGS[] = {enum_arg<Edge>("edge")};
constexpr ArgSpec SET_STYLE_ARGS[] = {enum_arg<NotchStyle>("style")};
constexpr ArgSpec SET_GAP_ARGS[] = {{"gap", ArgType::U32}};
constexpr ArgSpec SET_SCREEN_ARGS[] = {{"screen", ArgType::OptionalString}};
constexpr ArgSpec SET_MOVABLE_ARGS[] = {{"movable", ArgType::Bool}};
constexpr ArgSpec SET_NOTCH_COLOR_ARGS[] = {{"color", ArgType::OptionalString}};
constexpr ArgSpec SET_NOTCH_OPACITY_ARGS[] = {{"opacity", ArgType::U8}};
constexpr ArgSpec SET_NOTCH_GRAIN_ARGS[] = {{"grain", ArgType::U8}};
constexpr ArgSpec SET_APPEARANCE_ARGS[] = {enum_arg<Appearance>("appearance")};
constexpr ArgSpec SET_NOTCH_SPEED_ARGS[] = {enum_arg<NotchSpeed>("speed")};
constexpr ArgSpec SET_MODULE_LAYOUT_ARGS[] = {enum_arg<ModuleLayout>("layout")};
constexpr ArgSpec SET_AUTO_HIDE_DELAY_ARGS[] = {{"ms", ArgType::U32}};
// Both are required, so switching the resistance off still has to send a valid strength.
constexpr ArgSpec SET_CURSOR_RESISTANCE_ARGS[] = {{"enabled", ArgType::Bool},
                                                  enum_arg<ResistanceStrength>("strength")};
constexpr ArgSpec SET_MODULE_ENABLED_ARGS[] = {{"id", ArgType::String}, {"enabled", ArgType::Bool}};
constexpr ArgSpec SET_MODULE_ORDER_ARGS[] = {{"order", ArgType::Strings}};
constexpr ArgSpec SET_MODULE_PIN_ARGS[] = {{"id", ArgType::String},
                                           optional_enum_arg<PinPreference>("pin")};
constexpr ArgSpec MODULE_CALL_ARGS[] = {
    {"id", ArgType::String}, {"action", ArgType::String}, {"args", ArgType::OptionalAny}};
constexpr ArgSpec SET_LANGUAGE_ARGS[] = {{"language", ArgType::OptionalString}};
constexpr ArgSpec OPEN_LINK_ARGS[] = {{"link", ArgType::String}};
constexpr ArgSpec SET_HIT_AREA_ARGS[] = {{"shapes", ArgType::Shapes}};
constexpr ArgSpec SET_TUCKED_ARGS[] = {{"tucked", ArgType::Bool}};
constexpr ArgSpec WATCH_LEAVE_ARGS[] = {{"area", ArgType::Bounds}};
constexpr ArgSpec SET_TYPING_ARGS[] = {{"typing", ArgType::Bool}};
constexpr ArgSpec MODULE_MENU_ARGS[] = {{"module", ArgType::String},
                                        {"item", ArgType::OptionalString}};
constexpr ArgSpec DELETE_COMPANION_ARGS[] = {{"id", ArgType::String}};
constexpr ArgSpec EXPORT_COMPANION_TEMPLATE_ARGS[] = {{"sheet", ArgType::Bytes},
                                                      {"manifest", ArgType::String}};

constexpr auto N = Sender::Notch;
constexpr auto S = Sender::Settings;

constexpr CommandSpec COMMANDS[] = {
    // Content and status of the notch.
    {.name = "get_content", .sender = N, .needs_state = true},
    {.name = "get_status", .sender = N, .needs_state = true},
    {.name = "acknowledge", .sender = N, .needs_state = true, .args = ACKNOWLEDGE_ARGS},
    {.name = "item_action", .sender = N, .needs_state = true, .args = ITEM_ACTION_ARGS},
    // Placement and look.
    {.name = "get_settings", .sender = S},
    {.name = "set_edge", .sender = S, .args = SET_EDGE_ARGS},
    {.name = "set_style", .sender = S, .args = SET_STYLE_ARGS},
    {.name = "set_gap", .sender = S, .args = SET_GAP_ARGS},
    {.name = "recenter", .sender = S},
    {.name = "set_screen", .sender = S, .args = SET_SCREEN_ARGS},
    {.name = "set_movable", .sender = S, .args = SET_MOVABLE_ARGS},
    {.name = "set_notch_color", .sender = S, .args = SET_NOTCH_COLOR_ARGS},
    {.name = "set_notch_opacity", .sender = S, .args = SET_NOTCH_OPACITY_ARGS},
    {.name = "set_notch_grain", .sender = S, .args = SET_NOTCH_GRAIN_ARGS},
    {.name = "set_appearance", .sender = S, .args = SET_APPEARANCE_ARGS},
    {.name = "set_notch_speed", .sender = S, .args = SET_NOTCH_SPEED_ARGS},
    {.name = "set_module_layout", .sender = S, .args = SET_MODULE_LAYOUT_ARGS},
    {.name = "set_pin_flares", .sender = S, .args = ENABLED_ARGS},
    {.name = "set_auto_hide", .sender = S, .args = ENABLED_ARGS},
    {.name = "set_auto_hide_delay", .sender = S, .args = SET_AUTO_HIDE_DELAY_ARGS},
    {.name = "set_hide_in_fullscreen", .sender = S, .args = ENABLED_ARGS},
    {.name = "set_cursor_resistance", .sender = S, .args = SET_CURSOR_RESISTANCE_ARGS},
    {.name = "set_sound", .sender = S, .args = ENABLED_ARGS},
    // Modules, language and general settings.
    {.name = "set_module_enabled", .sender = S, .args = SET_MODULE_ENABLED_ARGS},
    {.name = "set_module_order", .sender = S, .args = SET_MODULE_ORDER_ARGS},
    {.name = "set_module_pin", .sender = S, .args = SET_MODULE_PIN_ARGS},
    {.name = "module_call", .sender = S, .args = MODULE_CALL_ARGS},
    {.name = "set_language", .sender = S, .args = SET_LANGUAGE_ARGS},
    {.name = "set_autostart", .sender = S, .args = ENABLED_ARGS},
    {.name = "set_check_updates", .sender = S, .args = ENABLED_ARGS},
    {.name = "open_link", .sender = S, .args = OPEN_LINK_ARGS},
    // Log and crash record.
    {.name = "open_log", .sender = S},
    {.name = "reveal_log", .sender = S},
    {.name = "crash_report", .sender = S},
    {.name = "dismiss_crash", .sender = S},
    // The notch window's region, drag, tuck, leave watch and typing.
    {.name = "set_hit_area", .sender = N, .needs_window = true, .args = SET_HIT_AREA_ARGS},
    {.name = "start_drag", .sender = N},
    {.name = "drag", .sender = N, .needs_window = true},
    {.name = "end_drag", .sender = N},
    {.name = "set_tucked", .sender = N, .args = SET_TUCKED_ARGS},
    {.name = "watch_leave", .sender = N, .args = WATCH_LEAVE_ARGS},
    {.name = "cancel_leave", .sender = N},
    {.name = "set_typing", .sender = N, .args = SET_TYPING_ARGS},
    // Updates.
    {.name = "check_updates", .sender = S, .async = true},
    {.name = "install_update", .sender = S, .async = true},
    // Context menu.
    {.name = "module_menu", .sender = N, .args = MODULE_MENU_ARGS},
    // Companion library.
    // The list of a large library takes a while to write out: never on the main loop. Reload,
    // delete and import answer once the library holds their change, which takes reading and
    // decoding the packs: on the pool too.
    {.name = "get_companions", .sender = Sender::Both, .async = true},
    {.name = "reload_companions", .sender = S, .async = true},
    {.name = "reveal_companions", .sender = S},
    {.name = "delete_companion", .sender = S, .async = true, .args = DELETE_COMPANION_ARGS},
    {.name = "import_companion", .sender = S, .async = true},
    {.name = "export_companion_template",
     .sender = S,
     .async = true,
     .args = EXPORT_COMPANION_TEMPLATE_ARGS},
};

// ---- Argument decoding ------------------------------------------------------------------------

// A short form of a rejected value for error texts; long values are cut.
std::string shown(const Json& value) {
  // Lengths are in bytes. A text of up to 40 is returned whole; a longer one keeps at most 37 and
  // gains three dots. If a two-byte character fills bytes 36 and 37, text[37] is a continuation
  // byte, so cut steps back to 36 and the character is dropped whole.
  std::string text = to_compact(value);
  if (text.size() <= 40) return text;
  std::size_t cut = 37;
  // Never cut inside a UTF-8 sequence: the text goes back to the page as a string.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

// A JSON number that is a whole number within 0 to max. Integral floating-point numbers count
// (1e3 is 1000); fractions, negatives and larger numbers do not.
std::optional<std::uint64_t> unsigned_within(const Json& value, std::uint64_t max) {
  // Unsigned has to be tested first: is_number_integer is also true for unsigned values, and
  // reading 18446744073709551615 as a signed 64-bit number would turn it into -1.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= max) return number;
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= 0 && static_cast<std::uint64_t>(number) <= max) {
      return static_cast<std::uint64_t>(number);
    }
    return std::nullopt;
  }
  if (value.is_number_float()) {
    // The finite and range tests come before the cast, since converting a double that the integer
    // type cannot hold is undefined. With max 255, 255.0 gives 255, while 256.0 fails the range
    // test and 2.5 the floor test. A double holds both limits used here, 255 and 4294967295,
    // exactly.
    const double number = value.get<double>();
    if (std::isfinite(number) && number >= 0 && number <= static_cast<double>(max) &&
        std::floor(number) == number) {
      return static_cast<std::uint64_t>(number);
    }
  }
  return std::nullopt;
}

// Checks one present value against its type; the error says what was expected.
Result<void> check_value(const ArgSpec& arg, const Json& value) {
  auto expected = [&](std::string_view what) -> Result<void> {
    return fail("expected " + std::string(what) + ", got " + shown(value));
  };
  // Nothing decoded is kept; the readers in CommandArgs convert again. A type's rule here and its
  // reader have to stay in step, because u8, u32 and bytes dereference the conversion result
  // untested.
  switch (arg.type) {
    case ArgType::Bool:
      if (!value.is_boolean()) return expected("a boolean");
      return {};
    case ArgType::U8:
      if (!unsigned_within(value, std::numeric_limits<std::uint8_t>::max())) {
        return expected("an unsigned 8-bit integer (0 to 255)");
      }
      return {};
    case ArgType::U32:
      if (!unsigned_within(value, std::numeric_limits<std::uint32_t>::max())) {
        return expected("an unsigned 32-bit integer (0 to 4294967295)");
      }
      return {};
    case ArgType::String:
      if (!value.is_string()) return expected("a string");
      return {};
    case ArgType::OptionalString:
      if (!value.is_null() && !value.is_string()) return expected("a string or null");
      return {};
    case ArgType::Enum:
    case ArgType::OptionalEnum:
      // Null passes only for the optional kind; a plain Enum hands it to check_enum, which rejects
      // it. Both kinds need check_enum set, as enum_arg and optional_enum_arg do.
      if (arg.type == ArgType::OptionalEnum && value.is_null()) return {};
      return arg.check_enum(value);
    case ArgType::Strings:
      if (!value.is_array()) return expected("a list of strings");
      for (const auto& element : value) {
        if (!element.is_string()) return expected("a list of strings");
      }
      return {};
    case ArgType::Bytes:
      if (!value.is_array()) return expected("a list of byte values");
      for (const auto& element : value) {
        // The error quotes the one bad element, so [0, 12, 300] is reported with 300. An empty
        // list passes.
        if (!unsigned_within(element, 255)) {
          return fail("expected a list of byte values (0 to 255), got the element " +
                      shown(element));
        }
      }
      return {};
    case ArgType::Shapes:
      if (auto shapes = shapes_from_json(value); !shapes) return fail(shapes.error());
      return {};
    case ArgType::Bounds:
      if (auto bounds = bounds_from_json(value); !bounds) return fail(bounds.error());
      return {};
    // Both take any JSON value, null included. They differ when the key is missing: Any must be
    // present, OptionalAny may be left out.
    case ArgType::Any:
    case ArgType::OptionalAny:
      return {};
  }
  return {};
}

// Decides about a missing key only; whether an explicit null passes is up to check_value. A new
// optional type has to be handled in both places.
bool is_optional(ArgType type) {
  return type == ArgType::OptionalString || type == ArgType::OptionalEnum ||
         type == ArgType::OptionalAny;
}

// Gives CommandArgs::value something lasting to return by reference when an optional argument was
// left out; a local value would be gone on return.
const Json& null_json() {
  static const Json null_value;
  return null_value;
}

// ---- Running a request ------------------------------------------------------------------------

void send(platform::Invoke& invoke, Result<Json> result) {
  if (invoke.reply) invoke.reply(std::move(result));
}

void send_text(platform::Invoke& invoke, Result<JsonText> result) {
  // Errors go through reply even when a text responder exists, because reply_text takes only a
  // finished text.
  if (!result.ok()) return send(invoke, fail(result.error()));
  if (invoke.reply_text) return invoke.reply_text(std::move(result).value());
  // A request without a text responder (a test's) gets the value.
  const JsonText& text = result.value();
  send(invoke, parse_json(text ? text->str() : std::string("null")));
}

// Supplied values first, then the arguments in table order, then the body; one reply.
void run_request(App& app, const CommandSpec& spec, const CommandHandlers::Body& body,
                 platform::Invoke& invoke) {
  // Stays empty for a command without needs_state. When filled, it moves into the call below and
  // keeps the AppState alive while the body runs.
  std::shared_ptr<AppState> state;
  if (spec.needs_state) {
    state = app.state<AppState>();
    if (!state) {
      send(invoke, fail("command " + std::string(spec.name) +
                        " needs the application state, which is not registered"));
      return;
    }
  }
  if (spec.needs_window) {
    if (invoke.window.empty() || !app.shell().window_exists(invoke.window)) {
      send(invoke, fail("command " + std::string(spec.name) + " must be sent from a window"));
      return;
    }
  }
  // Must come before the body, since the readers in CommandArgs convert without reporting bad
  // values themselves.
  if (auto checked = check_command_args(spec, invoke.args); !checked) {
    send(invoke, fail(checked.error()));
    return;
  }
  CommandCall call{app, invoke, CommandArgs(spec, invoke.args), std::move(state)};
  // add fills only json and add_text only text, so an empty text means that json is the one to
  // call.
  if (body.text) {
    send_text(invoke, body.text(call));
  } else {
    send(invoke, body.json(call));
  }
}

// What escaped a request: where and why.
struct Escaped {
  std::string location;
  std::string message;
};

// Empty when the request ran through, even if the reply was an error: a failed Result is a normal
// answer, and only a throw counts as escaped. What follows is left to the caller, since a task can
// still reply while a command run in place ends the process.
std::optional<Escaped> run_request_catching(App& app, const CommandSpec& spec,
                                            const CommandHandlers::Body& body,
                                            platform::Invoke& invoke) {
  try {
    run_request(app, spec, body, invoke);
    return std::nullopt;
  } catch (const Panic& panic) {
    return Escaped{panic.location, panic.message};
  } catch (const std::exception& error) {
    return Escaped{"unknown location", error.what()};
  }
}

// ---- The core's bodies ------------------------------------------------------------------------

Result<Json> get_content(CommandCall& call) { return Json(build_content_snapshot(*call.state)); }

Result<Json> get_status(CommandCall& call) { return Json(build_status_snapshot(*call.state)); }

// A click on an item: the module's acknowledge with its own item id when the item carries the
// module's prefix, else acknowledge_all.
Result<Json> acknowledge(CommandCall& call) {
  const std::string module_id = call.args.string("module");
  const std::optional<std::string> item = call.args.optional_string("item");
  // Works on a copy so that the settings lock is free again before a module is called; a module
  // that took the lock itself would otherwise block.
  const Config config = call.state->config_copy();

  // For module "a", item "a:b:7" gives "b:7", as the split is at the first colon, and "a:" gives
  // an empty id that still goes to acknowledge. "c:7", "7" or no item leaves this unset, which
  // leads to acknowledge_all.
  std::optional<std::string> bare;
  if (item) {
    const auto colon = item->find(':');
    if (colon != std::string::npos && std::string_view(*item).substr(0, colon) == module_id) {
      bare = item->substr(colon + 1);
    }
  }
  for (const auto& module : call.state->modules) {
    if (module->id() != module_id || !module_enabled(*module, config)) continue;
    if (bare) {
      module->acknowledge(*bare);
    } else {
      module->acknowledge_all();
    }
  }
  return Json(nullptr);
}

// A button, slider or stepper of an item: the module named by the item's prefix gets its own
// item id and the action unchanged.
Result<Json> item_action(CommandCall& call) {
  const std::string item = call.args.string("item");
  const std::string action = call.args.string("action");
  const auto colon = item.find(':');
  // Without a prefix no module can be named, so the action is dropped and answered with null, not
  // an error. An unknown or disabled module ends the same way.
  if (colon == std::string::npos) return Json(nullptr);
  const std::string module_id = item.substr(0, colon);
  const std::string bare = item.substr(colon + 1);
  const Config config = call.state->config_copy();
  for (const auto& module : call.state->modules) {
    if (module->id() == module_id && module_enabled(*module, config)) {
      module->action(bare, action);
      break;
    }
  }
  return Json(nullptr);
}

}  // namespace

// ---- Public API -------------------------------------------------------------------------------

std::span<const CommandSpec> command_table() { return COMMANDS; }

// The pointer leads into the constant table and stays valid for the whole run, which dispatch
// relies on when a task keeps it. The match is exact, case included; an unknown name gives null.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : COMMANDS) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// An unknown command is accepted from no window. The "settings" label is the one
// open_settings_window gives its window, so the two must change together.
bool command_accepted_from(std::string_view window, std::string_view command) {
  const CommandSpec* spec = find_command(command);
  if (spec == nullptr) return false;
  switch (spec->sender) {
    case Sender::Notch:
      return window == "notch";
    case Sender::Settings:
      return window == "settings";
    case Sender::Both:
      return window == "notch" || window == "settings";
  }
  return false;
}

// Stops at the first problem. For set_gap, {} is refused because "gap" is missing and {"gap": -1}
// because the value is invalid, while {"gap": 8, "x": 1} passes: keys that the table does not list
// are not looked at.
Result<void> check_command_args(const CommandSpec& spec, const Json& args) {
  if (!args.is_object()) {
    return fail("invalid arguments for command " + std::string(spec.name) +
                ": expected an object, got " + shown(args));
  }
  for (const auto& arg : spec.args) {
    auto found = args.find(arg.name);
    if (found == args.end()) {
      if (is_optional(arg.type)) continue;
      return fail("command " + std::string(spec.name) + " missing required argument " +
                  std::string(arg.name));
    }
    if (auto checked = check_value(arg, *found); !checked) {
      return fail("invalid argument " + std::string(arg.name) + " for command " +
                  std::string(spec.name) + ": " + checked.error());
    }
  }
  return {};
}

// Looks the name up in the command's table entry, then in the request. A name the entry lacks, or
// declares with another type, is a mistake in the calling body and throws; run_request_catching
// then treats it like a panic.
const Json& CommandArgs::value(std::string_view name, ArgType type) const {
  for (const auto& arg : spec_.args) {
    if (arg.name != name) continue;
    if (arg.type != type) break;
    auto found = args_.find(name);
    // After a successful check only an optional argument can be absent here, so this null never
    // stands in for a required one.
    return found == args_.end() ? null_json() : *found;
  }
  throw std::logic_error("command " + std::string(spec_.name) + " has no argument " +
                         std::string(name) + " of the type read");
}

bool CommandArgs::boolean(std::string_view name) const {
  return value(name, ArgType::Bool).get<bool>();
}

// Goes through unsigned_within because the check also let whole floats pass: 200.0 is read as 200.
// The dereference relies on that check having used the same range.
std::uint8_t CommandArgs::u8(std::string_view name) const {
  return static_cast<std::uint8_t>(*unsigned_within(value(name, ArgType::U8), 255));
}

std::uint32_t CommandArgs::u32(std::string_view name) const {
  return static_cast<std::uint32_t>(
      *unsigned_within(value(name, ArgType::U32), std::numeric_limits<std::uint32_t>::max()));
}

std::string CommandArgs::string(std::string_view name) const {
  return value(name, ArgType::String).get<std::string>();
}

// An absent key and an explicit null both come back as none; an empty string is a value of its
// own.
std::optional<std::string> CommandArgs::optional_string(std::string_view name) const {
  const Json& raw = value(name, ArgType::OptionalString);
  if (raw.is_null()) return std::nullopt;
  return raw.get<std::string>();
}

std::vector<std::string> CommandArgs::strings(std::string_view name) const {
  return value(name, ArgType::Strings).get<std::vector<std::string>>();
}

std::vector<std::uint8_t> CommandArgs::bytes(std::string_view name) const {
  std::vector<std::uint8_t> bytes;
  for (const auto& element : value(name, ArgType::Bytes)) {
    bytes.push_back(static_cast<std::uint8_t>(*unsigned_within(element, 255)));
  }
  return bytes;
}

// Finds the declared type first, so that value can be asked with a type that matches. Shapes and
// Bounds come back as a copy of the raw JSON, because the check discards what it decoded; a body
// that needs the decoded form has to convert again.
Json CommandArgs::json(std::string_view name) const {
  for (const auto& arg : spec_.args) {
    if (arg.name != name) continue;
    if (arg.type == ArgType::Any || arg.type == ArgType::OptionalAny ||
        arg.type == ArgType::Shapes || arg.type == ArgType::Bounds) {
      return value(name, arg.type);
    }
    break;
  }
  throw std::logic_error("command " + std::string(spec_.name) + " has no JSON argument " +
                         std::string(name));
}

void CommandHandlers::add(std::string_view name, CommandBody body) {
  put(name, Body{.json = std::move(body), .text = {}});
}

void CommandHandlers::add_text(std::string_view name, CommandTextBody body) {
  put(name, Body{.json = {}, .text = std::move(body)});
}

// A name outside the table panics at registration, so a misspelling shows at once instead of as a
// command that goes unhandled. Registering a name twice replaces the earlier body, even one of the
// other kind.
void CommandHandlers::put(std::string_view name, Body body) {
  if (find_command(name) == nullptr) {
    panic("command " + std::string(name) + " has a body but is not in the command table");
  }
  bodies_.insert_or_assign(std::string(name), std::move(body));
}

// The pointer leads into the stored handlers, and registering the name again overwrites its
// target; dispatch therefore copies the body for a task.
const CommandHandlers::Body* CommandHandlers::find(std::string_view name) const {
  auto found = bodies_.find(name);
  return found == bodies_.end() ? nullptr : &found->second;
}

// False means not handled and nothing replied. True means the request was taken, also when it was
// refused or is still running in a task. After an async command has started, invoke has been moved
// from and its contents must not be used.
bool CommandHandlers::dispatch(App& app, platform::Invoke& invoke) const {
  // The name first: a name without a body here is not handled, whoever sent it. (The program has
  // a body for every command of the table.)
  const CommandSpec* spec = find_command(invoke.command);
  const Body* body = spec == nullptr ? nullptr : find(invoke.command);
  if (body == nullptr) return false;
  if (!command_accepted_from(invoke.window, spec->name)) {
    invoke.reply(
        fail("command " + invoke.command + " is not accepted from the window " + invoke.window));
    return true;
  }
  if (spec->async) {
    // File dialogs and downloads must not stall the main loop: the task owns the request and
    // replies whenever it ends.
    app.shell().spawn_task([&app, spec, body = *body, request = std::move(invoke)]() mutable {
      // A task that panics is recorded like any other thread, and its reply still settles, with
      // an error, so that the page's promise does not wait for ever.
      bool replied = false;
      // Moved out so that the wrapper below can take its place and note that an answer was given.
      // If the body's request fails after replying, replied is true and no second answer is sent.
      auto reply = std::move(request.reply);
      request.reply = [&replied, &reply](Result<Json> result) {
        replied = true;
        if (reply) reply(std::move(result));
      };
      // Wrapped only when present: send_text tests reply_text to choose its path, and a wrapper
      // around an empty responder would pass that test with nothing behind it to call.
      if (request.reply_text) {
        request.reply_text = [&replied, text = std::move(request.reply_text)](JsonText json) {
          replied = true;
          text(std::move(json));
        };
      }
      // The wrappers refer to the locals replied and reply, so they may be called only until this
      // lambda returns; run_request replies before that.
      if (auto escaped = run_request_catching(app, *spec, body, request)) {
        report_panic(current_thread_name(), escaped->location, escaped->message);
        if (!replied && reply) {
          reply(fail("command " + std::string(spec->name) + " failed: " + escaped->message));
        }
      }
    });
    return true;
  }
  if (auto escaped = run_request_catching(app, *spec, *body, invoke)) {
    // A panic on the main thread ends the process once the panic hook has recorded it: whatever
    // the body left half done (a lock, the settings record, a window) cannot be trusted.
    report_panic(current_thread_name(), escaped->location, escaped->message);
    // No error reply is sent here, in contrast to the task above, because the process ends.
    app.shell().exit(101);
  }
  return true;
}

// Covers these four commands only; for the other names in the table dispatch returns false until a
// body is added for them. All four are marked needs_state, which their use of call.state depends
// on. The AppState itself may be registered after this call, as it is looked up for each request.
void register_core_commands(CommandHandlers& handlers) {
  handlers.add("get_content", get_content);
  handlers.add("get_status", get_status);
  handlers.add("acknowledge", acknowledge);
  handlers.add("item_action", item_action);
}

}  // namespace quorvel
