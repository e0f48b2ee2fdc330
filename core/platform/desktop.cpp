/*
 * Turns extensions into glob patterns that match both cases, by writing ASCII letters as
 * two-character bracket classes.
 */
#include "core/platform/desktop.hpp"

namespace quorvel::platform {

std::vector<std::string> filter_patterns(const FileFilter& filter) {
  std::vector<std::string> patterns;
  for (const std::string& extension : filter.extensions) {
    std::string pattern = "*.";
    for (char c : extension) {
      const bool lower = c >= 'a' && c <= 'z';
      const bool upper = c >= 'A' && c <= 'Z';
      if (lower || upper) {
        pattern += '[';
        pattern += static_cast<char>(lower ? c : c - 'A' + 'a');
        pattern += static_cast<char>(upper ? c : c - 'a' + 'A');
        pattern += ']';
      } else {
        // Digits and other bytes stay as they are, so "7z" gives "*.7[zZ]".
        pattern += c;
      }
    }
    patterns.push_back(std::move(pattern));
  }
  return patterns;
}

}  // namespace quorvel::platform
