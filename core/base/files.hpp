#pragma once
// Reading the files the program keeps or is handed, and writing them so that a crash or a power
// cut never leaves a part of one behind.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace quorvel {

// Creates or truncates `path` (never through a symbolic link), gives it exactly `mode`, writes
// every byte and waits until they are on the disk. The error is the system's text.
Result<void> write_file_synced(const std::filesystem::path& path, std::string_view bytes,
                               std::filesystem::perms mode);

// The whole content of a regular file; none when nothing is at `path`. Anything else in its place
// (a folder, a pipe, a device) is an error, and opening never blocks, so no such thing can hold
// up or stop whoever reads. A file larger than `max_size` bytes is an error too.
Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path,
                                                     std::uintmax_t max_size);

// The file that a write to `path` has to replace: `path` itself, or, when it is a symbolic link
// (into a folder of dotfiles, say), the file that the chain of links ends at, which need not
// exist yet. Replacing that file keeps the user's link a link.
Result<std::filesystem::path> link_target(const std::filesystem::path& path);

// The temporary file beside `target` that a replacement writes first: ".<name>.tmp". One fixed
// name, so that a save cut short leaves at most one such file, which the next save reuses.
std::filesystem::path temporary_beside(const std::filesystem::path& target);

// Writes `bytes` over the existing regular file at `path` (never through a symbolic link), from
// its start, cuts off what is left of the old content after them, gives it exactly `mode` and
// waits until all is on the disk. The file stays the same file, under every name it has.
Result<void> write_through_synced(const std::filesystem::path& path, std::string_view bytes,
                                  std::filesystem::perms mode);

// Replaces the file at `path` with `bytes`: they are written to a temporary file beside the
// replaced file (named by `temporary` from that file's path), given `mode`, synced, renamed onto
// it, and the folder is synced, so that a crash or a full disk leaves the old content or the new,
// whole. A step that fails removes the temporary file. A `path` that is a symbolic link stays one:
// the file it leads to is replaced (see link_target). A file with more than one name (hard links)
// keeps them all: it is written through in place (write_through_synced), which a crash in the
// middle can leave part old, part new.
Result<void> replace_file_durably(
    const std::filesystem::path& path, std::string_view bytes, std::filesystem::perms mode,
    std::filesystem::path (*temporary)(const std::filesystem::path&) = &temporary_beside);

// Replaces the file at `path` (one the user chose, in a folder of theirs) with `bytes`, always by
// renaming a new file over it: the bytes go to a file of a fresh name beside it, created for this
// write alone, which is given `mode`, synced and renamed onto `path`. On any failure (a full disk,
// a size limit) the old file is left as it was and the new one is removed. A `path` that is a
// symbolic link stays one: the file it leads to is replaced. Other hard links to the old file keep
// the old content.
Result<void> replace_by_rename(const std::filesystem::path& path, std::string_view bytes,
                               std::filesystem::perms mode);

}  // namespace quorvel
