// The "claude-code" module's own settings: the record in its entry, the settings view and the
// calls of its panel.
#include "core/state/settings_steps.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/base/log.hpp"
#include "core/i18n/i18n.hpp"
#include "core/modules/claude_code/claude_code.hpp"

namespace quorvel {

namespace {

// Turns the module's settings record into JSON and back, builds the JSON view its panel shows, and
// carries out the actions the panel sends. An action enters through call(), which checks its
// arguments and hands the value on or stores it itself. Changes to the record are made and saved
// under settings_mutex_, while the running server and its last error each have a mutex of their
// own. call() ends in a broadcast once an action has got past its argument checks, whether or not
// the action then succeeded.
constexpr std::string_view TARGET = "quorvel_lib::modules::claude_code";

// A whole number of at least 0 written as a JSON integer; none for anything else.
std::optional<std::uint64_t> whole_number(const Json& value) {
  // Non-negative integers may be held as unsigned or as signed, so both forms are tried. A float
  // such as 5.0 is neither and gives none.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// All or nothing: a single value that is not a string rejects the whole map, while an empty object
// gives an empty map.
std::optional<std::map<std::string, std::string>> text_map(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  std::map<std::string, std::string> map;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!it->is_string()) return std::nullopt;
    map[it.key()] = it->get<std::string>();
  }
  return map;
}

Json sorted_object(const std::map<std::string, std::string>& map) {
  Json object = Json::object();
  for (const auto& [key, value] : map) object[key] = value;
  return object;
}

}  // namespace

// ---- Settings record -------------------------------------------------------------------------

Json claude_settings_to_json(const ClaudeCodeSettings& settings) {
  // The keys must match those in claude_settings_from_json: one renamed on one side only counts as
  // absent there and reads back as its default.
  Json json = Json::object();
  json["serverPort"] = settings.server_port;
  json["sessionTimeoutMinutes"] = settings.session_timeout_minutes;
  json["reconnect"] = settings.reconnect;
  json["companions"] = sorted_object(settings.companions);
  json["companionSize"] = std::string(to_name(settings.companion_size));
  json["companionColors"] = sorted_object(settings.companion_colors);
  return json;
}

// A missing member keeps its default, but one of the wrong type or range discards the whole
// record. Values are gathered in `read`, while `settings` stays untouched as the defaults returned
// on the first fault.
ClaudeCodeSettings claude_settings_from_json(const Json& own) {
  ClaudeCodeSettings settings;
  if (!own.is_object()) return settings;
  ClaudeCodeSettings read;
  if (auto port = own.find("serverPort"); port != own.end()) {
    auto number = whole_number(*port);
    // Checked before the cast to 16 bits, which would turn 65536 into 0.
    if (!number || *number > 65535) return settings;
    read.server_port = static_cast<std::uint16_t>(*number);
  }
  if (auto timeout = own.find("sessionTimeoutMinutes"); timeout != own.end()) {
    auto number = whole_number(*timeout);
    if (!number) return settings;
    // Taken as stored, even outside the bounds of the settings call: the sweeper never turns a
    // time-out too large for seconds into seconds (see sweep_sessions).
    read.session_timeout_minutes = *number;
  }
  if (auto reconnect = own.find("reconnect"); reconnect != own.end()) {
    if (!reconnect->is_boolean()) return settings;
    read.reconnect = reconnect->get<bool>();
  }
  if (auto companions = own.find("companions"); companions != own.end()) {
    auto map = text_map(*companions);
    if (!map) return settings;
    read.companions = std::move(*map);
  }
  if (auto size = own.find("companionSize"); size != own.end()) {
    auto parsed = enum_from_json<CompanionSize>(*size);
    if (!parsed) return settings;
    read.companion_size = parsed.value();
  }
  if (auto colors = own.find("companionColors"); colors != own.end()) {
    auto map = text_map(*colors);
    if (!map) return settings;
    read.companion_colors = std::move(*map);
  }
  return read;
}

// ---- Settings view and calls -----------------------------------------------------------------

std::optional<Json> ClaudeCodeModule::settings() {
  const ClaudeCodeSettings settings = settings_copy();
  const auto path = claude_settings_path();
  const auto error = server_error();
  Json view = Json::object();
  view["hooksInstalled"] = hooks_installed();
  // The key is present even without a path, with null as its value; serverError below does the
  // same.
  view["hooksPath"] = path ? Json(path->string()) : Json(nullptr);
  view["serverPort"] = settings.server_port;
  view["serverError"] = error ? Json(*error) : Json(nullptr);
  view["sessionTimeoutMinutes"] = settings.session_timeout_minutes;
  view["companionSize"] = std::string(to_name(settings.companion_size));
  return view;
}

// Moves the server to another port by starting the new one before the old one is stopped, so a
// port that cannot be bound leaves the old server, the record and the saved settings as they were.
// The mutexes are taken one after another, never nested.
Result<void> ClaudeCodeModule::set_hook_port(std::uint64_t requested) {
  if (requested < MIN_HOOK_PORT || requested > 65535) {
    return fail(translate("claude-code.port_range"));
  }
  const auto port = static_cast<std::uint16_t>(requested);
  std::uint16_t current = 0;
  {
    std::lock_guard lock(settings_mutex_);
    current = current_settings_.server_port;
  }
  bool running = false;
  {
    std::lock_guard lock(server_mutex_);
    running = server_ != nullptr;
  }
  // The same port with no server running goes on, so asking for it again retries the start. With a
  // server running it must end here, because a second bind to its port would fail.
  if (port == current && running) return {};

  auto server = start_hook_server(port);
  if (!server) {
    return fail(translate("claude-code.port_unavailable",
                          {{"port", requested}, {"error", server.error()}}));
  }
  std::shared_ptr<HookServer> old;
  {
    std::lock_guard lock(server_mutex_);
    // Only the pointer is swapped under the lock; the old server is stopped after the lock is
    // released.
    old = std::exchange(server_, server.value());
  }
  if (old) old->stop();
  {
    std::lock_guard lock(server_error_mutex_);
    server_error_.reset();
  }
  {
    std::lock_guard lock(settings_mutex_);
    current_settings_.server_port = port;
    save_settings_locked(current_settings_);
  }
  // Runs after the new port is stored. Its failure becomes the result of the call, yet the new
  // server and the saved port stay in place.
  if (hooks_installed()) return set_hooks_connected(true);
  return {};
}

// Does not check the range itself; call() does so beforehand. Changing and saving under one lock
// keeps another writer from slipping in between.
void ClaudeCodeModule::apply_session_timeout(std::uint64_t minutes) {
  std::lock_guard lock(settings_mutex_);
  current_settings_.session_timeout_minutes = minutes;
  save_settings_locked(current_settings_);
}

Result<Json> ClaudeCodeModule::call(const std::string& action, const Json& given) {
  static const Json empty = Json::object();
  // Arguments that are not an object count as none given, so the action answers with its own
  // missing-argument error.
  const Json& args = given.is_object() ? given : empty;
  const auto argument = [&](const char* key) -> const Json* {
    auto found = args.find(key);
    return found == args.end() ? nullptr : &*found;
  };

  Result<void> outcome;
  if (action == "connect") {
    const Json* connected = argument("connected");
    if (connected == nullptr || !connected->is_boolean()) {
      return fail(translate("claude-code.missing_connected"));
    }
    outcome = set_hooks_connected(connected->get<bool>());
  } else if (action == "set_port") {
    const Json* port = argument("port");
    std::optional<std::uint64_t> number = port ? whole_number(*port) : std::nullopt;
    if (!number) return fail(translate("claude-code.missing_port"));
    // A number past 65535 is passed on as 0, so 70000 is judged by the lower bound of
    // set_hook_port.
    outcome = set_hook_port(*number > 65535 ? 0 : *number);
  } else if (action == "set_companion_size") {
    const Json* size = argument("size");
    if (size == nullptr) return fail(translate("claude-code.missing_size"));
    auto parsed = enum_from_json<CompanionSize>(*size);
    if (!parsed) return fail(translate("claude-code.missing_size"));
    // Held to the end of this branch only, so broadcast() below runs without it.
    std::lock_guard lock(settings_mutex_);
    current_settings_.companion_size = parsed.value();
    save_settings_locked(current_settings_);
  } else if (action == "set_session_timeout") {
    const Json* minutes = argument("minutes");
    std::optional<std::uint64_t> number = minutes ? whole_number(*minutes) : std::nullopt;
    if (!number) return fail(translate("claude-code.missing_minutes"));
    if (*number < MIN_SESSION_TIMEOUT_MINUTES || *number > MAX_SESSION_TIMEOUT_MINUTES) {
      return fail(translate("claude-code.timeout_range"));
    }
    apply_session_timeout(*number);
  } else {
    return fail("unknown action " + action);
  }

  // Comes before the outcome is looked at, because a failed set_port may already have changed the
  // port and the server.
  broadcast();
  if (!outcome) return fail(outcome.error());
  return Json(nullptr);
}

}  // namespace quorvel
