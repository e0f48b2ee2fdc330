/*
 * Keeps a pretend desktop in plain members guarded by one mutex: the test fills them in, the
 * program's calls read or append to them, and the test reads the records back as copies.
 * Operations that return a Result first ask failure() whether an error was planted for their name,
 * and return it before touching any state. The dialogs have no error to return, so they take their
 * answers from two separate queues instead.
 */
#include "core/platform/fake/fake_desktop.hpp"

#include <utility>

namespace quorvel::platform {

Result<std::filesystem::path> FakeDesktop::config_dir() {
  // failure() locks mutex_ itself and lets go before returning, so it must run before the lock
  // below; the other way round would deadlock.
  if (auto error = failure("config_dir")) return fail(*error);
  std::lock_guard lock(mutex_);
  return config_dir_;
}

Result<std::filesystem::path> FakeDesktop::log_dir() {
  if (auto error = failure("log_dir")) return fail(*error);
  std::lock_guard lock(mutex_);
  return log_dir_;
}

std::vector<Monitor> FakeDesktop::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<Point> FakeDesktop::cursor_position() {
  std::lock_guard lock(mutex_);
  return cursor_;
}

Result<void> FakeDesktop::set_autostart(bool enabled) {
  // A planted error leaves the stored flag as it was.
  if (auto error = failure("set_autostart")) return fail(*error);
  std::lock_guard lock(mutex_);
  autostart_ = enabled;
  return {};
}

Result<bool> FakeDesktop::autostart_enabled() {
  if (auto error = failure("autostart_enabled")) return fail(*error);
  std::lock_guard lock(mutex_);
  return autostart_;
}

Result<void> FakeDesktop::open_path(const std::filesystem::path& path) {
  // A failed call is not added to the opened paths, so the record holds successful opens.
  if (auto error = failure("open_path")) return fail(*error);
  std::lock_guard lock(mutex_);
  opened_paths_.push_back(path);
  return {};
}

Result<void> FakeDesktop::open_url(const std::string& url) {
  if (auto error = failure("open_url")) return fail(*error);
  std::lock_guard lock(mutex_);
  opened_urls_.push_back(url);
  return {};
}

Result<void> FakeDesktop::reveal_path(const std::filesystem::path& path) {
  if (auto error = failure("reveal_path")) return fail(*error);
  std::lock_guard lock(mutex_);
  revealed_paths_.push_back(path);
  return {};
}

std::optional<std::filesystem::path> FakeDesktop::pick_file(const std::string& parent,
                                                            const std::string& title,
                                                            const FileFilter& filter) {
  std::lock_guard lock(mutex_);
  // Recorded before the queue is looked at, so a cancelled dialog shows up in dialogs() too. The
  // field order differs from the parameter order: parent goes last, and the empty string is the
  // default name, which opening a file does not have.
  dialogs_.push_back(Dialog{title, filter, "", parent});
  // front() on an empty deque is undefined, so this check has to come first.
  if (picks_.empty()) return std::nullopt;
  // The queued element is itself optional, so a queued cancellation uses up a turn: with none and
  // then "/a" queued, the first call returns none, the second "/a", and the third none because the
  // queue is empty.
  auto answer = std::move(picks_.front());
  picks_.pop_front();
  return answer;
}

std::optional<std::filesystem::path> FakeDesktop::save_file(const std::string& parent,
                                                            const std::string& title,
                                                            const FileFilter& filter,
                                                            const std::string& default_name) {
  std::lock_guard lock(mutex_);
  dialogs_.push_back(Dialog{title, filter, default_name, parent});
  if (saves_.empty()) return std::nullopt;
  // Taken from saves_, so answers queued for pick_file are not used up here.
  auto answer = std::move(saves_.front());
  saves_.pop_front();
  return answer;
}

std::vector<std::string> FakeDesktop::preferred_languages() {
  std::lock_guard lock(mutex_);
  return languages_;
}

void FakeDesktop::set_config_dir(std::filesystem::path dir) {
  std::lock_guard lock(mutex_);
  config_dir_ = std::move(dir);
}

void FakeDesktop::set_log_dir(std::filesystem::path dir) {
  std::lock_guard lock(mutex_);
  log_dir_ = std::move(dir);
}

void FakeDesktop::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void FakeDesktop::set_cursor(std::optional<Point> cursor) {
  std::lock_guard lock(mutex_);
  cursor_ = cursor;
}

void FakeDesktop::set_languages(std::vector<std::string> languages) {
  std::lock_guard lock(mutex_);
  languages_ = std::move(languages);
}

void FakeDesktop::queue_pick(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  picks_.push_back(std::move(answer));
}

void FakeDesktop::queue_save(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  saves_.push_back(std::move(answer));
}

// A second error for the same operation replaces the first. Names are not checked: one that no
// method passes to failure(), such as "monitors", has no effect.
void FakeDesktop::set_failure(std::string operation, std::string error) {
  std::lock_guard lock(mutex_);
  failures_.insert_or_assign(std::move(operation), std::move(error));
}

void FakeDesktop::clear_failure(std::string_view operation) {
  std::lock_guard lock(mutex_);
  auto found = failures_.find(operation);
  // Looked up by string_view through the map's transparent comparator, then erased by iterator,
  // which avoids building a string key. Clearing an operation without a planted error does
  // nothing.
  if (found != failures_.end()) failures_.erase(found);
}

// Reads the flag without consulting failure(), so a test can check it even while autostart_enabled
// is made to fail.
bool FakeDesktop::autostart() const {
  std::lock_guard lock(mutex_);
  return autostart_;
}

std::vector<std::filesystem::path> FakeDesktop::opened_paths() const {
  std::lock_guard lock(mutex_);
  return opened_paths_;
}

std::vector<std::string> FakeDesktop::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

std::vector<std::filesystem::path> FakeDesktop::revealed_paths() const {
  std::lock_guard lock(mutex_);
  return revealed_paths_;
}

std::vector<FakeDesktop::Dialog> FakeDesktop::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

// The error is copied and left in place, so it applies to repeated calls until cleared.
std::optional<std::string> FakeDesktop::failure(std::string_view operation) const {
  std::lock_guard lock(mutex_);
  auto found = failures_.find(operation);
  if (found == failures_.end()) return std::nullopt;
  return found->second;
}

}  // namespace quorvel::platform
