#pragma once
// Writing a file so that a crash or a power cut never leaves a part of it behind.
#include <filesystem>
#include <string_view>

#include "core/base/result.hpp"

namespace quorvel {

// Creates or truncates `path` (never through a symbolic link), gives it exactly `mode`, writes
// every byte and waits until they are on the disk. The error is the system's text.
Result<void> write_file_synced(const std::filesystem::path& path, std::string_view bytes,
                               std::filesystem::perms mode);

}  // namespace quorvel
