// The update endpoint and release key come from the build (CMake cache values), so that no key
// is written into the sources and a test build can carry its own.
#include "core/updates/manifest.hpp"
#include "core/updates/updates.hpp"

#ifndef QUORVEL_UPDATE_ENDPOINT
#define QUORVEL_UPDATE_ENDPOINT ""
#endif
#ifndef QUORVEL_UPDATE_PUBLIC_KEY
#define QUORVEL_UPDATE_PUBLIC_KEY ""
#endif

namespace quorvel::updates {

UpdaterConfig build_updater_config() {
  UpdaterConfig config;
  config.endpoint = QUORVEL_UPDATE_ENDPOINT;
  config.public_key = QUORVEL_UPDATE_PUBLIC_KEY;
  config.platform = current_platform();
  return config;
}

FetchPolicy build_fetch_policy(const std::string& version) {
  FetchPolicy policy;
  policy.user_agent = "Quorvel/" + version;
#ifdef QUORVEL_UPDATE_TEST_SERVER
  // Test builds only: their update server listens on this machine with its own certificate.
  policy.allow_loopback = true;
  policy.ca_file = QUORVEL_UPDATE_TEST_CA;
#endif
  return policy;
}

}  // namespace quorvel::updates
