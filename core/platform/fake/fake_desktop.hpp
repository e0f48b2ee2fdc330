#pragma once
// A recording Desktop for unit tests: folders, monitors, the cursor and the user's languages are
// set by the test; opened paths and addresses are recorded; dialogs answer from queues; any
// operation can be made to fail.
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/desktop.hpp"

namespace quorvel::platform {

class FakeDesktop : public Desktop {
 public:
  FakeDesktop() = default;

  // ---- Desktop ----
  Result<std::filesystem::path> config_dir() override;
  Result<std::filesystem::path> log_dir() override;
  std::vector<Monitor> monitors() override;
  std::optional<Point> cursor_position() override;
  Result<void> set_autostart(bool enabled) override;
  Result<bool> autostart_enabled() override;
  Result<void> open_path(const std::filesystem::path& path) override;
  Result<void> open_url(const std::string& url) override;
  Result<void> reveal_path(const std::filesystem::path& path) override;
  std::optional<std::filesystem::path> pick_file(const std::string& parent,
                                                 const std::string& title,
                                                 const FileFilter& filter) override;
  std::optional<std::filesystem::path> save_file(const std::string& parent,
                                                 const std::string& title, const FileFilter& filter,
                                                 const std::string& default_name) override;
  std::vector<std::string> preferred_languages() override;

  // ---- What the test sets ----
  void set_config_dir(std::filesystem::path dir);
  void set_log_dir(std::filesystem::path dir);
  void set_monitors(std::vector<Monitor> monitors);
  void set_cursor(std::optional<Point> cursor);
  void set_languages(std::vector<std::string> languages);
  // The next answers of pick_file / save_file, in order; none is a cancelled dialog. An empty
  // queue cancels.
  void queue_pick(std::optional<std::filesystem::path> answer);
  void queue_save(std::optional<std::filesystem::path> answer);
  // Makes the named operation ("open_path", "set_autostart", "config_dir", ...) fail with
  // `error` until cleared.
  void set_failure(std::string operation, std::string error);
  void clear_failure(std::string_view operation);

  // ---- What the test reads ----
  bool autostart() const;
  std::vector<std::filesystem::path> opened_paths() const;
  std::vector<std::string> opened_urls() const;
  std::vector<std::filesystem::path> revealed_paths() const;
  // One entry per dialog shown: its title, filter name, (for saving) default file name and the
  // label of the window that owns it.
  struct Dialog {
    std::string title;
    FileFilter filter;
    std::string default_name;
    std::string parent;
  };
  std::vector<Dialog> dialogs() const;

 private:
  std::optional<std::string> failure(std::string_view operation) const;

  mutable std::mutex mutex_;
  std::filesystem::path config_dir_ = "/nonexistent/config";
  std::filesystem::path log_dir_ = "/nonexistent/logs";
  std::vector<Monitor> monitors_;
  std::optional<Point> cursor_;
  std::vector<std::string> languages_;
  bool autostart_ = false;
  std::deque<std::optional<std::filesystem::path>> picks_;
  std::deque<std::optional<std::filesystem::path>> saves_;
  std::map<std::string, std::string, std::less<>> failures_;
  std::vector<std::filesystem::path> opened_paths_;
  std::vector<std::string> opened_urls_;
  std::vector<std::filesystem::path> revealed_paths_;
  std::vector<Dialog> dialogs_;
};

}  // namespace quorvel::platform
