/*
 * Turns the manifest's JSON text into a Manifest and names the platform key under which this build
 * looks up its release. Parsing stops at the first missing or mistyped field and returns an error
 * that names it, so a caller never sees a half-filled Manifest. Only the shape is checked here:
 * the version stays plain text until Updater::check parses it, and fields not asked for are
 * ignored.
 */
#include "core/updates/manifest.hpp"

#include "core/base/json.hpp"

namespace quorvel::updates {

namespace {

// A missing field and one of another type give the same error. The where text is added to the
// message only, for example " for linux-x86_64", to tell which platform entry is at fault.
Result<std::string> string_field(const Json& object, std::string_view key, std::string_view where) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return fail("the manifest has no text \"" + std::string(key) + "\"" + std::string(where));
  }
  return found->get<std::string>();
}

// Missing and null both mean no value, while a value of another type is an error. The outer Result
// carries that error and the inner optional the absence.
Result<std::optional<std::string>> optional_string(const Json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return fail("the manifest's \"" + std::string(key) + "\" is not text");
  return std::optional<std::string>(found->get<std::string>());
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  Result<Json> parsed = parse_json(text);
  if (!parsed) return fail("the manifest is not JSON: " + parsed.error());
  const Json& json = parsed.value();
  if (!json.is_object()) return fail("the manifest is not a JSON object");
  Manifest manifest;
  Result<std::string> version = string_field(json, "version", "");
  if (!version) return fail(version.error());
  manifest.version = std::move(version.value());
  auto notes = optional_string(json, "notes");
  if (!notes) return fail(notes.error());
  manifest.notes = std::move(notes.value());
  auto pub_date = optional_string(json, "pubDate");
  if (!pub_date) return fail(pub_date.error());
  manifest.pub_date = std::move(pub_date.value());

  auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object()) {
    return fail("the manifest has no \"platforms\" object");
  }
  // Every entry is checked, not just the one for this platform, so a single malformed entry
  // refuses the whole manifest. An empty object passes and leaves the map empty.
  for (const auto& [name, entry] : platforms->items()) {
    if (!entry.is_object()) return fail("the manifest's platform " + name + " is not an object");
    const std::string where = " for " + name;
    Result<std::string> url = string_field(entry, "url", where);
    if (!url) return fail(url.error());
    Result<std::string> signature = string_field(entry, "signature", where);
    if (!signature) return fail(signature.error());
    manifest.platforms.emplace(
        name, PlatformRelease{std::move(url.value()), std::move(signature.value())});
  }
  return manifest;
}

// Fixed at compile time, so a 32-bit build on a 64-bit system still asks for i686. The result must
// match a key under "platforms" exactly: a 64-bit ARM build for Linux gives "linux-aarch64". A
// system that is neither Windows nor Apple's is named linux.
std::string current_platform() {
#if defined(__x86_64__)
  constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
  constexpr std::string_view arch = "aarch64";
#elif defined(__i386__)
  constexpr std::string_view arch = "i686";
#else
  constexpr std::string_view arch = "unknown";
#endif
#if defined(_WIN32)
  return "windows-" + std::string(arch);
#elif defined(__APPLE__)
  return "darwin-" + std::string(arch);
#else
  return "linux-" + std::string(arch);
#endif
}

}  // namespace quorvel::updates
