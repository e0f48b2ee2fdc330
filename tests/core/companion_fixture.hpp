#pragma once
// Companion packs made by the tests themselves: PNG sheets from pixel rules, zip archives from
// named entries. No binary fixture is kept in the tree.
#include <spng.h>
#include <zip.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::testing {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

// An 8-bit RGBA PNG of width x height whose pixels `pixel(x, y)` paints.
inline std::string make_png(std::uint32_t width, std::uint32_t height,
                            const std::function<Rgba(std::uint32_t, std::uint32_t)>& pixel) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgba c = pixel(x, y);
      std::uint8_t* p = rgba.data() + (std::size_t{y} * width + x) * 4;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = c.a;
    }
  }
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx, &ihdr);
  if (spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) {
    spng_ctx_free(ctx);
    throw std::runtime_error("cannot encode the test PNG");
  }
  size_t size = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(ctx, &size, &error);
  std::string png(static_cast<const char*>(buffer), size);
  free(buffer);
  spng_ctx_free(ctx);
  return png;
}

// A sheet whose pictures are all drawn in one colour.
inline std::string solid_png(std::uint32_t width, std::uint32_t height) {
  return make_png(width, height, [](std::uint32_t, std::uint32_t) { return Rgba{0, 0, 0, 255}; });
}

inline std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

// A PNG that is only a signature and a header: enough to claim any size.
inline std::string png_header_only(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                                   std::uint8_t color_type) {
  const auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  std::string chunk = "IHDR" + be32(width) + be32(height);
  chunk += static_cast<char>(depth);
  chunk += static_cast<char>(color_type);
  chunk += std::string(3, '\0');
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + chunk + be32(crc32_of(chunk));
}

struct ZipEntry {
  std::string name;
  std::string bytes;
  zip_int32_t method = ZIP_CM_DEFLATE;
  bool link = false;  // marked as a symbolic link
};

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  for (const ZipEntry& entry : entries) {
    zip_source_t* data = zip_source_buffer(zip, entry.bytes.data(), entry.bytes.size(), 0);
    const zip_int64_t index = zip_file_add(zip, entry.name.c_str(), data, ZIP_FL_ENC_RAW);
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), entry.method, 0);
    if (entry.link) {
      zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       0120777U << 16);
    }
  }
  if (zip_close(zip) != 0) throw std::runtime_error(zip_strerror(zip));
  zip_source_open(buffer);
  std::string out;
  char chunk[4096];
  zip_int64_t got = 0;
  while ((got = zip_source_read(buffer, chunk, sizeof chunk)) > 0) out.append(chunk, got);
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

// The archive with the local header of entry `name` broken (its signature overwritten), as a
// damaged copy leaves it: the central directory still lists the entry where it was.
inline std::string break_local_header(std::string zip, std::string_view name) {
  constexpr std::string_view SIGNATURE("PK\x03\x04", 4);
  for (size_t at = zip.find(SIGNATURE); at != std::string::npos; at = zip.find(SIGNATURE, at + 1)) {
    if (zip.compare(at + 30, name.size(), name) == 0) {
      zip[at + 2] = 'X';
      return zip;
    }
  }
  throw std::runtime_error("no local header for " + std::string(name));
}

// The archive with `comment` as its archive comment (after the end record, whose last field is
// the comment's length).
inline std::string with_comment(std::string zip, std::string_view comment) {
  const size_t length = zip.size() - 2;
  zip[length] = static_cast<char>(comment.size() & 0xFF);
  zip[length + 1] = static_cast<char>(comment.size() >> 8);
  return zip + std::string(comment);
}

// A manifest with the two required states, each looping over `frames`.
inline std::string simple_manifest(const std::string& extra = "",
                                   const std::string& frames = "[0]") {
  return R"({"name":"Pixel","frameWidth":24,"frameHeight":16)" + extra +
         R"(,"animations":{"neutral":{"frames":)" + frames + R"(},"active":{"frames":)" + frames +
         "}}}";
}

}  // namespace quorvel::testing
