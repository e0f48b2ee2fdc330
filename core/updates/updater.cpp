/*
 * Finds a newer signed release and downloads it, accepting bytes only after their minisign
 * signature has been checked with the key of the build. check fetches and verifies the manifest
 * and returns a Release; download takes that Release and fetches the file it names. Neither method
 * changes the Updater, so whatever one learns reaches the other only through the Release.
 */
#include "core/updates/updater.hpp"

#include "core/base/log.hpp"
#include "core/updates/manifest.hpp"
#include "core/updates/semver.hpp"

namespace quorvel::updates {

namespace {
constexpr std::string_view TARGET = "quorvel_lib::updates";
}  // namespace

Updater::Updater(UpdaterConfig config, std::shared_ptr<Fetcher> fetcher)
    : config_(std::move(config)), fetcher_(std::move(fetcher)) {}

// Parsed anew on each call, so a missing or malformed key fails check and download before they
// touch the network.
Result<PublicKey> Updater::key() const {
  if (config_.public_key.empty()) return fail("this build has no update key");
  Result<PublicKey> key = parse_public_key(config_.public_key);
  if (!key) return fail("the update key of this build: " + key.error());
  return key;
}

Result<std::optional<Release>> Updater::check(const std::string& current_version) const {
  Result<PublicKey> key = this->key();
  if (!key) return fail(key.error());
  // Parsed before any request, so a running version that cannot be compared costs no traffic.
  Result<SemVer> current = parse_semver(current_version);
  if (!current) return fail("the running version: " + current.error());

  Result<std::string> manifest_text = fetcher_->get(config_.endpoint, config_.manifest_limits);
  if (!manifest_text) return fail(manifest_text.error());
  // A signature file is a few hundred bytes; the manifest's cap bounds it too.
  Result<std::string> manifest_signature =
      fetcher_->get(config_.endpoint + ".minisig", config_.manifest_limits);
  if (!manifest_signature) return fail(manifest_signature.error());
  // The signature covers the exact bytes received, so it is checked on the raw text, and the JSON
  // parser sees nothing that has not passed.
  Result<std::string> verified =
      verify_signature(key.value(), manifest_text.value(), manifest_signature.value());
  if (!verified) return fail("the manifest: " + verified.error());

  Result<Manifest> manifest = parse_manifest(manifest_text.value());
  if (!manifest) return fail(manifest.error());
  Result<SemVer> remote = parse_semver(manifest.value().version);
  if (!remote) return fail("the manifest's version: " + remote.error());
  // Only a newer release is offered: an older or equal one (a replayed old manifest, a
  // withdrawn release) is no reason to install anything.
  if (!is_newer(remote.value(), current.value())) return std::optional<Release>();

  // A missing platform is not an error: the caller gets the same empty result as when there is
  // nothing newer, and only the log tells them apart.
  auto entry = manifest.value().platforms.find(config_.platform);
  if (entry == manifest.value().platforms.end()) {
    log::info(TARGET,
              "version " + manifest.value().version + " has no release for " + config_.platform);
    return std::optional<Release>();
  }
  // The file's signature comes out of the verified manifest, which ties the later download to what
  // the release key signed.
  return std::optional<Release>(Release{manifest.value().version, manifest.value().notes,
                                        entry->second.url, entry->second.signature});
}

Result<std::string> Updater::download(const Release& release, const ChunkCallback& on_chunk) const {
  Result<PublicKey> key = this->key();
  if (!key) return fail(key.error());
  Result<std::string> bytes = fetcher_->get(release.url, config_.download_limits, on_chunk);
  if (!bytes) return fail(bytes.error());
  // The whole file is in memory by now and is handed on only if it matches. Chunk callbacks have
  // already run by this point, so full progress does not mean that the file was accepted.
  Result<std::string> verified = verify_signature(key.value(), bytes.value(), release.signature);
  if (!verified) return fail(release.url + ": " + verified.error());
  return bytes;
}

}  // namespace quorvel::updates
