#pragma once
// The front end's files, compiled into the program brotli-compressed.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/index-....js"
  const char* mime;
  const unsigned char* data;  // brotli stream
  std::size_t size;
  std::size_t original_size;
};

// Defined by the generated asset table linked into the program.
std::span<const EmbeddedAsset> embedded_assets();

struct ServedAsset {
  std::string mime;
  std::string bytes;
};

// Looks a request path up ("/" means "/index.html"; a query or fragment is ignored) and returns
// the decompressed bytes, or nothing when the path is unknown or the data is damaged.
std::optional<ServedAsset> find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// The content security policy sent with every asset.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

}  // namespace quorvel
