#pragma once
// The log line format and the masking of the user's home folder in logged text.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.hpp"

namespace quorvel {

// A previous run's crash, as kept in the crash marker.
struct Crash {
  std::string time;
  std::string version;
  std::string thread;
  std::string location;
  std::string message;
};

// "[<local time>][<target>][<LEVEL>] <message with the home folder masked>"
std::string format_log_line(std::time_t now, std::string_view target, log::Level level,
                            std::string_view message);

// Replaces every occurrence of the home folder (trailing separators trimmed), in its own form
// and in its forward-slash form, by "~".
std::string redact_home(std::string_view text, const std::optional<std::string>& home);

// The home folder ($HOME), read once on first use; none when unset, not UTF-8 or shorter than
// two bytes.
const std::optional<std::string>& home_folder();

// Exposed for tests: the rule applied to the raw environment value.
std::optional<std::string> home_from_env_value(const char* value);

}  // namespace quorvel
