#pragma once
// Cover art: what a player names as its cover (a file, a data URL or an HTTPS address) becomes a
// small picture in a data URL. The sources are checked here; decoding, scaling and downloads go
// through the platform's cover tools.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/media_source.hpp"

namespace quorvel {

// Pictures from 1 byte up to this size are read; anything larger is never read.
inline constexpr std::size_t COVER_MAX_BYTES = 8 * 1024 * 1024;
// The longer side of the picture carried in every publication.
inline constexpr std::uint32_t COVER_MAX_SIDE = 160;
// The most pixels a picture may have to be decoded for a cover. Decoding holds the whole picture
// at up to four bytes a pixel, so this is 64 MiB at most; a larger picture is no cover, since a
// small, well-compressed file may otherwise ask for gigabytes.
inline constexpr std::uint64_t COVER_MAX_PIXELS = 4096ull * 4096;

// The image type of a picture's first bytes, or none when it is no picture we show.
std::optional<std::string_view> cover_mime(std::span<const std::uint8_t> bytes);

// The size a picture is shrunk to: its longer side at most COVER_MAX_SIDE, never enlarged, each
// side rounded to the nearest pixel and at least 1.
platform::PixelSize cover_fit(platform::PixelSize size);

// The size a picture's header states, read without decoding it (JPEG, PNG, GIF, BMP and WebP; for
// a GIF the screen together with every frame). None when the header cannot be read.
std::optional<platform::PixelSize> cover_header_size(std::span<const std::uint8_t> bytes);

// The size a picture of the given size is shrunk to, or none when it has more pixels than a
// cover is decoded from.
std::optional<platform::PixelSize> cover_plan(platform::PixelSize size);

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Standard alphabet, "=" padding optional, white space skipped; none for anything else.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Where a cover comes from.
enum class CoverSource { File, Data, Https, Refused };
CoverSource cover_source(std::string_view url);

// The bytes behind a cover address, or an error naming why there are none. Files must be regular
// files of the allowed size (checked before reading); data URLs are decoded; HTTPS addresses are
// fetched with the given tools; every other scheme is refused.
Result<std::vector<std::uint8_t>> load_cover_bytes(const std::string& url,
                                                   platform::CoverTools& tools);

// The cover as a data URL: loaded, sniffed, shrunk and encoded. None when there is no usable
// picture: a picture that looks like one but cannot be decoded is no cover either. Failures are
// logged as warnings.
std::optional<std::string> read_cover(const std::string& url, platform::CoverTools& tools);

}  // namespace quorvel
