/*
 * Carries a crash from one run to the next and reports it. A panic or std::terminate ends in
 * panic_hook, which logs it and writes a JSON marker into the folder given to install_panic_hook;
 * take_crash_marker later reads and removes that marker, and the commands report or dismiss the
 * crash held in AppState. The hook's folder and version are shared under hook_mutex, and a marker
 * that could not be deleted waits under undeleted_mutex for dismiss_crash. Without an installed
 * context no marker is written.
 */
#include "core/diagnostics/diagnostics.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

#if defined(__linux__)
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/state/commands.hpp"
#include "core/base/files.hpp"
#include "core/base/threads.hpp"
#include "core/i18n/i18n.hpp"
#include "core/state/settings_steps.hpp"

// ---- Crash record -------------------------------------------------------------------------------

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TARGET = "quorvel_lib::diagnostics";
// A marker is a few hundred bytes; the start reads no more than this of one.
constexpr std::uintmax_t MAX_MARKER_SIZE = 1024 * 1024;

// The order is shared with crash_field and with the array form of a marker: index 2 is the thread
// in all three.
constexpr std::array<std::string_view, 5> CRASH_KEYS{"at", "version", "thread", "location",
                                                     "message"};

std::string* crash_field(Crash& crash, std::size_t index) {
  switch (index) {
    case 0:
      return &crash.time;
    case 1:
      return &crash.version;
    case 2:
      return &crash.thread;
    case 3:
      return &crash.location;
    default:
      return &crash.message;
  }
}

}  // namespace

// marker_text relies on this conversion. The keys must stay equal to CRASH_KEYS, or parse_crash
// refuses the markers written here.
void to_json(Json& json, const Crash& crash) {
  json = Json::object();
  json["at"] = crash.time;
  json["version"] = crash.version;
  json["thread"] = crash.thread;
  json["location"] = crash.location;
  json["message"] = crash.message;
}

// Accepts an object with the five keys, where further keys are ignored, or an array of exactly
// five strings. The first key in CRASH_KEYS order that is absent or not a string decides the
// error, so a null field is refused too.
Result<Crash> parse_crash(std::string_view text) {
  Result<Json> parsed = parse_json(text);
  if (!parsed) return fail(parsed.error());
  const Json& value = parsed.value();
  Crash crash;
  if (value.is_object()) {
    for (std::size_t i = 0; i < CRASH_KEYS.size(); ++i) {
      auto found = value.find(CRASH_KEYS[i]);
      if (found == value.end()) return fail("missing field `" + std::string(CRASH_KEYS[i]) + "`");
      if (!found->is_string()) {
        return fail("invalid type: " + std::string(found->type_name()) + ", expected a string at " +
                    std::string(CRASH_KEYS[i]));
      }
      *crash_field(crash, i) = found->get<std::string>();
    }
    return crash;
  }
  if (value.is_array()) {
    if (value.size() != CRASH_KEYS.size()) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected struct Crash with 5 elements");
    }
    for (std::size_t i = 0; i < CRASH_KEYS.size(); ++i) {
      if (!value[i].is_string()) {
        return fail("invalid type: " + std::string(value[i].type_name()) +
                    ", expected a string at " + std::string(CRASH_KEYS[i]));
      }
      *crash_field(crash, i) = value[i].get<std::string>();
    }
    return crash;
  }
  return fail("invalid type: " + std::string(value.type_name()) + ", expected struct Crash");
}

std::string rfc3339_local(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since = duration_cast<nanoseconds>(time.time_since_epoch()).count();
  std::int64_t seconds = since / 1'000'000'000;
  std::int64_t nanos = since % 1'000'000'000;
  // Division rounds towards zero, so a time before 1970 can leave a negative rest: -1 ns gives 0 s
  // and -1 ns, corrected to -1 s and 999,999,999 ns.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&whole, &tm);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string text = stamp;
  char fraction[16] = "";
  // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 250,000,000 ns
  // gives .250 and 250,001,000 ns gives .250001.
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%03lld",
                    static_cast<long long>(nanos / 1'000'000));
    } else if (nanos % 1'000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(nanos / 1'000));
    } else {
      std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
    }
  }
  text += fraction;
  long offset = tm.tm_gmtoff;
  // The sign is taken before the offset is made positive: -12,600 s gives -03:30, and UTC gives
  // +00:00.
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, offset / 3600, (offset % 3600) / 60);
  text += zone;
  return text;
}

// ---- Panic hook ---------------------------------------------------------------------------------

namespace {

struct HookContext {
  fs::path log_dir;
  std::string version;
};

std::mutex& hook_mutex() {
  static auto* mutex = new std::mutex();  // never destroyed: a panic may come during exit
  return *mutex;
}
std::optional<HookContext>& hook_context() {
  static auto* context = new std::optional<HookContext>();
  return *context;
}

std::terminate_handler previous_terminate = nullptr;
std::once_flag terminate_installed;

// A marker the start could not delete: its folder and the text it held then. dismiss_crash
// tries again, as long as the file still holds that text (a later crash's marker is kept).
struct UndeletedMarker {
  fs::path path;
  std::string text;
};
std::mutex undeleted_mutex;
std::optional<UndeletedMarker> undeleted_marker;

bool on_main_thread() {
#if defined(__linux__)
  return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
#else
  return current_thread_name() == "main";
#endif
}

// The thread's name for std::terminate, which no helper names: a thread that was never given a
// name keeps the default "main" of the helpers, which only the main thread may claim.
std::string terminating_thread_name() {
  std::string name = current_thread_name();
  if (on_main_thread()) return name.empty() ? "main" : name;
  if (name.empty() || name == "main") return "unnamed";
  return name;
}

// The marker's text, never longer than the start reads: a message that would pass that is cut
// short, at the start of a character, and ends in an ellipsis.
std::string marker_text(Crash crash) {
  std::string text = to_compact(Json(crash));
  // The limit is tested on the JSON and not on the message, because escaping lengthens it: a line
  // break in the message takes two characters.
  while (text.size() > MAX_MARKER_SIZE && crash.message.size() > 1) {
    // Halves the message, then steps back over continuation bytes, so that a character the cut
    // would split is dropped whole.
    std::size_t keep = crash.message.size() / 2;
    while (keep > 0 && (static_cast<unsigned char>(crash.message[keep]) & 0xC0) == 0x80) --keep;
    crash.message.resize(keep);
    crash.message += "\u2026";
    text = to_compact(Json(crash));
  }
  return text;
}

// Writes the whole text to `path` through a temporary file beside it, so that two threads that
// fail at once leave one whole marker (the later one).
bool write_marker(const fs::path& path, const std::string& text) {
  // Process id and counter keep the temporary names of concurrent writers apart: for a marker m,
  // process 1234 writes .m.1234.0.tmp, then .m.1234.1.tmp.
  static std::atomic<unsigned> counter{0};
  const fs::path temporary =
      path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) +
                            "." + std::to_string(counter.fetch_add(1)) + ".tmp");
  {
    // The inner block closes the file before the rename below.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Without the flush, a full disk could show up in the destructor, after the check.
    out.flush();
    if (!out) {
      out.close();
      std::error_code ec;
      fs::remove(temporary, ec);
      return false;
    }
  }
  std::error_code ec;
  // On POSIX the rename replaces an older marker in one step, so a reader finds the old text or
  // the new one, not a part.
  fs::rename(temporary, path, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

[[noreturn]] void on_terminate() {
  static std::atomic<bool> reported{false};
  // The first caller reports; a second thread that fails meanwhile goes straight to the previous
  // handler.
  if (!reported.exchange(true)) {
    std::string message = "unknown panic";
    std::string location = "unknown location";
    // Rethrowing is how the type of the exception is learnt. A Panic brings its own location;
    // other exceptions leave it unknown. There is no current exception when, for example, a
    // joinable std::thread is destroyed.
    if (std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const Panic& panic) {
        message = panic.message;
        location = panic.location;
      } catch (const std::exception& error) {
        message = error.what();
      } catch (...) {
        message = "unknown panic";
      }
    } else {
      message = "terminate called without an active exception";
    }
    panic_hook(terminating_thread_name(), location, message);
  }
  // A terminate handler must not return, so abort covers a missing previous handler or one that
  // comes back.
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

}  // namespace

// Records one panic in three places: the log, the marker, and stderr last. The log line and the
// marker hold masked text, whereas stderr gets the location and message as given. It swallows its
// own exceptions, since on_terminate still has the previous handler to call after it.
void panic_hook(const std::string& thread, const std::string& location,
                const std::string& message) {
  try {
    const std::string raw_message = message.empty() ? std::string("unknown panic") : message;
    const std::string name = thread.empty() ? std::string("unnamed") : thread;
    Crash crash;
    crash.time = rfc3339_local(std::chrono::system_clock::now());
    crash.thread = name;
    crash.location = redact_home(location, home_folder());
    crash.message = redact_home(raw_message, home_folder());
    log::error(TARGET,
               "panic in thread " + crash.thread + " at " + crash.location + ": " + crash.message);

    std::optional<HookContext> context;
    {
      // Copied under the lock, so that the slow file work below runs without it.
      std::lock_guard lock(hook_mutex());
      context = hook_context();
    }
    if (context) {
      crash.version = context->version;
      const std::string text = marker_text(crash);
      std::error_code ec;
      fs::create_directories(context->log_dir, ec);  // a failure shows in the write
      write_marker(context->log_dir / CRASH_MARKER_NAME, text);
    }

    // The standard report of a panic, last, as the hook before this one would have given it.
    const std::string report =
        "thread '" + name + "' panicked at " + location + ":\n" + raw_message + "\n";
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // The hook never fails: whatever could not be recorded is skipped.
  }
}

void install_panic_hook(fs::path log_dir, std::string version) {
  {
    std::lock_guard lock(hook_mutex());
    // Set before the hooks go in, so a panic right after finds its folder. A repeated install
    // replaces folder and version.
    hook_context() = HookContext{std::move(log_dir), std::move(version)};
  }
  set_panic_reporter(&panic_hook);
  // Done once per process: a second set_terminate could return on_terminate itself, and
  // previous_terminate would then make it call itself without end.
  std::call_once(terminate_installed,
                 [] { previous_terminate = std::set_terminate(&on_terminate); });
}

// The terminate handler stays in place; with the context gone, panic_hook still logs and prints
// but writes no marker.
void uninstall_panic_hook() {
  set_panic_reporter(nullptr);
  std::lock_guard lock(hook_mutex());
  hook_context().reset();
}

// Takes the crash an earlier run left, if any. Removal is tried before the text is parsed, so a
// marker that does not parse is normally warned about once and not at each start.
std::optional<Crash> take_crash_marker(const fs::path& log_dir) {
  const fs::path path = log_dir / CRASH_MARKER_NAME;
  // A marker is a few hundred bytes; anything but a regular file in its place is no marker.
  auto read = read_regular_file(path, MAX_MARKER_SIZE);
  if (!read || !read.value()) return std::nullopt;
  std::string text = std::move(*read.value());
  std::error_code ec;
  if (!valid_utf8(text)) return std::nullopt;

  // remove also returns false when the file is already gone, with ec clear; that is no failure.
  // After a real one the text is kept with the path, for retry_undeleted_marker to compare.
  if (!fs::remove(path, ec) && ec) {
    log::warn(TARGET, "cannot remove the crash marker: " + ec.message());
    std::lock_guard lock(undeleted_mutex);
    undeleted_marker = UndeletedMarker{path, text};
  }
  Result<Crash> crash = parse_crash(text);
  if (!crash) {
    log::warn(TARGET, "unreadable crash marker: " + crash.error());
    return std::nullopt;
  }
  return std::move(crash).value();
}

// ---- Crash report -------------------------------------------------------------------------------

std::vector<std::string> last_lines(std::string_view text, std::size_t count) {
  // The text a\r\nb\n gives a and b: the final line break opens no empty third line, and \r is
  // dropped just before \n.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
  return lines;
}

namespace {

// One value of an os-release line: quotes removed, backslash escapes inside double quotes.
std::string os_release_value(std::string_view raw) {
  std::string value;
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
    const char quote = raw.front();
    raw = raw.substr(1, raw.size() - 2);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // An escaped quote inside double quotes loses its backslash, while single quotes keep it; a
      // backslash at the very end is kept.
      if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
      value += raw[i];
    }
    return value;
  }
  return std::string(raw);
}

std::optional<std::string> read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  // For an empty file this sets failbit on buffer and not on in, so the result is an empty text
  // rather than none.
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buffer).str();
}

}  // namespace

// Prefers PRETTY_NAME, then NAME with VERSION_ID, then Linux. NAME=Foo with VERSION_ID=12 gives
// Foo 12, and a version alone is unused.
std::string os_release_name(const std::optional<std::string>& os_release) {
  std::optional<std::string> pretty;
  std::optional<std::string> name;
  std::optional<std::string> version;
  if (os_release) {
    for (const std::string& line : last_lines(*os_release, SIZE_MAX)) {
      const auto equals = line.find('=');
      if (equals == std::string::npos || line.starts_with('#')) continue;
      const std::string key = line.substr(0, equals);
      std::string value = os_release_value(std::string_view(line).substr(equals + 1));
      // An empty value counts as absent, so the next choice applies.
      if (value.empty()) continue;
      if (key == "PRETTY_NAME")
        pretty = std::move(value);
      else if (key == "NAME")
        name = std::move(value);
      else if (key == "VERSION_ID")
        version = std::move(value);
    }
  }
  if (pretty) return *pretty;
  if (name) return version ? *name + " " + *version : *name;
  return "Linux";
}

std::string system_text(const std::optional<std::string>& os_release,
                        const std::optional<std::string>& kernel_release) {
  return os_release_name(os_release) + " (kernel " + kernel_release.value_or("") + ")";
}

std::string current_system_text() {
  std::optional<std::string> os_release = read_text_file("/etc/os-release");
  if (!os_release) os_release = read_text_file("/usr/lib/os-release");
  std::optional<std::string> kernel;
#if defined(__linux__)
  struct utsname names {};
  if (::uname(&names) == 0) kernel = names.release;
#endif
  return system_text(os_release, kernel);
}

std::string current_architecture() {
#if defined(__linux__)
  struct utsname names {};
  if (::uname(&names) == 0 && names.machine[0] != '\0') return names.machine;
#endif
  return "unknown";
}

// Composes version, system, crash if there is one, and the last CRASH_REPORT_LOG_LINES lines of
// the log. Nothing is masked here; crash_report does that on the whole result.
std::string crash_report_text(std::string_view version, std::string_view system,
                              std::string_view architecture, const std::optional<Crash>& crash,
                              std::string_view log_text) {
  std::string report = "Quorvel ";
  report += version;
  report += "\nSystem: ";
  report += system;
  report += " (";
  report += architecture;
  report += ")\n";
  if (crash) {
    report += "Crash: " + crash->time + " (version " + crash->version + "), thread " +
              crash->thread + " at " + crash->location + "\n" + crash->message + "\n";
  }
  report += "\n--- Log ---\n";
  const std::vector<std::string> lines = last_lines(log_text, CRASH_REPORT_LOG_LINES);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) report += '\n';
    report += lines[i];
  }
  return report;
}

// ---- Commands -----------------------------------------------------------------------------------

namespace {

fs::path log_file(AppState& state) { return state.log_dir / LOG_FILE_NAME; }

Result<Json> open_log(CommandCall& call) {
  AppState& state = require_state(call.app);
  const fs::path path = log_file(state);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // A missing file has its own message; a failure of the desktop gives another, with the detail
  // kept to the log.
  if (ec || !fs::exists(status)) return fail(translate("settings.log.missing"));
  if (Result<void> opened = call.app.desktop().open_path(path); !opened) {
    log::warn(TARGET, "cannot open the log: " + opened.error());
    return fail(translate("settings.log.open_failed"));
  }
  return Json(nullptr);
}

Result<Json> reveal_log(CommandCall& call) {
  AppState& state = require_state(call.app);
  const fs::path path = fs::absolute(log_file(state));
  std::error_code ec;
  // Starts as a failure, replaced when the file exists, so absence and a desktop error share the
  // branch below.
  Result<void> shown = fail(std::make_error_code(std::errc::no_such_file_or_directory).message() +
                            ": " + path.string());
  if (fs::exists(path, ec)) shown = call.app.desktop().reveal_path(path);
  if (!shown) {
    log::warn(TARGET, "cannot show the log folder: " + shown.error());
    return fail(translate("settings.log.open_failed"));
  }
  return Json(nullptr);
}

Result<Json> crash_report(CommandCall& call) {
  AppState& state = require_state(call.app);
  std::optional<Crash> crash;
  {
    // crash_mutex guards the copy alone; reading the log happens after its release.
    std::lock_guard lock(state.crash_mutex);
    crash = state.crash;
  }
  const std::string log_text = read_text_file(log_file(state)).value_or("");
  const std::string report = crash_report_text(call.app.shell().version(), current_system_text(),
                                               current_architecture(), crash, log_text);
  return Json(redact_home(report, home_folder()));
}

// The marker the start could not delete is tried again, so that it does not come back at every
// start; a marker that a later crash of this run wrote is left alone.
void retry_undeleted_marker() {
  std::optional<UndeletedMarker> marker;
  {
    std::lock_guard lock(undeleted_mutex);
    marker = undeleted_marker;
  }
  if (!marker) return;
  // An unreadable or absent file compares unequal as well, and is then forgotten just like one
  // that holds a later crash.
  if (read_text_file(marker->path) != marker->text) {
    std::lock_guard lock(undeleted_mutex);
    undeleted_marker.reset();
    return;
  }
  std::error_code ec;
  // After a failed removal undeleted_marker is left set, so the next dismiss_crash tries again.
  if (!fs::remove(marker->path, ec) && ec) {
    log::warn(TARGET, "cannot remove the crash marker: " + ec.message());
    return;
  }
  std::lock_guard lock(undeleted_mutex);
  undeleted_marker.reset();
}

Result<Json> dismiss_crash(CommandCall& call) {
  AppState& state = require_state(call.app);
  {
    std::lock_guard lock(state.crash_mutex);
    state.crash.reset();
  }
  // A failed retry does not fail the command: the crash is already cleared from the state, before
  // the notice goes out.
  retry_undeleted_marker();
  notify(call.app, Notice::SettingsChanged);
  return Json(nullptr);
}

}  // namespace

void register_diagnostics_commands(CommandHandlers& handlers) {
  handlers.add("open_log", open_log);
  handlers.add("reveal_log", reveal_log);
  handlers.add("crash_report", crash_report);
  handlers.add("dismiss_crash", dismiss_crash);
}

}  // namespace quorvel
