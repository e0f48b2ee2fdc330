#pragma once
// What the program needs of the desktop around it: folders, monitors, the pointer, autostart,
// opening files and addresses, file dialogs, the user's languages.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/platform/shell.hpp"

namespace quorvel::platform {

struct Monitor {
  std::string name;
  Rect bounds;     // physical pixels
  Rect work_area;  // physical pixels, without panels and docks
  double scale = 1.0;
  bool primary = false;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

// The file-name patterns of a filter, one per extension, each admitting the extension in any
// ASCII case ("zip" gives "*.[zZ][iI][pP]"): a dialog's patterns compare case by case, and a pack
// named COMPANION.ZIP is as good as any.
std::vector<std::string> filter_patterns(const FileFilter& filter);

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Per-user folders for the application identifier.
  virtual Result<std::filesystem::path> config_dir() = 0;
  virtual Result<std::filesystem::path> log_dir() = 0;

  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Point> cursor_position() = 0;

  // Start with the session.
  virtual Result<void> set_autostart(bool enabled) = 0;
  virtual Result<bool> autostart_enabled() = 0;

  // Open a file or an address with its default handler; show a file in the file manager.
  virtual Result<void> open_path(const std::filesystem::path& path) = 0;
  virtual Result<void> open_url(const std::string& url) = 0;
  virtual Result<void> reveal_path(const std::filesystem::path& path) = 0;

  // Blocking dialogs (called from the asynchronous pool), owned by the window labelled `parent`
  // (free-standing when no such window is open); none when cancelled.
  virtual std::optional<std::filesystem::path> pick_file(const std::string& parent,
                                                         const std::string& title,
                                                         const FileFilter& filter) = 0;
  virtual std::optional<std::filesystem::path> save_file(const std::string& parent,
                                                         const std::string& title,
                                                         const FileFilter& filter,
                                                         const std::string& default_name) = 0;

  // The user's interface languages, most preferred first ("de_DE", "en", ...).
  virtual std::vector<std::string> preferred_languages() = 0;
};

}  // namespace quorvel::platform
