#pragma once
// Fetching the manifest and the release file: HTTPS only, redirects included, within a size cap
// and time-outs. The updater depends on this interface alone; the program uses libcurl.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.hpp"

namespace quorvel::updates {

struct FetchLimits {
  std::uint64_t max_bytes = 0;  // more than this is refused, whether stated or received
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds total_timeout{60};
};

// Called for every received chunk with its size and the total the server stated, if any.
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // The whole body of a successful (2xx) response, or the failure's text.
  virtual Result<std::string> get(const std::string& url, const FetchLimits& limits,
                                  const ChunkCallback& on_chunk = {}) = 0;
};

struct FetchPolicy {
  // Loopback addresses are refused unless a test build allows them: a release must come from the
  // network, never from something listening on this machine.
  bool allow_loopback = false;
  // A certificate bundle trusted instead of the system's (test builds, for their own server).
  std::string ca_file;
  std::string user_agent = "Quorvel";
};

std::shared_ptr<Fetcher> make_curl_fetcher(FetchPolicy policy);

}  // namespace quorvel::updates
