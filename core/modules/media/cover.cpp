/*
 * Loads a media cover from a file, data or https address and turns it into a small data address
 * ready for display. read_cover drives the steps: load_cover_bytes fetches with a byte limit,
 * cover_mime recognizes the format by its first bytes, cover_header_size reads the dimensions from
 * the header, and cover_plan refuses too many pixels before the platform's tools shrink the
 * picture. The parsers check lengths before each read, because a header may be cut short or name
 * false sizes. Nothing is kept between calls.
 */
#include "core/modules/media/cover.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/base/log.hpp"

namespace quorvel {

using platform::PixelSize;

namespace {

constexpr const char* TARGET = "quorvel_lib::modules::media::session";
constexpr std::chrono::milliseconds FETCH_TIMEOUT{5000};
// The position of a character is its six-bit value; encoding indexes the table and decoding
// searches it.
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Only the text is lowered, so the prefix must be given in lower case. Just ASCII letters are
// folded, independent of the locale.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%xx" escapes decoded; none for a broken escape, or for an escaped NUL where it would cut a
// file name short.
std::optional<std::string> percent_decode(std::string_view text, bool allow_nul) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must be there: "%4" at the end is broken, while "%20" gives 2 * 16 + 0 = 32, a
    // space. A "+" is left as it is.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0 || (!allow_nul && high == 0 && low == 0)) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

Result<std::vector<std::uint8_t>> read_file_cover(std::string_view url) {
  // file:///path or file://localhost/path; a cover on another host is not ours to read.
  std::string_view rest = url.substr(7);
  // Removes "localhost" but keeps its slash, so the path still begins with "/" for the next test.
  if (starts_with_ci(rest, "localhost/")) rest.remove_prefix(9);
  if (rest.empty() || rest.front() != '/') return fail("not a local file: " + std::string(url));
  // Query and fragment are cut before decoding, so a file name with "%23" keeps its "#".
  const std::size_t query = rest.find_first_of("?#");
  if (query != std::string_view::npos) rest = rest.substr(0, query);
  std::optional<std::string> path = percent_decode(rest, false);
  if (!path) return fail("malformed file address: " + std::string(url));

  std::error_code ec;
  const auto status = std::filesystem::status(*path, ec);
  if (ec) return fail("cannot read " + *path + ": " + ec.message());
  // Leaves out directories, and also pipes and devices, whose size says nothing and whose reading
  // could block.
  if (!std::filesystem::is_regular_file(status)) return fail(*path + " is not a regular file");
  const std::uintmax_t size = std::filesystem::file_size(*path, ec);
  if (ec) return fail("cannot read " + *path + ": " + ec.message());
  if (size == 0 || size > COVER_MAX_BYTES) {
    return fail(*path + " has " + std::to_string(size) + " bytes");
  }
  std::ifstream in(*path, std::ios::binary);
  if (!in) return fail("cannot open " + *path);
  // Read at most one byte past the limit: the file may have grown since its size was read.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Trims the buffer to what really arrived, as the file may also have become shorter. A count
  // beyond the limit shows that it grew.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.empty() || bytes.size() > COVER_MAX_BYTES) return fail(*path + " changed while read");
  return bytes;
}

Result<std::vector<std::uint8_t>> read_data_cover(std::string_view url) {
  const std::size_t comma = url.find(',');
  if (comma == std::string_view::npos) return fail("malformed data address");
  // Skips the five characters of "data:". cover_source has matched them and they hold no comma, so
  // the length cannot go below zero.
  const std::string_view header = url.substr(5, comma - 5);
  const std::string_view payload = url.substr(comma + 1);
  // The payload alone may not pass the limit once decoded; base64 grows by a third.
  if (payload.size() > COVER_MAX_BYTES / 3 * 4 + 4 + COVER_MAX_BYTES / 8) {
    return fail("data address too large");
  }
  // The marker has to end the header, as in "image/png;base64". The media type named there is not
  // used; the bytes decide the format later.
  const bool is_base64 =
      header.size() >= 7 && starts_with_ci(header.substr(header.size() - 7), ";base64");
  std::vector<std::uint8_t> bytes;
  if (is_base64) {
    auto decoded = base64_decode(payload);
    if (!decoded) return fail("malformed base64 in data address");
    bytes = std::move(*decoded);
  } else {
    // An escaped NUL is allowed here, since the result is picture data and not a file name.
    auto decoded = percent_decode(payload, true);
    if (!decoded) return fail("malformed data address");
    bytes.assign(decoded->begin(), decoded->end());
  }
  if (bytes.empty() || bytes.size() > COVER_MAX_BYTES) {
    return fail("data address holds " + std::to_string(bytes.size()) + " bytes");
  }
  return bytes;
}

}  // namespace

// Looks at the signature only, so a match does not mean the rest is intact. The cast to unsigned
// matters where char is signed: 0xFF would otherwise compare as -1. RIFF is a container for other
// formats too, so WebP also needs its name at offset 8.
std::optional<std::string_view> cover_mime(std::span<const std::uint8_t> b) {
  auto is = [&](std::size_t at, std::string_view text) {
    if (b.size() < at + text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (b[at + i] != static_cast<std::uint8_t>(text[i])) return false;
    }
    return true;
  };
  if (is(0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (is(0, "\x89PNG")) return "image/png";
  if (is(0, "GIF8")) return "image/gif";
  if (is(0, "BM")) return "image/bmp";
  if (is(0, "RIFF") && is(8, "WEBP")) return "image/webp";
  return std::nullopt;
}

platform::PixelSize cover_fit(platform::PixelSize size) {
  // At least 1, so an empty size does not divide by zero.
  const std::uint32_t longer = std::max({size.width, size.height, std::uint32_t{1}});
  // The cap of 1.0 means small pictures are never enlarged. If COVER_MAX_SIDE were 100, a 400 x 1
  // picture would scale by 0.25 to 100 x 0.25; the short side rounds to 0 and is raised to 1.
  const double scale = std::min(static_cast<double>(COVER_MAX_SIDE) / longer, 1.0);
  auto side = [&](std::uint32_t length) {
    const double scaled = std::round(length * scale);  // halves away from zero
    const double clamped = std::clamp(scaled, 0.0, 4294967295.0);
    return std::max(static_cast<std::uint32_t>(clamped), std::uint32_t{1});
  };
  return {side(size.width), side(size.height)};
}

namespace {

// Lowest byte first: 0x34 0x12 gives 0x1234, where read_be gives 0x3412. Neither checks bounds, so
// callers must have made sure that at + count fits; a count above 4 would lose the high bytes.
std::uint32_t read_le(std::span<const std::uint8_t> b, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | b[at + static_cast<std::size_t>(i)];
  return value;
}

std::uint32_t read_be(std::span<const std::uint8_t> b, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | b[at + static_cast<std::size_t>(i)];
  return value;
}

// Subtracts instead of adding to the offset, so a large one cannot overflow the comparison.
bool has(std::span<const std::uint8_t> b, std::size_t at, std::string_view text) {
  if (b.size() < at || b.size() - at < text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (b[at + i] != static_cast<std::uint8_t>(text[i])) return false;
  }
  return true;
}

std::optional<PixelSize> png_size(std::span<const std::uint8_t> b) {
  // The header chunk comes first, right after the signature.
  if (b.size() < 24 || !has(b, 12, "IHDR")) return std::nullopt;
  // Eight signature bytes, then the chunk's length and its type at 12, put the width at 16 and the
  // height at 20.
  return PixelSize{read_be(b, 16, 4), read_be(b, 20, 4)};
}

// Walks from segment to segment until a frame header names the size. Every pass must begin on a
// 0xFF, or the walk has lost its place and gives up.
std::optional<PixelSize> jpeg_size(std::span<const std::uint8_t> b) {
  std::size_t at = 2;  // past the start of image
  while (at < b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    while (at < b.size() && b[at] == 0xFF) ++at;  // fill bytes
    if (at >= b.size()) return std::nullopt;
    const std::uint8_t marker = b[at++];
    // Markers that stand alone.
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01 || marker == 0xD8) continue;
    // The image data or its end before any frame header: no size to be had.
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;
    if (at + 2 > b.size()) return std::nullopt;
    // The length counts its own two bytes but not the marker, so adding it lands on the next
    // marker: a segment whose length field is at 4 and says 16 leads to 20.
    const std::uint32_t length = read_be(b, at, 2);
    if (length < 2) return std::nullopt;
    // C4, C8 and CC lie within the range of frame markers but are not frame headers.
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Length (2), precision (1), height (2) and width (2) make seven bytes. The height comes
      // before the width.
      if (length < 7 || at + 7 > b.size()) return std::nullopt;
      return PixelSize{read_be(b, at + 5, 2), read_be(b, at + 3, 2)};
    }
    at += length;
  }
  return std::nullopt;
}

// Skips a run of data sub-blocks; false when the bytes end first.
bool skip_gif_blocks(std::span<const std::uint8_t> b, std::size_t& at) {
  // Each block starts with its byte count, and a count of 0 ends the run. A count may carry the
  // position past the end, which the loop condition catches.
  while (at < b.size()) {
    const std::uint8_t count = b[at++];
    if (count == 0) return true;
    at += count;
  }
  return false;
}

std::optional<PixelSize> gif_size(std::span<const std::uint8_t> b) {
  if (b.size() < 13) return std::nullopt;
  PixelSize size{read_le(b, 6, 2), read_le(b, 8, 2)};
  std::size_t at = 13;
  // The low three bits n stand for a colour table of 2^(n+1) entries of three bytes: n = 7 gives 3
  // << 8 = 768 bytes to skip.
  if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);
  // A frame may reach past the screen the file names; a decoder may make room for it, so every
  // frame counts. A file cut short counts with the frames it has.
  while (at < b.size()) {
    const std::uint8_t block = b[at++];
    if (block == 0x3B) break;  // the trailer
    if (block == 0x21) {
      // Steps over the extension's label, then over its data.
      if (++at > b.size() || !skip_gif_blocks(b, at)) break;
    } else if (block == 0x2C) {
      // The nine bytes are left, top, width and height with two bytes each, and the flags.
      if (at + 9 > b.size()) break;
      // A frame 100 wide at left offset 10 needs 110 columns. Two 16-bit values cannot overflow
      // the 32-bit sum.
      size.width = std::max(size.width, read_le(b, at, 2) + read_le(b, at + 4, 2));
      size.height = std::max(size.height, read_le(b, at + 2, 2) + read_le(b, at + 6, 2));
      const std::uint8_t flags = b[at + 8];
      at += 9;
      if (flags & 0x80) at += 3u << ((flags & 7) + 1);
      if (++at > b.size() || !skip_gif_blocks(b, at)) break;  // code size, then the data
    } else {
      break;
    }
  }
  return size;
}

std::optional<PixelSize> bmp_size(std::span<const std::uint8_t> b) {
  if (b.size() < 18) return std::nullopt;
  const std::uint32_t header = read_le(b, 14, 4);
  // The oldest header form has 12 bytes and stores 16-bit sides; the longer ones use signed 32-bit
  // sides.
  if (header == 12) {
    if (b.size() < 22) return std::nullopt;
    return PixelSize{read_le(b, 18, 2), read_le(b, 20, 2)};
  }
  if (header < 16 || b.size() < 26) return std::nullopt;
  const auto width = static_cast<std::int32_t>(read_le(b, 18, 4));
  const auto height = static_cast<std::int32_t>(read_le(b, 22, 4));
  // A negative height stores the rows top down; a negative width is no picture.
  if (width < 0) return std::nullopt;
  // Negated as unsigned, so -300 gives 300 and the lowest 32-bit value gives 2147483648 without
  // signed overflow.
  const std::uint32_t rows =
      height < 0 ? 0u - static_cast<std::uint32_t>(height) : static_cast<std::uint32_t>(height);
  return PixelSize{static_cast<std::uint32_t>(width), rows};
}

// Each of the three WebP variants stores its size differently. The extended form holds each side
// minus one in three bytes.
std::optional<PixelSize> webp_size(std::span<const std::uint8_t> b) {
  if (has(b, 12, "VP8X") && b.size() >= 30) {
    return PixelSize{read_le(b, 24, 3) + 1, read_le(b, 27, 3) + 1};
  }
  if (has(b, 12, "VP8 ") && b.size() >= 30 && has(b, 23, "\x9D\x01\x2A")) {
    // The lossy form keeps the side in the low 14 bits; the top two bits are a scaling hint and
    // are masked off.
    return PixelSize{read_le(b, 26, 2) & 0x3FFF, read_le(b, 28, 2) & 0x3FFF};
  }
  if (has(b, 12, "VP8L") && b.size() >= 25 && b[20] == 0x2F) {
    // The lossless form packs both sides minus one, 14 bits each: 802915 has 99 in the low bits
    // and 49 above them, so 100 x 50.
    const std::uint32_t bits = read_le(b, 21, 4);
    return PixelSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  return std::nullopt;
}

}  // namespace

std::optional<PixelSize> cover_header_size(std::span<const std::uint8_t> bytes) {
  const std::optional<std::string_view> mime = cover_mime(bytes);
  if (!mime) return std::nullopt;
  if (*mime == "image/png") return png_size(bytes);
  if (*mime == "image/jpeg") return jpeg_size(bytes);
  if (*mime == "image/gif") return gif_size(bytes);
  if (*mime == "image/bmp") return bmp_size(bytes);
  // WebP is the one type left from cover_mime; a format added there needs its own branch here.
  return webp_size(bytes);
}

std::optional<PixelSize> cover_plan(PixelSize size) {
  // Multiplied in 64 bits, because 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
  if (static_cast<std::uint64_t>(size.width) * size.height > COVER_MAX_PIXELS) return std::nullopt;
  return cover_fit(size);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes become four groups of six bits: "Man" gives "TWFu".
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(ALPHABET[(n >> 18) & 63]);
    out.push_back(ALPHABET[(n >> 12) & 63]);
    out.push_back(ALPHABET[(n >> 6) & 63]);
    out.push_back(ALPHABET[n & 63]);
  }
  const std::size_t left = bytes.size() - i;
  // One byte left gives two characters and "==", two give three and "=": "M" becomes "TQ==".
  if (left > 0) {
    std::uint32_t n = bytes[i] << 16;
    if (left == 2) n |= bytes[i + 1] << 8;
    out.push_back(ALPHABET[(n >> 18) & 63]);
    out.push_back(ALPHABET[(n >> 12) & 63]);
    out.push_back(left == 2 ? ALPHABET[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  int padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding > 0) return std::nullopt;  // data after the padding
    // Searches exactly 64 characters, so a NUL in the text does not match the table's own
    // terminator.
    const char* at = std::char_traits<char>::find(ALPHABET, 64, c);
    if (at == nullptr) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(at - ALPHABET);
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // A single leftover character holds six bits, too few for a byte. Missing padding is accepted.
  if (count == 1 || padding > 2) return std::nullopt;
  // Two characters hold 12 bits, of which the low four are filler: "TQ" is 1232, and 1232 >> 4 is
  // 77, "M". Three hold 18 bits with two of filler.
  if (count == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  }
  return out;
}

// The scheme alone decides, in any letter case. Everything else, plain http included, is refused.
CoverSource cover_source(std::string_view url) {
  if (starts_with_ci(url, "file://")) return CoverSource::File;
  if (starts_with_ci(url, "data:")) return CoverSource::Data;
  if (starts_with_ci(url, "https://")) return CoverSource::Https;
  return CoverSource::Refused;
}

Result<std::vector<std::uint8_t>> load_cover_bytes(const std::string& url,
                                                   platform::CoverTools& tools) {
  switch (cover_source(url)) {
    case CoverSource::File:
      return read_file_cover(url);
    case CoverSource::Data:
      return read_data_cover(url);
    case CoverSource::Https: {
      auto fetched = tools.fetch_https(url, COVER_MAX_BYTES, FETCH_TIMEOUT);
      if (!fetched) return fail(fetched.error());
      // A first gate that stops an error page, for instance; read_cover still judges the bytes
      // themselves.
      if (!fetched.value().content_type.starts_with("image/")) {
        return fail("not an image: " + fetched.value().content_type);
      }
      // The limit was handed to the fetch and is tested again on what came back, so every source
      // obeys the same rule.
      if (fetched.value().bytes.empty() || fetched.value().bytes.size() > COVER_MAX_BYTES) {
        return fail("the server sent " + std::to_string(fetched.value().bytes.size()) + " bytes");
      }
      return std::move(fetched.value().bytes);
    }
    case CoverSource::Refused:
      break;
  }
  return fail("unsupported cover address");
}

std::optional<std::string> read_cover(const std::string& url, platform::CoverTools& tools) {
  auto bytes = load_cover_bytes(url, tools);
  if (!bytes) {
    log::warn(TARGET, "media: no cover: " + bytes.error());
    return std::nullopt;
  }
  // Bytes of an unknown format give no cover and, unlike the other failures before shrinking, no
  // log entry.
  if (!cover_mime(bytes.value())) return std::nullopt;
  // The size is checked before anything is decoded: decoding holds the whole picture.
  const std::optional<PixelSize> size = cover_header_size(bytes.value());
  if (!size) {
    log::warn(TARGET, "media: no cover: the size of the picture cannot be read");
    return std::nullopt;
  }
  if (!cover_plan(*size)) {
    log::warn(TARGET, "media: no cover: the picture has " + std::to_string(size->width) + " x " +
                          std::to_string(size->height) + " pixels, too many to decode");
    return std::nullopt;
  }
  // The tool receives cover_plan as a function, not the size computed from the header above.
  auto shrunk = tools.shrink(bytes.value(), cover_plan);
  if (!shrunk) {
    log::warn(TARGET, "media: cannot shrink the cover: " + shrunk.error());
    return std::nullopt;
  }
  // Asked again of the shrunk bytes, whose format may differ from the source's; the type in the
  // address has to describe what it carries.
  const std::optional<std::string_view> mime = cover_mime(shrunk.value());
  if (!mime) return std::nullopt;
  return "data:" + std::string(*mime) + ";base64," + base64_encode(shrunk.value());
}

}  // namespace quorvel
