#include "core/base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quorvel {

namespace {
std::string errno_text(int error) { return std::generic_category().message(error); }
}  // namespace

Result<void> write_file_synced(const std::filesystem::path& path, std::string_view bytes,
                               std::filesystem::perms mode) {
  const auto mode_bits = static_cast<mode_t>(mode & std::filesystem::perms::mask);
  // O_NOFOLLOW: a link planted at this name must not redirect the write.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode_bits);
  if (fd < 0) return fail(errno_text(errno));
  // The umask may have taken bits away, and an existing file keeps its old mode: set it.
  if (::fchmod(fd, mode_bits) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(errno_text(error));
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(errno_text(error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(errno_text(error));
  }
  if (::close(fd) != 0) return fail(errno_text(errno));
  return {};
}

}  // namespace quorvel
