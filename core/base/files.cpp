#include "core/base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

// After a rename, the folder's entry is made durable too; a failure here loses nothing that was
// there before, so it is not reported.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Gives the open file exactly `mode`, writes every byte from its start, waits until they are on
// the disk and closes it, whatever happens.
Result<void> fill_and_close(int fd, std::string_view bytes, mode_t mode_bits) {
  const auto failed = [fd](int error) {
    ::close(fd);
    return fail(errno_text(error));
  };
  // The umask may have taken bits away, and an existing file keeps its old mode: set it.
  if (::fchmod(fd, mode_bits) != 0) return failed(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return failed(errno);
  if (::close(fd) != 0) return fail(errno_text(errno));
  return {};
}

// Renames the whole new file onto `file` and makes the folder's entry durable; a rename that
// fails takes the new file away.
Result<void> rename_into_place(const fs::path& temporary_file, const fs::path& file) {
  std::error_code ec;
  fs::rename(temporary_file, file, ec);
  if (ec) {
    const std::string cause = ec.message();
    fs::remove(temporary_file, ec);
    return fail(file.string() + ": " + cause);
  }
  sync_folder(file.parent_path());
  return {};
}

}  // namespace

Result<void> write_file_synced(const fs::path& path, std::string_view bytes, fs::perms mode) {
  const auto mode_bits = static_cast<mode_t>(mode & fs::perms::mask);
  // O_NOFOLLOW: a link planted at this name must not redirect the write.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode_bits);
  if (fd < 0) return fail(errno_text(errno));
  return fill_and_close(fd, bytes, mode_bits);
}

Result<std::optional<std::string>> read_regular_file(const fs::path& path,
                                                     std::uintmax_t max_size) {
  // O_NONBLOCK: opening a pipe with no writer would wait for one for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(errno_text(errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(errno_text(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    if (S_ISDIR(info.st_mode)) return fail(errno_text(EISDIR));
    return fail("not a regular file");
  }
  if (static_cast<std::uintmax_t>(info.st_size) > max_size) {
    ::close(fd);
    return fail("file too large (" + std::to_string(info.st_size) + " bytes)");
  }
  std::string text;
  std::array<char, 16384> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(errno_text(error));
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
    if (text.size() > max_size) {  // it grew while being read
      ::close(fd);
      return fail("file too large");
    }
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

Result<fs::path> link_target(const fs::path& path) {
  fs::path target = path;
  // The same bound as the system's own on links followed in one lookup.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    if (ec && status.type() != fs::file_type::not_found) {
      return fail(target.string() + ": " + ec.message());
    }
    if (!fs::is_symlink(status)) return target;
    fs::path next = fs::read_symlink(target, ec);
    if (ec) return fail(target.string() + ": " + ec.message());
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return fail(path.string() + ": " +
              std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
}

fs::path temporary_beside(const fs::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".tmp");
}

Result<void> write_through_synced(const fs::path& path, std::string_view bytes, fs::perms mode) {
  const auto mode_bits = static_cast<mode_t>(mode & fs::perms::mask);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(errno_text(errno));
  const auto failed = [fd](int error) {
    ::close(fd);
    return fail(errno_text(error));
  };
  if (::fchmod(fd, mode_bits) != 0) return failed(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // Only once the new bytes are all there is what is left of the old ones cut off.
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return failed(errno);
  if (::fsync(fd) != 0) return failed(errno);
  if (::close(fd) != 0) return fail(errno_text(errno));
  return {};
}

Result<void> replace_file_durably(const fs::path& path, std::string_view bytes, fs::perms mode,
                                  fs::path (*temporary)(const fs::path&)) {
  Result<fs::path> target = link_target(path);
  if (!target) return fail(target.error());
  const fs::path& file = target.value();

  // A file with a second name (a hard link) would keep the old content under that name if the new
  // one were renamed over this one: it is written where it is instead.
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1) {
    if (auto written = write_through_synced(file, bytes, mode); !written) {
      return fail(file.string() + ": " + written.error());
    }
    return {};
  }
  const fs::path temporary_file = temporary(file);
  std::error_code ec;
  if (auto written = write_file_synced(temporary_file, bytes, mode); !written) {
    fs::remove(temporary_file, ec);
    return fail(temporary_file.string() + ": " + written.error());
  }
  return rename_into_place(temporary_file, file);
}

Result<void> replace_by_rename(const fs::path& path, std::string_view bytes, fs::perms mode) {
  Result<fs::path> target = link_target(path);
  if (!target) return fail(target.error());
  const fs::path& file = target.value();
  // A name of its own in the same folder, created anew: whatever the folder already holds, the
  // user's files included, is never opened for writing.
  std::string pattern =
      (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(file.string() + ": " + errno_text(errno));
  const fs::path temporary_file = pattern;
  std::error_code ec;
  if (auto written = fill_and_close(fd, bytes, static_cast<mode_t>(mode & fs::perms::mask));
      !written) {
    fs::remove(temporary_file, ec);
    return fail(file.string() + ": " + written.error());
  }
  return rename_into_place(temporary_file, file);
}

}  // namespace quorvel
