#include "core/modules/claude_code/sessions.hpp"

#include <cstddef>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "core/base/json.hpp"

namespace quorvel {
namespace {

// The six members we read, by position in HookEvent.
enum Member : int { SessionId, EventName, Cwd, TranscriptPath, ToolName, NotificationType };
constexpr std::array<std::string_view, 6> MEMBER_NAMES{
    "session_id", "hook_event_name", "cwd", "transcript_path", "tool_name", "notification_type"};

// Strict reader of the body: the root must be an object; at its first level the six members are
// checked for type and repetition, everything else (at any depth) is skipped. Stops at the first
// fault, so a hostile body costs one pass over its bytes and no tree in memory.
class HookEventReader : public nlohmann::json_sax<Json> {
 public:
  HookEvent event;
  std::array<bool, 6> seen{};
  std::string fault;

  bool null() override { return scalar(Kind::Null, nullptr); }
  bool boolean(bool) override { return scalar(Kind::Other, nullptr); }
  bool number_integer(number_integer_t) override { return scalar(Kind::Other, nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Kind::Other, nullptr); }
  bool number_float(number_float_t, const string_t&) override {
    return scalar(Kind::Other, nullptr);
  }
  bool binary(binary_t&) override { return scalar(Kind::Other, nullptr); }
  bool string(string_t& value) override { return scalar(Kind::String, &value); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    if (!container_allowed()) return false;
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return refuse("the body is not a JSON object");
    if (!container_allowed()) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    member_ = -1;
    for (int i = 0; i < 6; ++i) {
      if (name == MEMBER_NAMES[static_cast<std::size_t>(i)]) member_ = i;
    }
    if (member_ < 0) return true;
    if (seen[static_cast<std::size_t>(member_)]) return refuse("duplicate member " + name);
    seen[static_cast<std::size_t>(member_)] = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (fault.empty()) fault = e.what();
    return false;
  }

 private:
  bool refuse(std::string why) {
    if (fault.empty()) fault = std::move(why);
    return false;
  }

  // A value that opens a container: fine anywhere but as one of our members.
  bool container_allowed() {
    if (depth_ == 1 && member_ >= 0) {
      return refuse("member " + std::string(MEMBER_NAMES[static_cast<std::size_t>(member_)]) +
                    " is not a string");
    }
    return true;
  }

  enum class Kind { Null, String, Other };

  bool scalar(Kind kind, string_t* text) {
    if (depth_ == 0) return refuse("the body is not a JSON object");
    if (depth_ != 1 || member_ < 0) return true;
    const int member = std::exchange(member_, -1);
    const bool required = member == SessionId || member == EventName;
    if (kind != Kind::String) {
      // null is the same as absent, for the optional members only.
      if (kind == Kind::Null && !required) return true;
      return refuse("member " + std::string(MEMBER_NAMES[static_cast<std::size_t>(member)]) +
                    " is not a string");
    }
    std::string value = std::move(*text);
    switch (member) {
      case SessionId:
        event.session_id = std::move(value);
        break;
      case EventName:
        event.hook_event_name = std::move(value);
        break;
      case Cwd:
        event.cwd = std::move(value);
        break;
      case TranscriptPath:
        event.transcript_path = std::move(value);
        break;
      case ToolName:
        event.tool_name = std::move(value);
        break;
      case NotificationType:
        event.notification_type = std::move(value);
        break;
      default:
        break;
    }
    return true;
  }

 private:
  std::size_t depth_ = 0;
  int member_ = -1;
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length in bytes of the UTF-8 sequence that starts at text[i]; an invalid byte counts as one
// character on its own.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 1;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = lead <= 0xEF ? 3 : 1;
  } else if (lead >= 0xC2) {
    length = 2;
  }
  if (i + length > text.size()) return 1;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

}  // namespace

Result<HookEvent> parse_hook_event(std::string_view body) {
  HookEventReader reader;
  bool parsed = false;
  try {
    parsed =
        Json::sax_parse(body.begin(), body.end(), &reader, nlohmann::detail::input_format_t::json,
                        /*strict=*/true);
  } catch (const std::exception& e) {
    return fail(std::string("unreadable body: ") + e.what());
  }
  if (!parsed) return fail(reader.fault.empty() ? "invalid body" : reader.fault);
  if (!reader.seen[SessionId]) return fail("missing member session_id");
  if (!reader.seen[EventName]) return fail("missing member hook_event_name");
  return std::move(reader.event);
}

std::string resolve_project_folder(const std::string& cwd,
                                   const std::optional<std::string>& transcript_path) {
  if (!transcript_path) return cwd;
  // The folder that holds the transcript: the piece before the last separator's piece.
  const std::string& path = *transcript_path;
  const std::size_t last = path.find_last_of("/\\");
  if (last == std::string::npos) return cwd;
  const std::size_t before = last == 0 ? std::string::npos : path.find_last_of("/\\", last - 1);
  const std::size_t start = before == std::string::npos ? 0 : before + 1;
  const std::string_view folder = std::string_view(path).substr(start, last - start);

  std::string_view candidate = cwd;
  while (!candidate.empty() && is_separator(candidate.back())) candidate.remove_suffix(1);

  // Encode the longest candidate once; every ancestor is a prefix of it that ends before a
  // separator (an ASCII byte, so a character boundary), and its encoding is the matching prefix
  // of this one. Each ancestor then costs a comparison, not a new encoding: a working folder with
  // millions of separators stays one pass.
  std::string encoded;
  std::vector<std::size_t> encoded_before;  // per byte offset: characters that start before it
  encoded.reserve(candidate.size());
  encoded_before.assign(candidate.size() + 1, 0);
  for (std::size_t i = 0; i < candidate.size();) {
    const std::size_t length = utf8_length(candidate, i);
    const bool keep = length == 1 && is_ascii_alnum(static_cast<unsigned char>(candidate[i]));
    encoded.push_back(keep ? candidate[i] : '-');
    for (std::size_t k = 0; k < length; ++k) encoded_before[i + k + 1] = encoded.size();
    i += length;
  }

  std::size_t end = candidate.size();
  while (true) {
    const std::size_t characters = encoded_before[end];
    if (characters == folder.size() && encoded.compare(0, characters, folder) == 0) {
      return std::string(candidate.substr(0, end));
    }
    if (end == 0) break;
    const std::size_t separator = candidate.substr(0, end).find_last_of("/\\");
    if (separator == std::string_view::npos || separator == 0) break;
    end = separator;
  }
  return cwd;
}

std::uint64_t wall_clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool apply_hook_event(SessionTable& table, const HookEvent& event, SessionClock::time_point now,
                      std::uint64_t wall_ms, std::size_t limit) {
  const std::string& name = event.hook_event_name;

  if (name == "SessionEnd") return table.erase(event.session_id) > 0;

  // The rule: the new state and whether the tool comes from the event (else it is cleared).
  std::optional<SessionState> state;
  bool takes_tool = false;
  if (name == "SessionStart") {
    state = SessionState::Idle;
  } else if (name == "UserPromptSubmit" || name == "PostToolUse" || name == "PostToolUseFailure" ||
             name == "PermissionDenied") {
    state = SessionState::Working;
  } else if (name == "PreToolUse") {
    state = SessionState::Working;
    takes_tool = true;
  } else if (name == "PermissionRequest") {
    state = SessionState::Permission;
    takes_tool = true;
  } else if (name == "Notification" && event.notification_type) {
    const std::string& type = *event.notification_type;
    if (type == "permission_prompt") {
      state = SessionState::Permission;
    } else if (type == "agent_needs_input" || type == "elicitation_dialog" ||
               type == "elicitation_url_dialog") {
      state = SessionState::Waiting;
    }
  } else if (name == "Stop") {
    state = SessionState::Done;
  } else if (name == "StopFailure") {
    state = SessionState::Error;
  }

  auto found = table.find(event.session_id);
  if (!state) {
    // Not a state event: it only tells us that the session is alive.
    if (found != table.end()) found->second.last_seen = now;
    return false;
  }

  const bool created = found == table.end();
  if (created) {
    if (limit > 0 && table.size() >= limit) {
      auto oldest = table.begin();
      for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->second.last_seen < oldest->second.last_seen) oldest = it;
      }
      table.erase(oldest);
    }
    Session session;
    session.id = event.session_id;
    session.last_seen = now;
    session.started_ms = wall_ms;
    session.state = *state;
    found = table.emplace(event.session_id, std::move(session)).first;
  }
  Session& session = found->second;
  const SessionState previous_state = session.state;
  const std::optional<std::string> previous_tool = session.tool;
  const bool had_cwd = session.cwd.has_value();

  session.state = *state;
  session.tool = takes_tool ? event.tool_name : std::nullopt;
  if (!had_cwd && event.cwd)
    session.cwd = resolve_project_folder(*event.cwd, event.transcript_path);
  session.last_seen = now;

  return created || session.state != previous_state || session.tool != previous_tool ||
         session.cwd.has_value() != had_cwd;
}

bool sweep_sessions(SessionTable& table, SessionClock::time_point now,
                    std::uint64_t timeout_minutes) {
  // A time-out too large to be written in seconds never expires.
  constexpr std::uint64_t max_minutes = std::numeric_limits<std::uint64_t>::max() / 60;
  if (timeout_minutes > max_minutes) return false;
  const std::uint64_t limit = timeout_minutes * 60;
  bool removed = false;
  for (auto it = table.begin(); it != table.end();) {
    std::uint64_t elapsed = 0;
    if (now > it->second.last_seen) {
      elapsed = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(now - it->second.last_seen).count());
    }
    if (elapsed >= limit) {
      it = table.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed;
}

}  // namespace quorvel
