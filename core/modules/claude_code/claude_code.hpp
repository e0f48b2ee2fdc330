#pragma once
// The "claude-code" module: the user's Claude Code sessions in the notch, one row per session
// with its state, fed by the local hook endpoint; the hook token; our hook entries in Claude
// Code's settings; the session sweeper; the settings calls of the module's panel.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/state/content.hpp"
#include "core/state/module.hpp"
#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/modules/claude_code/server.hpp"
#include "core/modules/claude_code/sessions.hpp"

namespace quorvel {

inline constexpr std::uint16_t DEFAULT_HOOK_PORT = 47821;
inline constexpr std::uint64_t DEFAULT_SESSION_TIMEOUT_MINUTES = 180;
inline constexpr std::uint64_t MIN_SESSION_TIMEOUT_MINUTES = 5;
inline constexpr std::uint64_t MAX_SESSION_TIMEOUT_MINUTES = 1440;
inline constexpr std::uint16_t MIN_HOOK_PORT = 1024;
inline constexpr std::size_t HOOK_TOKEN_MIN_BYTES = 32;
inline constexpr std::string_view HOOK_TOKEN_FILE = "hook-token";

// The module's own settings, kept in its entry "claude-code" of "modules". Field order is the
// file's key order.
struct ClaudeCodeSettings {
  std::uint16_t server_port = DEFAULT_HOOK_PORT;  // "serverPort"
  std::uint64_t session_timeout_minutes =
      DEFAULT_SESSION_TIMEOUT_MINUTES;  // "sessionTimeoutMinutes"
  bool reconnect = false;  // a stop removed our hook entries; the next start writes them again
  std::map<std::string, std::string> companions;         // project folder to companion id
  CompanionSize companion_size = CompanionSize::Medium;  // "companionSize"
  std::map<std::string, std::string> companion_colors;   // "companionColors": project to colour
};

Json claude_settings_to_json(const ClaudeCodeSettings& settings);
// Reads the six keys strictly (other keys are ignored); any wrong type or out-of-range value
// gives all defaults. A time-out outside what the settings call accepts is brought into range.
ClaudeCodeSettings claude_settings_from_json(const Json& own_settings);

// The companions a row may carry: the ids offered, their names and which ids are drawable.
// Until the companion definitions exist there is none, and every row shows its tone dot.
struct CompanionCatalog {
  std::function<std::vector<std::string>()> ids;
  std::function<std::string(const std::string&)> name;
  std::function<bool(const std::string&)> is_known;
};

// Where the module looks for Claude Code's settings.
struct ClaudeEnvironment {
  std::optional<std::string> claude_config_dir;  // CLAUDE_CONFIG_DIR
  std::optional<std::filesystem::path> home;     // the user's home folder
};
ClaudeEnvironment process_environment();

// 32 bytes from the system's random source as 64 lowercase hexadecimal digits.
Result<std::string> make_hook_token();
// Reads the token from "hook-token" in the folder, or makes a new one and writes it there
// (mode 0600). The token itself never appears in an error text.
Result<std::string> read_or_create_hook_token(const std::filesystem::path& config_dir);

// The title of a session's row: the last non-empty component of its folder.
std::string session_title(const std::optional<std::string>& cwd);

class ClaudeCodeModule : public Module, public std::enable_shared_from_this<ClaudeCodeModule> {
 public:
  ClaudeCodeModule();

  // ---- The module contract ----
  std::string id() const override { return "claude-code"; }
  std::string name() const override;
  std::string description() const override;
  bool enabled_by_default() const override { return true; }
  void start(ModuleContext context) override;
  void stop() override;
  std::vector<ContentItem> content() override;
  std::optional<std::string> placeholder() override;
  void acknowledge_all() override;
  void acknowledge(const std::string& item) override;
  void action(const std::string& item, const std::string& action) override;
  bool pin_opens() const override { return true; }
  bool is_blank() const override { return false; }
  std::vector<MenuEntry> menu(const std::string& item) override;
  std::optional<Json> settings() override;
  Result<Json> call(const std::string& action, const Json& args) override;

  // ---- Sessions ----
  // One hook event from the endpoint; publishes when the table changed.
  void apply_hook_event(const HookEvent& event);
  // One pass of the sweeper at `now`; publishes when a session was forgotten.
  void sweep(SessionClock::time_point now);
  std::optional<std::string> session_project_key(const std::string& session);
  SessionTable sessions_copy();

  // ---- Hook entries and the endpoint ----
  bool hooks_installed();
  // Connects (on) or disconnects our hook entries, shows the outcome as a "notice".
  Result<void> set_hooks_connected(bool on);
  // Moves the endpoint to another port (the new one listens before the old one stops).
  Result<void> set_hook_port(std::uint64_t port);
  void apply_session_timeout(std::uint64_t minutes);
  Result<std::shared_ptr<HookServer>> start_hook_server(std::uint16_t port);

  // ---- State, for the settings view and tests ----
  ClaudeCodeSettings settings_copy();
  std::shared_ptr<HookServer> hook_server();
  std::optional<std::string> server_error();
  std::optional<std::filesystem::path> claude_settings_path();
  bool active() const { return active_.load(); }

  // Replaces the companion list (the companion library provides it once it exists).
  void set_companion_catalog(CompanionCatalog catalog);
  // Replaces the process environment read at the first start (tests).
  void set_environment(ClaudeEnvironment environment);
  // Limits of the servers started from now on (tests).
  void set_server_limits(HookServerLimits limits);

 private:
  std::shared_ptr<App> app();
  std::optional<std::string> token();
  void publish();
  void broadcast();
  void save_settings_locked(const ClaudeCodeSettings& settings);
  void notice(const std::string& text);
  void start_sweeper();

  // Set at most once, by the first start that can; read by any thread.
  mutable std::mutex once_mutex_;
  std::weak_ptr<App> app_;  // locked for each use: the App may end before the module
  std::optional<std::string> token_;
  std::optional<std::filesystem::path> claude_settings_path_;
  bool path_looked_up_ = false;
  std::optional<ClaudeEnvironment> environment_;
  HookServerLimits server_limits_;
  CompanionCatalog companions_;

  std::mutex server_error_mutex_;
  std::optional<std::string> server_error_;

  std::mutex server_mutex_;
  std::shared_ptr<HookServer> server_;

  std::mutex settings_mutex_;
  ClaudeCodeSettings current_settings_;

  std::mutex sessions_mutex_;
  SessionTable session_table_;

  std::atomic<bool> active_{false};
  std::atomic<bool> sweeper_started_{false};
};

}  // namespace quorvel
