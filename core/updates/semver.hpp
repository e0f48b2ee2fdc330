#pragma once
// Semantic versions (major.minor.patch, optional pre-release identifiers and build metadata) and
// their precedence, which decides whether a published release is newer than the running one.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace quorvel::updates {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers, empty for a release
  std::string build;             // build metadata without the "+", ignored by precedence
};

// Strict parse: no leading "v", no leading zeros in numbers, no empty identifiers.
Result<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first, then a pre-release sorts before its release, identifiers compared
// numerically when both are numeric, numeric before alphanumeric, and a longer list wins a tie.
// Build metadata never counts.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// Whether `remote` is a newer release than `current`.
bool is_newer(const SemVer& remote, const SemVer& current);

}  // namespace quorvel::updates
