#pragma once
// The command dispatcher: the protocol between the web documents and the back end. Every command
// the front end may invoke is listed in one fixed table with the window that sends it, whether it
// runs on the asynchronous pool, the values the dispatcher supplies and its named arguments with
// their types. The dispatcher checks the arguments against the table before a body runs.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/platform/shell.hpp"
#include "core/settings/config.hpp"

namespace quorvel {

class App;
struct AppState;

// ---- The table --------------------------------------------------------------------------------

// The window that sends a command.
enum class Sender { Notch, Settings, Both };

enum class ArgType {
  Bool,
  U8,
  U32,
  String,
  OptionalString,  // absent and null both mean no value
  Enum,            // one of an enumeration's names (or {"name": null})
  OptionalEnum,    // the same, or absent / null
  Strings,
  Bytes,        // list of numbers 0 to 255
  Shapes,       // list of hit shapes
  Bounds,       // a watched rectangle
  Any,          // any JSON value, required
  OptionalAny,  // any JSON value; absent is null
};

struct ArgSpec {
  std::string_view name;
  ArgType type;
  // For Enum and OptionalEnum: checks one value and names the expected names on failure.
  Result<void> (*check_enum)(const Json&) = nullptr;
};

struct CommandSpec {
  std::string_view name;
  Sender sender;
  bool async = false;         // runs on the shell's asynchronous pool
  bool needs_state = false;   // AppState from the managed-state registry, checked before the args
  bool needs_window = false;  // works on the calling window, which must exist
  std::span<const ArgSpec> args;  // in the order they are read
};

// The 52 commands, in protocol order.
std::span<const CommandSpec> command_table();
// Exact, case-sensitive lookup; null for a name that is not in the table.
const CommandSpec* find_command(std::string_view name);
// Whether the window labelled `window` may send `command`: only the window the table lists for
// it (both for the shared ones). A name that is not in the table is accepted from no window.
bool command_accepted_from(std::string_view window, std::string_view command);

// ---- Arguments --------------------------------------------------------------------------------

// Checks every declared argument against the JSON object, in table order, and returns the
// error of the first that is missing or malformed, worded with the command and argument names.
Result<void> check_command_args(const CommandSpec& spec, const Json& args);

// The decoded arguments of one call. The dispatcher has checked them against the table before a
// body sees them, so reading an argument of the declared type cannot fail; reading one that the
// table does not declare with that type is a programming error and throws.
class CommandArgs {
 public:
  CommandArgs(const CommandSpec& spec, const Json& args) : spec_(spec), args_(args) {}

  bool boolean(std::string_view name) const;
  std::uint8_t u8(std::string_view name) const;
  std::uint32_t u32(std::string_view name) const;
  std::string string(std::string_view name) const;
  std::optional<std::string> optional_string(std::string_view name) const;
  std::vector<std::string> strings(std::string_view name) const;
  std::vector<std::uint8_t> bytes(std::string_view name) const;
  // Any, OptionalAny, Shapes and Bounds arguments: the JSON value (null when absent).
  Json json(std::string_view name) const;
  template <class E>
  E enumeration(std::string_view name) const {
    return enum_from_json<E>(value(name, ArgType::Enum)).value();
  }
  template <class E>
  std::optional<E> optional_enumeration(std::string_view name) const {
    const Json& raw = value(name, ArgType::OptionalEnum);
    if (raw.is_null()) return std::nullopt;
    return enum_from_json<E>(raw).value();
  }

 private:
  const Json& value(std::string_view name, ArgType type) const;

  const CommandSpec& spec_;
  const Json& args_;
};

// ---- Handlers ---------------------------------------------------------------------------------

// One call of a command body: the application handle, the request (its command name and window)
// and the checked arguments; the state is set when the command's row asks for it.
struct CommandCall {
  App& app;
  const platform::Invoke& invoke;
  CommandArgs args;
  std::shared_ptr<AppState> state;
};

// A body returns its JSON result (null for none) or its error text.
using CommandBody = std::function<Result<Json>(CommandCall&)>;
// A body whose result is JSON already written out, sent as it is: a large reply that is written
// once and shared by every call instead of being built again as a tree each time.
using CommandTextBody = std::function<Result<JsonText>(CommandCall&)>;

// The bodies of the commands, by name. Every name must be in the command table.
class CommandHandlers {
 public:
  // Exactly one of the two is set.
  struct Body {
    CommandBody json;
    CommandTextBody text;
  };

  void add(std::string_view name, CommandBody body);
  void add_text(std::string_view name, CommandTextBody body);
  const Body* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  // Runs one request: false when the name is not in the table or has no body here; otherwise the
  // reply goes out through the request's responder (from the pool for async commands, in which
  // case the request is moved into the task): an error when the window may not send the command,
  // or when the arguments are not an object or break the table.
  // A body that panics is reported as a panic of its thread; on the main thread the process then
  // ends with code 101, on the pool the reply is an error naming the command.
  bool dispatch(App& app, platform::Invoke& invoke) const;

 private:
  void put(std::string_view name, Body body);
  std::map<std::string, Body, std::less<>> bodies_;
};

// The core's own bodies: get_content, get_status, acknowledge, item_action.
void register_core_commands(CommandHandlers& handlers);

}  // namespace quorvel
