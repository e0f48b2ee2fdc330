#pragma once
// The program's logger: every record from every thread goes through here, is formatted as one
// line and written to standard output and to "quorvel.log" in the log folder.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::log {

enum class Level { Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

inline constexpr std::uintmax_t MAX_FILE_SIZE = 1'000'000;
inline constexpr int KEPT_ROTATED_FILES = 2;

// The log file with its rotation rule: before a write that would take a non-empty file past
// MAX_FILE_SIZE, and at open when the file already has that size, the file is renamed to
// "<stem>_<timestamp>.log" and begun anew; at most KEPT_ROTATED_FILES rotated files remain.
class LogFile {
 public:
  LogFile(std::filesystem::path folder, std::string stem, std::uintmax_t max_size = MAX_FILE_SIZE);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens (creating the folder) and applies the start-up rotation. Returns an error text.
  std::optional<std::string> open();
  // Appends one line (a line end is added).
  void write_line(std::string_view line);
  const std::filesystem::path& path() const { return path_; }

 private:
  void rotate();
  void prune(int keep);

  std::filesystem::path folder_;
  std::string stem_;
  std::filesystem::path path_;
  std::uintmax_t max_size_;
  std::uintmax_t size_ = 0;
  std::FILE* file_ = nullptr;
  std::mutex mutex_;
};

struct Options {
  std::optional<std::filesystem::path> folder;  // none: standard output only
  bool to_stdout = true;
  Level max_level = Level::Info;
};

// Sets up the process-wide logger. Returns an error text when the log file cannot be opened.
std::optional<std::string> init(const Options& options);
// The process-wide log file's path, once init made one.
std::optional<std::filesystem::path> file_path();

void write(Level level, std::string_view target, std::string_view message);
inline void error(std::string_view target, std::string_view m) { write(Level::Error, target, m); }
inline void warn(std::string_view target, std::string_view m) { write(Level::Warn, target, m); }
inline void info(std::string_view target, std::string_view m) { write(Level::Info, target, m); }
inline void debug(std::string_view target, std::string_view m) { write(Level::Debug, target, m); }

}  // namespace quorvel::log

namespace quorvel {

// ---- Log line ---------------------------------------------------------------------------------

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

// Whether the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view s);

}  // namespace quorvel
