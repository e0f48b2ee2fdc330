#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "core/platform/desktop.hpp"

namespace quorvel::platform {

// The desktop around the program on Linux: XDG folders, XRandR monitors, the X pointer, the XDG
// autostart entry, GIO for opening, the file manager's D-Bus interface, GTK file choosers.
class LinuxDesktop final : public Desktop {
 public:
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
                                                 const std::string& title,
                                                 const FileFilter& filter,
                                                 const std::string& default_name) override;
  std::vector<std::string> preferred_languages() override;

  // How a window label becomes the window that owns a dialog (called on the main loop).
  void set_window_lookup(std::function<GtkWidget*(std::string_view)> lookup) {
    window_of_ = std::move(lookup);
  }

 private:
  std::function<GtkWidget*(std::string_view)> window_of_;
};

}  // namespace quorvel::platform
