#pragma once
// The hand-off of a verified release file to its installer. A release file for Linux is a
// self-contained installer program: it is written under a fixed name into a new folder that only
// this user can enter, made executable, and started on its own (a new session, no shell, no
// arguments); the program then ends so that the installer can replace it.
#include <filesystem>
#include <memory>
#include <string>

#include "core/base/result.hpp"

namespace quorvel::updates {

inline constexpr std::string_view INSTALLER_NAME = "quorvel-installer";

class Installer {
 public:
  virtual ~Installer() = default;
  // Succeeds once the installer has started; the caller then ends the process.
  virtual Result<void> hand_off(const std::string& bytes) = 0;
};

// Installers are written into a new private folder under `parent` (created 0700 when missing).
std::shared_ptr<Installer> make_installer(std::filesystem::path parent);

// Where the program writes installers: the user's cache folder for the application
// ($XDG_CACHE_HOME, else ~/.cache, plus "dev.quorvel.app"); a folder the user can run programs
// from, unlike a temporary folder mounted without execution.
std::filesystem::path installer_parent();

}  // namespace quorvel::updates
