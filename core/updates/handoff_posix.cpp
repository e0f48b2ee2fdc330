/*
 * Writes the installer's bytes to a fresh private folder and starts the result as a separate
 * program. The order in hand_off matters: the file is written, flushed and closed before it is
 * spawned, and a failure at any of these steps returns before anything is started. Success means
 * only that the process was started, not that the installation worked.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/updates/handoff.hpp"

extern char** environ;

namespace quorvel::updates {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

// write may take only part of the buffer, so the loop goes on from the count done so far, and an
// interrupted call is simply repeated. The fsync at the end brings out disk errors that write
// itself may not report.
Result<void> write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno_text(errno));
  return {};
}

class PosixInstaller : public Installer {
 public:
  explicit PosixInstaller(std::filesystem::path parent) : parent_(std::move(parent)) {}

  Result<void> hand_off(const std::string& bytes) override {
    std::error_code ec;
    std::filesystem::create_directories(parent_, ec);
    if (ec) return fail("cannot create " + parent_.string() + ": " + ec.message());
    ::chmod(parent_.c_str(), 0700);

    // A fresh folder with a random name, made by the system as 0700: nobody else can have placed
    // or can replace the file between writing and starting it.
    std::string folder = (parent_ / "update-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so folder holds the real name afterwards.
    if (::mkdtemp(folder.data()) == nullptr) {
      return fail("cannot create a folder in " + parent_.string() + ": " + errno_text(errno));
    }
    const std::string path = (std::filesystem::path(folder) / INSTALLER_NAME).string();
    // O_EXCL insists on creating the file, and O_CLOEXEC keeps the descriptor out of child
    // processes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0) return fail("cannot write " + path + ": " + errno_text(errno));
    Result<void> written = write_all(fd, bytes);
    // Closing can report a late write error, but an earlier error is kept. The file must be closed
    // before the spawn, because Linux refuses to execute a file that is still open for writing.
    if (::close(fd) != 0 && written) written = fail(errno_text(errno));
    if (!written) return fail("cannot write " + path + ": " + written.error());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: the installer outlives this process and its terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, so that value is the one put
    // into the message.
    const int error = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return fail("cannot start " + path + ": " + errno_text(error));
    return {};
  }

 private:
  std::filesystem::path parent_;
};

}  // namespace

std::shared_ptr<Installer> make_installer(std::filesystem::path parent) {
  return std::make_shared<PosixInstaller>(std::move(parent));
}

std::filesystem::path installer_parent() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::filesystem::path base;
  // Only an absolute path is accepted; a relative one would depend on the working directory, so it
  // is treated as if unset.
  if (cache != nullptr && cache[0] == '/') {
    base = cache;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home != nullptr ? home : "/tmp") / ".cache";
  }
  return base / "dev.quorvel.app";
}

}  // namespace quorvel::updates
