#pragma once
// The update manifest published at the update endpoint, a small JSON document:
//
//   {"version": "0.2.0", "notes": "…", "pubDate": "2026-12-01T09:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/quorvel-0.2.0-linux-x86_64.run",
//                                   "signature": "<the text of the file's .minisig>"}}}
//
// The manifest itself is signed too: its minisign signature is served beside it, at the same
// address with ".minisig" appended.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace quorvel::updates {

struct PlatformRelease {
  std::string url;
  std::string signature;  // the .minisig text of the file at url
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformRelease, std::less<>> platforms;
};

Result<Manifest> parse_manifest(std::string_view text);

// The platform key of this build: "linux-x86_64", "linux-aarch64", ...
std::string current_platform();

}  // namespace quorvel::updates
