#pragma once
// Diagnostics: the log line format and the masking of the user's home folder in logged text; the
// panic hook that logs a failure of any thread and leaves the crash marker "quorvel.crash" next
// to the log; the next start's reading of that marker; the crash report; the commands of the
// settings window's crash card and log buttons (open_log, reveal_log, crash_report,
// dismiss_crash).
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/log.hpp"
#include "core/base/result.hpp"
#include "core/state/crash.hpp"

namespace quorvel {

class App;
class CommandHandlers;

inline constexpr std::string_view LOG_FILE_NAME = "quorvel.log";
inline constexpr std::string_view CRASH_MARKER_NAME = "quorvel.crash";
// How many of the log's last lines the crash report carries.
inline constexpr std::size_t CRASH_REPORT_LOG_LINES = 200;

void to_json(Json& json, const Crash& crash);
// Reads a crash record from the marker's text: an object with the five keys (others are
// ignored) or an array of the five strings in key order; nothing may follow the value.
Result<Crash> parse_crash(std::string_view text);

// ---- Panic hook and crash marker --------------------------------------------------------------

// Local time in RFC 3339 form with the offset as +HH:MM or -HH:MM (never "Z"); fractional
// seconds only when not zero, with 3, 6 or 9 digits, the shortest that is exact.
std::string rfc3339_local(std::chrono::system_clock::time_point time);

// Installs the panic hook for this process: every panic reported by the thread helpers
// (core/base/threads.hpp: an explicit panic, an exception escaping a thread) and every
// std::terminate is logged with its thread and location and leaves the crash marker in
// `log_dir`, recording `version`. Installing again replaces the folder and the version.
void install_panic_hook(std::filesystem::path log_dir, std::string version);

// Puts the default reporter back and forgets the folder (the std::terminate handler stays and then
// only logs). For tests.
void uninstall_panic_hook();

// What the installed hook does with one panic: logs "panic in thread <thread> at <location>:
// <message>" (error, quorvel_lib::diagnostics), writes the marker (failures are ignored), then
// writes the standard report of the panic to the error output. Never throws.
void panic_hook(const std::string& thread, const std::string& location, const std::string& message);

// Takes the previous run's crash marker from the log folder: reads it (absent or not text: no
// crash, no message, the file stays), deletes it (a failure is logged and the record still
// used), parses it (a failure is logged: no crash).
std::optional<Crash> take_crash_marker(const std::filesystem::path& log_dir);

// ---- Crash report -----------------------------------------------------------------------------

// The last `count` lines of a log text: split at line feeds, a carriage return before a line
// feed dropped, a last line without a line feed counted, nothing after a final line feed.
std::vector<std::string> last_lines(std::string_view text, std::size_t count);

// The distribution's name from the text of /etc/os-release: PRETTY_NAME, else NAME with
// VERSION_ID, else "Linux".
std::string os_release_name(const std::optional<std::string>& os_release);
// "<distribution> (kernel <release>)"; an unknown release leaves the parentheses' text empty.
std::string system_text(const std::optional<std::string>& os_release,
                        const std::optional<std::string>& kernel_release);
// This machine's system text and processor architecture (uname's machine, e.g. "x86_64").
std::string current_system_text();
std::string current_architecture();

// The report's text: "Quorvel <version>", "System: <system> (<arch>)", the crash (when there is
// one: "Crash: <at> (version <v>), thread <t> at <location>" and the message on its own line),
// an empty line, "--- Log ---", then the last 200 lines of the log. The home folder is masked.
std::string crash_report_text(std::string_view version, std::string_view system,
                              std::string_view architecture, const std::optional<Crash>& crash,
                              std::string_view log_text);

// ---- Commands ---------------------------------------------------------------------------------

// open_log, reveal_log, crash_report, dismiss_crash.
void register_diagnostics_commands(CommandHandlers& handlers);

}  // namespace quorvel
