#include "core/base/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace quorvel::log {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

namespace {

// The log may quote paths and failures that only its owner should read: it is created 0600, and
// close-on-exec, so that no process the program starts inherits it.
std::FILE* open_private(const fs::path& path, bool append) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, append ? "ab" : "wb");
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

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
  if (!ec && size >= max_size_) rotate();
  prune(KEPT_ROTATED_FILES);
  if (!file_) file_ = open_private(path_, true);
  if (!file_) return "cannot open the log file " + path_.string();
  size_ = fs::file_size(path_, ec);
  if (ec) size_ = 0;
  return std::nullopt;
}

void LogFile::write_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  const std::uintmax_t length = line.size() + 1;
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
  prune(KEPT_ROTATED_FILES - 1);
  fs::rename(path_, target, ec);
  file_ = open_private(path_, false);
  size_ = 0;
}

namespace {

// Whether `name` is exactly "<stem>_YYYY-MM-DD_HH-MM-SS_NNN.log", as rotate() names the files it
// makes; other files in the folder, even with our stem in front, are someone else's.
bool is_rotated_name(std::string_view name, std::string_view stem) {
  constexpr std::string_view shape = "dddd-dd-dd_dd-dd-dd_ddd.log";
  if (name.size() != stem.size() + 1 + shape.size() || !name.starts_with(stem) ||
      name[stem.size()] != '_') {
    return false;
  }
  const std::string_view rest = name.substr(stem.size() + 1);
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = rest[i] >= '0' && rest[i] <= '9';
    if (shape[i] == 'd' ? !digit : rest[i] != shape[i]) return false;
  }
  return true;
}

}  // namespace

void LogFile::prune(int keep) {
  std::vector<std::string> rotated;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_rotated_name(name, stem_)) rotated.push_back(std::move(name));
  }
  // Names of one shape and width: in name order they are in the order of their stamps, and of
  // their counters within one second.
  std::sort(rotated.begin(), rotated.end());
  const size_t keep_count = static_cast<size_t>(std::max(keep, 0));
  for (size_t i = 0; i + keep_count < rotated.size(); ++i) fs::remove(folder_ / rotated[i], ec);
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
    std::lock_guard lock(l.stdout_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  if (initialised && l.file) l.file->write_line(line);
}

}  // namespace quorvel::log

namespace quorvel {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    if (c < 0x80)
      extra = 0;
    else if ((c & 0xE0) == 0xC0 && c >= 0xC2)
      extra = 1;
    else if ((c & 0xF0) == 0xE0)
      extra = 2;
    else if ((c & 0xF8) == 0xF0 && c <= 0xF4)
      extra = 3;
    else
      return false;
    if (extra > 0 && i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

namespace {

void replace_all(std::string& text, std::string_view needle) {
  if (needle.empty()) return;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(needle, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.push_back('~');
    pos = hit + needle.size();
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string format_log_line(std::time_t now, std::string_view target, log::Level level,
                            std::string_view message) {
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string line;
  line.reserve(message.size() + target.size() + 40);
  line += '[';
  line += stamp;
  line += "][";
  line += target;
  line += "][";
  line += log::level_name(level);
  line += "] ";
  line += redact_home(message, home_folder());
  return line;
}

std::string redact_home(std::string_view text, const std::optional<std::string>& home) {
  std::string out(text);
  if (!home) return out;
  std::string trimmed = *home;
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
  // A home made only of separators leaves nothing to look for.
  if (trimmed.empty()) return out;
  replace_all(out, trimmed);
  std::string forward = trimmed;
  for (char& c : forward) {
    if (c == '\\') c = '/';
  }
  if (forward != trimmed) replace_all(out, forward);
  return out;
}

std::optional<std::string> home_from_env_value(const char* value) {
  if (value == nullptr) return std::nullopt;
  std::string_view v(value);
  if (v.size() < 2 || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

const std::optional<std::string>& home_folder() {
  static const std::optional<std::string> home = home_from_env_value(std::getenv("HOME"));
  return home;
}

}  // namespace quorvel
