/*
 * Serves embedded files by scanning the table for the exact path and decompressing the match
 * afresh on each call; nothing is cached.
 */
#include "core/base/assets.hpp"

#include <brotli/decode.h>

namespace quorvel {

std::optional<ServedAsset> find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
    path = path.substr(0, cut);
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : table) {
    if (path != asset.path) continue;
    ServedAsset out{asset.mime, std::string(asset.original_size, '\0')};
    size_t size = out.bytes.size();
    // The size goes in as the buffer's capacity and comes back as the bytes written, so a short
    // stream fails too.
    if (BrotliDecoderDecompress(asset.size, asset.data, &size,
                                reinterpret_cast<uint8_t*>(out.bytes.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.original_size) {
      return std::nullopt;
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace quorvel
