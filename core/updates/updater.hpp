#pragma once
// The updater: reads the signed manifest from the update endpoint, decides whether it offers a
// newer release for this platform, and downloads and verifies that release's file.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/updates/fetcher.hpp"
#include "core/updates/minisign.hpp"

namespace quorvel::updates {

struct UpdaterConfig {
  std::string endpoint;    // https address of the manifest; its signature is at endpoint.minisig
  std::string public_key;  // minisign public key of the releases
  std::string platform;    // the manifest's platform key for this build
  FetchLimits manifest_limits{.max_bytes = 64 * 1024,
                              .connect_timeout = std::chrono::seconds(15),
                              .total_timeout = std::chrono::seconds(30)};
  FetchLimits download_limits{.max_bytes = 256 * 1024 * 1024,
                              .connect_timeout = std::chrono::seconds(15),
                              .total_timeout = std::chrono::seconds(30 * 60)};
};

// A release found by a check: what install_update needs to download and verify it.
struct Release {
  std::string version;
  std::optional<std::string> notes;  // as published, untrimmed
  std::string url;
  std::string signature;  // the .minisig text of the file
};

class Updater {
 public:
  Updater(UpdaterConfig config, std::shared_ptr<Fetcher> fetcher);

  // A release newer than `current_version`, none when there is none (or none for this
  // platform), or the failure: unreachable, too large, a manifest or signature that is not right.
  Result<std::optional<Release>> check(const std::string& current_version) const;

  // The release file's bytes, only once their signature has checked out.
  Result<std::string> download(const Release& release, const ChunkCallback& on_chunk) const;

  const UpdaterConfig& config() const { return config_; }

 private:
  Result<PublicKey> key() const;

  UpdaterConfig config_;
  std::shared_ptr<Fetcher> fetcher_;
};

}  // namespace quorvel::updates
