#pragma once
// The table of Claude Code sessions that report through the hook endpoint: the records, the
// strict reader of a hook request's body, the rules that turn one hook event into a change of
// one session, and the time-out sweep. Everything here is plain data and functions; the module
// holds the table under its own lock and publishes after a change.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/result.hpp"

namespace quorvel {

// The number is also the row's tone (neutral, active, attention, question, success, error).
enum class SessionState : std::uint8_t { Idle, Working, Permission, Waiting, Done, Error };

inline constexpr std::array<std::string_view, 6> SESSION_STATE_NAMES{
    "idle", "working", "permission", "waiting", "done", "error"};

inline std::string_view session_state_name(SessionState state) {
  return SESSION_STATE_NAMES[static_cast<std::size_t>(state)];
}

using SessionClock = std::chrono::steady_clock;

struct Session {
  std::string id;
  std::optional<std::string> cwd;   // the project folder; set once, never changed
  std::optional<std::string> tool;  // the tool of the last PreToolUse or PermissionRequest
  SessionClock::time_point last_seen;
  std::uint64_t started_ms = 0;  // wall clock at creation, ms since 1970; 0 before 1970
  SessionState state = SessionState::Idle;
};

using SessionTable = std::unordered_map<std::string, Session>;

// A person runs a handful of sessions at once. The cap keeps a flood of made-up session ids from
// growing the table, and every snapshot with it, without bound.
inline constexpr std::size_t MAX_SESSIONS = 64;

// The body of a hook request. Absent members and null are the same.
struct HookEvent {
  std::string session_id;
  std::string hook_event_name;
  std::optional<std::string> cwd;
  std::optional<std::string> transcript_path;
  std::optional<std::string> tool_name;
  std::optional<std::string> notification_type;
};

// Reads a hook body strictly: one JSON object, white space around it only; the two required
// members present as strings; the four optional ones strings or null; none of the six given
// twice. Other members are skipped whatever they hold. Never throws.
Result<HookEvent> parse_hook_event(std::string_view body);

// The session's project folder: among the reported working folder and its ancestors, the one
// whose encoded form (every character but an ASCII letter or digit written as "-") names the
// folder that holds the transcript; the working folder as reported when none does.
std::string resolve_project_folder(const std::string& cwd,
                                   const std::optional<std::string>& transcript_path);

// Wall-clock milliseconds since 1970, 0 for a clock that reads earlier.
std::uint64_t wall_clock_ms();

// Applies one event to the table; `now` is the monotonic reading for every last_seen it writes,
// `wall_ms` the creation time of a new session. True when something visible changed (a session
// created or removed, a state, tool or folder changed); a refresh of last_seen alone is not.
// A new session in a full table (`limit` sessions) takes the place of the one last seen the
// longest ago.
bool apply_hook_event(SessionTable& table, const HookEvent& event, SessionClock::time_point now,
                      std::uint64_t wall_ms, std::size_t limit = MAX_SESSIONS);

// Removes every session silent for at least `timeout_minutes` whole minutes (last_seen in the
// future counts as just now). True when one was removed.
bool sweep_sessions(SessionTable& table, SessionClock::time_point now,
                    std::uint64_t timeout_minutes);

}  // namespace quorvel
