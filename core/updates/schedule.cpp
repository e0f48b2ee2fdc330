/*
 * Decides from the values passed in whether a check is due, and keeps just enough state to report
 * download progress only when the shown percentage changes.
 */
#include "core/updates/schedule.hpp"

#include <algorithm>

namespace quorvel::updates {

bool check_due(bool enabled, std::optional<Clock::time_point> last_check, Clock::time_point now) {
  if (!enabled) return false;
  if (!last_check) return true;
  if (now < *last_check) return true;
  return now - *last_check >= CHECK_INTERVAL;
}

std::optional<DownloadProgress::Report> DownloadProgress::on_chunk(
    std::size_t chunk, std::optional<std::uint64_t> total) {
  received_ += chunk;
  if (total && *total > 0) {
    // With 50 of 200 bytes received this gives 25; the cap keeps a server that understated the
    // size from passing 100.
    const std::uint64_t percent = std::min<std::uint64_t>(received_ * 100 / *total, 100);
    const auto value = static_cast<std::uint8_t>(percent);
    if (last_ && *last_ == value) return std::nullopt;
    last_ = value;
    return Report{value};
  }
  if (!last_) return std::nullopt;
  // Forgetting the percentage makes later chunks without a total silent.
  last_.reset();
  return Report{std::nullopt};
}

}  // namespace quorvel::updates
