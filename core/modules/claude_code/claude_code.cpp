/*
 * Runs a module that listens on a local port for Claude Code's hook events and holds a table of
 * sessions. start prepares the token, the settings path and the settings, opens the endpoint,
 * restores hook entries where needed and starts a sweeper thread that drops timed-out sessions.
 * stop closes the endpoint, empties the table, removes the entries and notes that they should
 * return. Several threads meet here, so separate mutexes guard the one-time values, the settings,
 * the server, its error and the sessions, and accessors return copies.
 */
#include "core/modules/claude_code/claude_code.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/base/files.hpp"
#include "core/base/log.hpp"
#include "core/base/threads.hpp"
#include "core/i18n/i18n.hpp"
#include "core/modules/claude_code/hooks.hpp"
#include "core/settings/config.hpp"
#include "core/state/settings_steps.hpp"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TARGET = "quorvel_lib::modules::claude_code";
constexpr std::string_view SERVER_TARGET = "quorvel_lib::modules::claude_code::server";
constexpr std::string_view MODULE_ID = "claude-code";
constexpr auto SWEEP_INTERVAL = std::chrono::seconds(60);

CompanionCatalog no_companions() {
  return CompanionCatalog{
      .ids = [] { return std::vector<std::string>{}; },
      .name = [](const std::string& id) { return translate("companion." + id); },
      .is_known = [](const std::string&) { return false; },
  };
}

std::string trim_ascii_space(std::string_view text) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The lead byte sets the length of a sequence, and the bytes after it must have the form 10xxxxxx.
// In C3 A9 the lead asks for two bytes, and A9 & C0 is 80, so the pair passes. Empty text passes
// too.
bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    } else {
      return false;
    }
    // A sequence cut off at the end of the text is refused here, before the loop below would read
    // past it.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// A small text file of ours or Claude Code's. Only a regular file is read, and never waited for:
// a folder or a pipe at that path must not stop or hang the module's start.
std::optional<std::string> read_text_file(const fs::path& path) {
  auto read = read_regular_file(path, 64 * 1024 * 1024);
  if (!read || !read.value()) return std::nullopt;
  return std::move(*read.value());
}

}  // namespace

// ---- Environment and token -------------------------------------------------------------------

ClaudeEnvironment process_environment() {
  ClaudeEnvironment environment;
  // A variable set to the empty string counts as unset, here and for HOME.
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR"); dir != nullptr && *dir != '\0') {
    environment.claude_config_dir = dir;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    environment.home = fs::path(home);
  }
  return environment;
}

Result<std::string> make_hook_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // asks again for what is still missing. Other errors end the call, and no partly filled token
    // is returned.
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("no random bytes: " + std::generic_category().message(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (unsigned char byte : bytes) {
    // High half first: the byte A7 becomes "a7", so 32 bytes give 64 characters.
    token.push_back(digits[byte >> 4]);
    token.push_back(digits[byte & 0x0F]);
  }
  return token;
}

// A stored token is reused, because hook entries already written to Claude Code's settings carry
// it and would not match a new one. A file that cannot be read, is not UTF-8 or is too short after
// trimming leads to a fresh token, returned once it has been written.
Result<std::string> read_or_create_hook_token(const fs::path& config_dir) {
  const fs::path path = config_dir / HOOK_TOKEN_FILE;
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  if (auto text = read_text_file(path); text && is_utf8(*text)) {
    std::string token = trim_ascii_space(*text);
    if (token.size() >= HOOK_TOKEN_MIN_BYTES) {
      // A token others can read is no secret: keep the file to its owner.
      std::error_code ec;
      const auto status = fs::status(path, ec);
      // Mode 0644 still has read bits for group and others after the mask, so it is reduced to
      // 0600. If that fails, the log gets a warning and the token is used all the same.
      if (!ec && (status.permissions() & (fs::perms::group_all | fs::perms::others_all)) !=
                     fs::perms::none) {
        fs::permissions(path, owner_only, ec);
        if (ec) log::warn(TARGET, "cannot restrict " + path.string() + ": " + ec.message());
      }
      return token;
    }
  }
  Result<std::string> token = make_hook_token();
  if (!token) return token;
  std::error_code ec;
  fs::create_directories(config_dir, ec);
  if (ec) return fail(config_dir.string() + ": " + ec.message());
  if (auto written = replace_file_durably(path, token.value(), owner_only); !written) {
    return fail(written.error());
  }
  return token;
}

// Takes the last non-empty part of the path. For "/home/u/app/" the part after the last slash is
// empty, the text shrinks to "/home/u/app", and the next round returns "app". A path of separators
// alone gives "session".
std::string session_title(const std::optional<std::string>& cwd) {
  if (!cwd) return "session";
  std::string_view text = *cwd;
  while (!text.empty()) {
    const std::size_t separator = text.find_last_of("/\\");
    const std::string_view last =
        separator == std::string_view::npos ? text : text.substr(separator + 1);
    if (!last.empty()) return std::string(last);
    text = text.substr(0, separator);
  }
  return "session";
}

// ---- The module ------------------------------------------------------------------------------

ClaudeCodeModule::ClaudeCodeModule() : companions_(no_companions()) {}

std::string ClaudeCodeModule::name() const { return translate("claude-code.name"); }
std::string ClaudeCodeModule::description() const { return translate("claude-code.description"); }

// app_ is a weak pointer, so the result is null once the App is gone, and callers test it. The
// lock taken here is why start leaves its locked block before calling this.
std::shared_ptr<App> ClaudeCodeModule::app() {
  std::lock_guard lock(once_mutex_);
  return app_.lock();
}

std::optional<std::string> ClaudeCodeModule::token() {
  std::lock_guard lock(once_mutex_);
  return token_;
}

std::optional<fs::path> ClaudeCodeModule::claude_settings_path() {
  std::lock_guard lock(once_mutex_);
  return claude_settings_path_;
}

void ClaudeCodeModule::set_companion_catalog(CompanionCatalog catalog) {
  std::lock_guard lock(once_mutex_);
  companions_ = std::move(catalog);
}

// Read by start. A settings path found by an earlier start is kept, so a later change here does
// not move it.
void ClaudeCodeModule::set_environment(ClaudeEnvironment environment) {
  std::lock_guard lock(once_mutex_);
  environment_ = std::move(environment);
}

void ClaudeCodeModule::set_server_limits(HookServerLimits limits) {
  std::lock_guard lock(once_mutex_);
  server_limits_ = limits;
}

ClaudeCodeSettings ClaudeCodeModule::settings_copy() {
  std::lock_guard lock(settings_mutex_);
  return current_settings_;
}

std::shared_ptr<HookServer> ClaudeCodeModule::hook_server() {
  std::lock_guard lock(server_mutex_);
  return server_;
}

std::optional<std::string> ClaudeCodeModule::server_error() {
  std::lock_guard lock(server_error_mutex_);
  return server_error_;
}

SessionTable ClaudeCodeModule::sessions_copy() {
  std::lock_guard lock(sessions_mutex_);
  return session_table_;
}

void ClaudeCodeModule::publish() {
  if (auto handle = app()) publish_content(*handle);
}

void ClaudeCodeModule::broadcast() {
  auto handle = app();
  if (!handle) return;
  notify(*handle, Notice::SettingsChanged);
  publish_content(*handle);
}

// The caller holds the settings lock; the application's settings lock is taken inside.
void ClaudeCodeModule::save_settings_locked(const ClaudeCodeSettings& settings) {
  // app() takes once_mutex_ while the settings lock is held. Code holding once_mutex_ must
  // therefore not ask for the settings lock, or two threads could wait for each other.
  auto handle = app();
  if (!handle) return;
  save_module_settings(*handle, std::string(MODULE_ID), claude_settings_to_json(settings));
}

void ClaudeCodeModule::notice(const std::string& text) {
  if (auto handle = app()) handle->emit("notice", Json(text));
}

Result<std::shared_ptr<HookServer>> ClaudeCodeModule::start_hook_server(std::uint16_t port) {
  auto secret = token();
  if (!secret) return fail("no hook token");
  HookServerLimits limits;
  {
    std::lock_guard lock(once_mutex_);
    limits = server_limits_;
  }
  auto bound = HookServer::bind(port, limits);
  if (!bound) return fail(bound.error());
  auto server = bound.value();
  log::info(SERVER_TARGET, "hook server listening on 127.0.0.1:" + std::to_string(server->port()));
  // The module holds the server and the server holds this callback, so a shared pointer captured
  // here would form a cycle while server_ is set. Events that arrive after the module is gone are
  // dropped.
  std::weak_ptr<ClaudeCodeModule> module = weak_from_this();
  server->serve("Bearer " + *secret, [module](const HookEvent& event) {
    if (auto self = module.lock()) self->apply_hook_event(event);
  });
  return server;
}

// The hook entries need the token and the port, so both are settled before the reconnect. A
// failure of the token or the endpoint is logged and the start goes on, so the module can become
// active with no server running. After a stop it can run again and reuses the values under
// once_mutex_.
void ClaudeCodeModule::start(ModuleContext context) {
  ClaudeEnvironment environment;
  fs::path config_dir;
  {
    std::lock_guard lock(once_mutex_);
    if (app_.expired()) app_ = context.app;
    environment = environment_ ? *environment_ : process_environment();
  }
  auto handle = app();
  if (handle) {
    if (auto state = handle->state<AppState>()) config_dir = state->config_dir;
  }

  // 2. The token, once per process.
  if (!token()) {
    Result<std::string> made = config_dir.empty()
                                   ? Result<std::string>(fail("no configuration folder"))
                                   : read_or_create_hook_token(config_dir);
    if (made) {
      std::lock_guard lock(once_mutex_);
      // The lock was released during the file work, so another caller may have stored a token
      // meanwhile; the first one stored stays.
      if (!token_) token_ = std::move(made.value());
    } else {
      log::error(TARGET, "cannot create hook token: " + made.error());
    }
  }

  // 3. Claude Code's settings file; the first path found stays for the life of the process.
  {
    std::lock_guard lock(once_mutex_);
    if (!claude_settings_path_) {
      claude_settings_path_ =
          quorvel::claude_settings_path(environment.claude_config_dir, environment.home);
    }
  }
  // A connect or disconnect killed halfway leaves its temporary file, with our token in it.
  if (const auto path = claude_settings_path()) remove_claude_settings_temporary(*path);

  // 4. Settings, read without holding our own lock.
  ClaudeCodeSettings loaded;
  if (handle) loaded = claude_settings_from_json(load_module_settings(*handle, context.id));
  {
    std::lock_guard lock(settings_mutex_);
    current_settings_ = loaded;
  }

  // 5. The endpoint.
  auto server = start_hook_server(loaded.server_port);
  if (server) {
    {
      std::lock_guard lock(server_mutex_);
      server_ = server.value();
    }
    std::lock_guard lock(server_error_mutex_);
    server_error_.reset();
  } else {
    log::error(TARGET, "hook server: " + server.error());
    std::lock_guard lock(server_error_mutex_);
    server_error_ = translate("claude-code.port_busy", {{"port", loaded.server_port}});
  }

  // 6.
  active_ = true;

  // 7. Connected before a stop took our entries away: write them again.
  const auto settings_path = claude_settings_path();
  const auto secret = token();
  if (loaded.reconnect) {
    // Cleared first: whatever the connect meets, the next start does not try it again.
    {
      // This lock has to be released before set_hooks_connected, which takes settings_mutex_
      // itself to read the port.
      std::lock_guard lock(settings_mutex_);
      current_settings_.reconnect = false;
      save_settings_locked(current_settings_);
    }
    (void)set_hooks_connected(true);
  } else if (settings_path && secret) {
    // 8. Entries of an earlier version point at its old route: replace them with current ones.
    if (auto text = read_text_file(*settings_path);
        text && text->find(OLD_HOOK_PATH) != std::string::npos) {
      if (auto installed = install_hooks(*settings_path, loaded.server_port, *secret); !installed) {
        log::error(TARGET, "cannot update the old hooks in " + settings_path->string() + ": " +
                               installed.error());
      }
    }
  }

  // 9.
  start_sweeper();
  // 10.
  publish();
}

void ClaudeCodeModule::start_sweeper() {
  // exchange returns the old value, so the first call starts the thread and later ones find it
  // started; stop does not end it.
  if (sweeper_started_.exchange(true)) return;
  std::weak_ptr<ClaudeCodeModule> module = weak_from_this();
  spawn_thread("session-sweeper", [module] {
    while (true) {
      std::this_thread::sleep_for(SWEEP_INTERVAL);
      // The module is held for the length of a sweep and not during the sleep, so this thread does
      // not keep it alive. Once the module is gone, the next wake-up ends the thread.
      auto self = module.lock();
      if (!self) return;
      self->sweep(SessionClock::now());
    }
  }).detach();
}

// The thread still wakes after stop, and active_ turns the call into a no-op. The timeout is
// copied out so that the settings and session locks are not held together, and publish runs with
// both released.
void ClaudeCodeModule::sweep(SessionClock::time_point now) {
  if (!active_) return;
  std::uint64_t timeout = 0;
  {
    std::lock_guard lock(settings_mutex_);
    timeout = current_settings_.session_timeout_minutes;
  }
  bool removed = false;
  {
    std::lock_guard lock(sessions_mutex_);
    removed = sweep_sessions(session_table_, now, timeout);
  }
  if (removed) publish();
}

// active_ is cleared first, so a sweep that begins afterwards does nothing. The server is stopped
// before the table is cleared; in the other order an event could put a session back.
void ClaudeCodeModule::stop() {
  active_ = false;
  std::shared_ptr<HookServer> server;
  {
    std::lock_guard lock(server_mutex_);
    // The pointer is moved out under the lock and the server stopped after its release, so
    // hook_server() does not wait for that. On a second stop the pointer is null and the step is
    // skipped.
    server = std::exchange(server_, nullptr);
  }
  if (server) server->stop();
  {
    std::lock_guard lock(server_error_mutex_);
    server_error_.reset();
  }
  {
    std::lock_guard lock(sessions_mutex_);
    session_table_.clear();
  }
  if (hooks_installed()) {
    // The flag is set when the removal succeeded; after a failed one it is left as it was. The
    // next start reads it, clears it and writes the entries again.
    if (set_hooks_connected(false)) {
      std::lock_guard lock(settings_mutex_);
      current_settings_.reconnect = true;
      save_settings_locked(current_settings_);
    }
  }
  publish();
}

// ---- Hook entries ----------------------------------------------------------------------------

bool ClaudeCodeModule::hooks_installed() {
  auto path = claude_settings_path();
  return path && hooks_present(*path);
}

// Adds or removes the hook entries and tells the user the outcome through notice; a missing
// settings path or token returns early without one. Callers must not hold the settings lock. The
// port written is the configured one, whether or not a server is listening.
Result<void> ClaudeCodeModule::set_hooks_connected(bool on) {
  auto path = claude_settings_path();
  if (!path) return fail(translate("claude-code.no_home"));

  Result<void> outcome;
  if (on) {
    std::uint16_t port = 0;
    {
      std::lock_guard lock(settings_mutex_);
      port = current_settings_.server_port;
    }
    auto secret = token();
    if (!secret) return fail("no hook token");
    outcome = install_hooks(*path, port, *secret);
  } else {
    std::error_code ec;
    // With no settings file there is nothing to remove: outcome keeps its default, which counts as
    // success, and the user sees the disconnected text.
    if (fs::exists(*path, ec) && !ec) outcome = uninstall_hooks(*path);
  }

  std::string text;
  if (outcome) {
    text = translate(on ? "claude-code.connected" : "claude-code.disconnected");
  } else {
    log::error(TARGET, "cannot update " + path->string() + ": " + outcome.error());
    text = translate("claude-code.failed");
  }
  notice(text);
  return outcome;
}

}  // namespace quorvel
