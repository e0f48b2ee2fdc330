/*
 * Writes formatted log lines to standard output and, once init has opened one, to a file of
 * limited size. write drops lines beyond the chosen level, formats the others once and hands them
 * to LogFile, which moves a full file aside under a timed name, starts an empty one and deletes
 * the oldest. Until init has succeeded, lines can reach standard output only. LogFile writes and
 * rotates under its own mutex.
 */
#include "core/log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "core/diagnostics.hpp"

namespace fs = std::filesystem;

namespace quorvel::log {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

// Opens nothing yet. path_ is built from folder_ and stem_, so the class has to declare both
// before it.
LogFile::LogFile(fs::path folder, std::string stem, std::uintmax_t max_size)
    : folder_(std::move(folder)),
      stem_(std::move(stem)),
      path_(folder_ / (stem_ + ".log")),
      max_size_(max_size) {}

LogFile::~LogFile() {
  if (file_) std::fclose(file_);
}

std::optional<std::string> LogFile::open() {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return "cannot create the log folder " + folder_.string() + ": " + ec.message();
  auto size = fs::file_size(path_, ec);
  // A missing file sets `ec`, so a first start skips the rotation.
  if (!ec && size >= max_size_) rotate();
  prune(KEPT_ROTATED_FILES);
  // rotate may have opened a new file already; otherwise appending keeps the lines of the earlier
  // run.
  if (!file_) file_ = std::fopen(path_.c_str(), "ab");
  if (!file_) return "cannot open the log file " + path_.string();
  size_ = fs::file_size(path_, ec);
  if (ec) size_ = 0;
  return std::nullopt;
}

void LogFile::write_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  const std::uintmax_t length = line.size() + 1;
  // The extra byte is the line feed: with a limit of 100 and 90 bytes written, 9 characters still
  // fit and 10 rotate. A line longer than the limit goes whole into an empty file, which rotating
  // could not help.
  if (size_ > 0 && size_ + length > max_size_) rotate();
  if (!file_) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
  size_ += length;
}

// Rotated files are "<stem>_<YYYY-MM-DD_HH-MM-SS>_<NNN>.log": the counter keeps two rotations
// within one second apart, and the names sort in the order they were made.
void LogFile::rotate() {
  // The caller holds mutex_. The file is closed before it is renamed, so nothing more is written
  // to it under its new name.
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &tm);
  // The name is chosen before older files are pruned, so a counter freed by pruning is never
  // reused and the newest file keeps the highest name.
  std::error_code ec;
  fs::path target;
  for (int n = 0; n < 1000; ++n) {
    char name[96];
    std::snprintf(name, sizeof name, "%s_%s_%03d.log", stem_.c_str(), stamp, n);
    target = folder_ / name;
    if (!fs::exists(target, ec)) break;
  }
  // Leaves room for one more, as the rename below adds a rotated file.
  prune(KEPT_ROTATED_FILES - 1);
  fs::rename(path_, target, ec);
  file_ = std::fopen(path_.c_str(), "wb");
  size_ = 0;
}

void LogFile::prune(int keep) {
  std::vector<fs::path> rotated;
  std::error_code ec;
  const std::string prefix = stem_ + "_";
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The 4 is the length of ".log". The file in use has no underscore after its stem, so it is
    // not collected.
    if (name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".log")) {
      rotated.push_back(it->path());
    }
  }
  std::sort(rotated.begin(), rotated.end());
  const size_t keep_count = static_cast<size_t>(std::max(keep, 0));
  // Names sort oldest first: with 5 files and 3 to keep, indexes 0 and 1 are removed.
  for (size_t i = 0; i + keep_count < rotated.size(); ++i) fs::remove(rotated[i], ec);
}

namespace {

struct Logger {
  Level max_level = Level::Info;
  bool to_stdout = true;
  std::unique_ptr<LogFile> file;
  std::mutex stdout_mutex;
};

Logger& logger() {
  static Logger* instance = new Logger();  // never destroyed: threads may log during exit
  return *instance;
}

std::atomic<bool> initialised{false};

}  // namespace

std::optional<std::string> init(const Options& options) {
  Logger& l = logger();
  l.max_level = options.max_level;
  l.to_stdout = options.to_stdout;
  if (options.folder) {
    auto file = std::make_unique<LogFile>(*options.folder, "quorvel");
    // On failure the new level and output choice already apply, while the previous file, if there
    // was one, stays in use.
    if (auto err = file->open()) return err;
    l.file = std::move(file);
  }
  initialised = true;
  return std::nullopt;
}

std::optional<fs::path> file_path() {
  if (!initialised || !logger().file) return std::nullopt;
  return logger().file->path();
}

void write(Level level, std::string_view target, std::string_view message) {
  Logger& l = logger();
  if (static_cast<int>(level) > static_cast<int>(l.max_level)) return;
  const std::string line = format_log_line(std::time(nullptr), target, level, message);
  if (l.to_stdout) {
    // The text and its line feed are separate writes; the lock keeps another thread's line from
    // landing between them.
    std::lock_guard lock(l.stdout_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  if (initialised && l.file) l.file->write_line(line);
}

}  // namespace quorvel::log
