/*
 * Turns a companion pack, a folder or a zip, into a checked definition of pictures and animations,
 * and builds a template zip to start from. Both loaders read the manifest first, because it names
 * the sheet, and then meet in one build step that decodes the PNG and cuts it into pictures. That
 * step carries a shared context through the animations, so pictures, colours and the count of
 * references add up over the whole pack. Problems are returned as error values, and the first one
 * found ends the load. Reading from disk, unpacking and decoding each have a size limit of their
 * own.
 */
#include "core/companion/pack.hpp"

#include <fcntl.h>
#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <unordered_map>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

using Kind = PackError::Kind;

// Covers errors that need a kind and at most one text; build_frames fills PackError itself where
// the offending reference or picture number must go along.
PackError error_of(Kind kind, std::string text = {}) {
  return PackError{.kind = kind, .text = std::move(text)};
}

// Indexed by the number of colours met so far, so MAX_COLORS must not exceed the 62 characters
// here. '.' and '#' are left out because build_frames uses them for clear and tinted pixels.
constexpr std::string_view PALETTE_LETTERS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// An animation whose name is neither here nor in MOOD_NAMES makes build_definition refuse the
// pack. The match is exact, so "Active" is unknown.
constexpr std::array<std::string_view, 6> STATE_NAMES{"neutral",  "active",  "attention",
                                                      "question", "success", "error"};
constexpr std::array<std::string_view, 8> MOOD_NAMES{"run",   "stretch", "dance",  "watch",
                                                     "sleep", "alarm",   "petted", "idle"};
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> ANIMATION_FALLBACKS{{
    {"attention", "active"},
    {"question", "active"},
    {"error", "active"},
    {"success", "neutral"},
}};
// Decoding stops here whatever the sheet's size: a small file must not ask for a huge picture.
constexpr std::uint64_t MAX_DECODED_BYTES = 536'870'912;

bool is_state(std::string_view name) {
  return std::find(STATE_NAMES.begin(), STATE_NAMES.end(), name) != STATE_NAMES.end();
}
bool is_mood(std::string_view name) {
  return std::find(MOOD_NAMES.begin(), MOOD_NAMES.end(), name) != MOOD_NAMES.end();
}

// ---- Frame references -------------------------------------------------------------------------

// A number as a reference writes it: surrounding white space, an optional "+", decimal digits.
std::optional<std::uint32_t> reference_number(std::string_view text) {
  // The trimmed string must stay alive while `digits` views it. Space is removed only outside the
  // sign: " +7 " gives 7, while "+ 7" is refused because the inner space is not a digit.
  const std::string trimmed = trim_space(text);
  std::string_view digits = trimmed;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value can never wrap: 4294967295 passes, 4294967296
    // is refused, and a longer run of digits stops at the same point.
    if (value > 0xFFFF'FFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// What the build_frames calls of one build_definition call share. It owns the cache and the colour
// tables but only borrows the decoded pixels and the picture list, which must outlive it and stay
// where they are.
struct SheetContext {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Four bytes per pixel in R, G, B, A order, rows from the top with no padding between them.
  const std::vector<std::uint8_t>* rgba = nullptr;
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  std::uint32_t columns = 0;
  // Columns times rows of the sheet; valid picture numbers run from 0 to one less than this.
  std::uint64_t picture_count = 0;
  ColorMode mode = ColorMode::Tint;
  // Sheet picture number to its place in `pictures`: each picture is converted and held once,
  // however often the animations name it.
  std::unordered_map<std::uint32_t, PictureIndex> cache;
  // Points at the definition being built, so pictures land there directly and a PictureIndex is a
  // place in that list.
  std::vector<CompanionPicture>* pictures = nullptr;
  std::unordered_map<std::uint32_t, char> palette;  // 0xRRGGBB to its character
  // Colours in the order they were first met: entry i has the character PALETTE_LETTERS[i]. It
  // gives build_definition a fixed order to walk, which the unordered map does not.
  std::vector<std::uint32_t> palette_order;
  std::size_t resolved = 0;  // pictures named so far in this build
};

// Turns one list of references into places in the shared picture list, in the order written and
// with repeats kept, since a repeat holds a picture longer. An empty list gives an empty result;
// the caller decides whether that is an error.
std::variant<PictureList, PackError> build_frames(SheetContext& context, const std::string& name,
                                                  const std::vector<FrameRef>& refs) {
  // Resolve every reference before any picture is built.
  std::vector<std::uint32_t> numbers;
  for (const FrameRef& ref : refs) {
    if (const auto* number = std::get_if<std::uint32_t>(&ref)) {
      numbers.push_back(*number);
    } else {
      const std::string& text = std::get<std::string>(ref);
      // Prepared once for the ways a text can fail; it carries both the animation's name and the
      // reference as written.
      const PackError invalid{.kind = Kind::InvalidFrame, .text = name, .frame = text};
      // Splits at the first dash only. "-3" fails because its left side is empty, and "1-2-3"
      // fails because "2-3" is not a number.
      const size_t dash = text.find('-');
      if (dash == std::string::npos) {
        const std::optional<std::uint32_t> one = reference_number(text);
        if (!one) return invalid;
        numbers.push_back(*one);
      } else {
        const std::optional<std::uint32_t> a = reference_number(text.substr(0, dash));
        const std::optional<std::uint32_t> b = reference_number(text.substr(dash + 1));
        // The comparison of the ends must come before the subtraction, which would wrap for a
        // reversed range. "0-511" is the longest form allowed, 512 pictures; "3-3" is one picture
        // and "5-2" is refused.
        if (!a || !b || *a > *b || *b - *a > 511) return invalid;
        // The counter is 64 bits wide so that the loop still ends when the upper number is the
        // largest 32-bit value; a 32-bit counter would wrap to 0 and go on.
        for (std::uint64_t n = *a; n <= *b; ++n) numbers.push_back(static_cast<std::uint32_t>(n));
      }
    }
    // Checked after each reference rather than at the end, so the list can pass the limit by no
    // more than one range before the build stops.
    if (context.resolved + numbers.size() > MAX_RESOLVED_PICTURES) {
      return error_of(Kind::TooManyReferences);
    }
  }
  // Repeats count too: ["0-3", 2] adds 5. The sum runs on through all lists of all animations, so
  // splitting references over many scenes does not get a pack a larger allowance.
  context.resolved += numbers.size();

  PictureList pictures;
  pictures.reserve(numbers.size());
  for (std::uint32_t number : numbers) {
    // This must come before the cut below: it keeps the pixel reads inside the sheet, and also
    // keeps the division by `columns` away from a sheet without pictures.
    if (number >= context.picture_count) {
      return PackError{.kind = Kind::FrameOutOfRange, .text = name, .number = number};
    }
    if (auto cached = context.cache.find(number); cached != context.cache.end()) {
      pictures.push_back(cached->second);
      continue;
    }
    // Top left corner of the picture in sheet pixels. With 10 columns of 24 × 16 pictures, number
    // 23 is column 3 of row 2, so x0 is 72 and y0 is 32.
    const std::uint64_t x0 = std::uint64_t{number % context.columns} * context.frame_width;
    const std::uint64_t y0 = std::uint64_t{number / context.columns} * context.frame_height;
    std::string pixels;
    pixels.reserve(std::size_t{context.frame_width} * context.frame_height);
    for (std::uint64_t y = y0; y < y0 + context.frame_height; ++y) {
      for (std::uint64_t x = x0; x < x0 + context.frame_width; ++x) {
        // The row step is the width of the whole sheet, not of the picture. The 64-bit coordinates
        // keep the product from wrapping in 32 bits.
        const std::uint8_t* px = context.rgba->data() + (y * context.width + x) * 4;
        // Opacity is all or nothing: alpha 127 is clear and 128 is drawn. The colour under a clear
        // pixel is ignored, so it takes no place in the palette.
        if (px[3] < 128) {
          pixels += '.';
        } else if (context.mode == ColorMode::Tint) {
          pixels += '#';
        } else {
          const std::uint32_t key =
              (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | std::uint32_t{px[2]};
          auto found = context.palette.find(key);
          if (found == context.palette.end()) {
            // The limit is on different colours over all pictures used by the pack, not per
            // picture. A sheet may hold more colours in pictures that no animation names.
            if (context.palette.size() >= MAX_COLORS) return error_of(Kind::TooManyColors);
            // The character is picked from the size before the insertion, so the first colour gets
            // 'A', the second 'B' and the 27th 'a'.
            found = context.palette.emplace(key, PALETTE_LETTERS[context.palette.size()]).first;
            context.palette_order.push_back(key);
          }
          pixels += found->second;
        }
      }
    }
    // The pixels are one character each, row after row without separators, so the width is needed
    // to find the rows again.
    CompanionPicture picture(std::move(pixels), context.frame_width);
    // At most MAX_PICTURES pictures exist, so the place always fits.
    const auto index = static_cast<PictureIndex>(context.pictures->size());
    context.pictures->push_back(std::move(picture));
    // Recorded only once the picture is in the list, so a cached place always refers to an
    // existing picture.
    context.cache.emplace(number, index);
    pictures.push_back(index);
  }
  return pictures;
}

// ---- PNG --------------------------------------------------------------------------------------

struct DecodedSheet {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes the PNG to 8-bit RGBA whatever its own format, so build_frames has one layout to read.
// The header is judged first; pixel memory is taken only when both size checks pass.
std::variant<DecodedSheet, PackError> decode_sheet(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return error_of(Kind::InvalidSheet);
  // A chunk with a wrong checksum, critical or ancillary, fails the decoding instead of being
  // skipped or used.
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  // Text and other ancillary chunks cannot take more memory than the file itself.
  spng_set_chunk_limits(ctx.get(), MAX_FILE_BYTES, MAX_FILE_BYTES);
  if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0) {
    return error_of(Kind::InvalidSheet);
  }
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return error_of(Kind::InvalidSheet);
  // The header alone decides whether the picture may be decoded at all, before any buffer is
  // taken for it.
  const std::uint64_t channels = [&]() -> std::uint64_t {
    // Samples stored per pixel. An indexed picture stores a single palette index, hence 1; the
    // default case is truecolour with alpha.
    switch (ihdr.color_type) {
      case SPNG_COLOR_TYPE_GRAYSCALE:
        return 1;
      case SPNG_COLOR_TYPE_TRUECOLOR:
        return 3;
      case SPNG_COLOR_TYPE_INDEXED:
        return 1;
      case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        return 2;
      default:
        return 4;
    }
  }();
  // Size in the PNG's own format, each row rounded up to whole bytes: a 1-bit picture 10 pixels
  // wide has 10 bits a row, so 2 bytes. Multiplying before widening would risk a 32-bit overflow.
  const std::uint64_t row_bits = std::uint64_t{ihdr.width} * channels * ihdr.bit_depth;
  const std::uint64_t own_size = (row_bits + 7) / 8 * ihdr.height;
  if (own_size > MAX_DECODED_BYTES) return error_of(Kind::InvalidSheet);
  // Comes after the byte limit, so a sheet beyond that limit is reported as invalid and one that
  // only has too long a side as too big.
  if (ihdr.width > MAX_SHEET_SIDE || ihdr.height > MAX_SHEET_SIDE) return error_of(Kind::TooBig);
  size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) {
    return error_of(Kind::InvalidSheet);
  }
  DecodedSheet sheet{.width = ihdr.width, .height = ihdr.height, .rgba = {}};
  sheet.rgba.resize(size);
  // SPNG_DECODE_TRNS applies the transparency that a PNG without an alpha channel may keep in its
  // tRNS chunk. Without it such pixels would come out opaque and be drawn.
  if (spng_decode_image(ctx.get(), sheet.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) !=
      0) {
    return error_of(Kind::InvalidSheet);
  }
  return sheet;
}

// ---- Zip --------------------------------------------------------------------------------------

std::uint16_t le16(std::string_view bytes, std::uint64_t at) {
  // Does no bounds check: the caller must know that both bytes exist. Bytes 34 12 (hex) give
  // 0x1234. The casts to unsigned char keep bytes from 0x80 up from turning negative where char is
  // signed.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}
std::uint32_t le32(std::string_view bytes, std::uint64_t at) {
  return std::uint32_t{le16(bytes, at)} | std::uint32_t{le16(bytes, at + 2)} << 16;
}
std::uint64_t le64(std::string_view bytes, std::uint64_t at) {
  return std::uint64_t{le32(bytes, at)} | std::uint64_t{le32(bytes, at + 4)} << 32;
}
bool has_signature(std::string_view bytes, std::uint64_t at, std::string_view signature) {
  // Compares `at` with the size first, so the subtraction cannot wrap. This lets callers pass an
  // offset taken straight from the file, however large.
  return at <= bytes.size() && bytes.size() - at >= signature.size() &&
         bytes.substr(at, signature.size()) == signature;
}

constexpr std::string_view LOCAL_HEADER = "PK\x03\x04";
constexpr std::string_view CENTRAL_HEADER = "PK\x01\x02";
constexpr std::string_view END_RECORD = "PK\x05\x06";
constexpr std::string_view ZIP64_LOCATOR = "PK\x06\x07";
constexpr std::string_view ZIP64_END_RECORD = "PK\x06\x06";

// Where each entry's local header starts, in the central directory's order, read from the
// directory at `start` holding `count` records; none unless every record is whole and names
// exactly the entry that the archive library read at that place.
std::optional<std::vector<std::uint64_t>> walk_directory(std::string_view bytes, zip_t* zip,
                                                         std::uint64_t start, std::uint64_t count) {
  std::vector<std::uint64_t> offsets;
  std::uint64_t at = start;
  for (std::uint64_t i = 0; i < count; ++i) {
    // A directory record has 46 fixed bytes before its name; once they are known to be present,
    // the reads at fixed places below stay inside the archive.
    if (!has_signature(bytes, at, CENTRAL_HEADER) || bytes.size() - at < 46) return std::nullopt;
    const std::uint32_t packed_size = le32(bytes, at + 20);
    const std::uint32_t size = le32(bytes, at + 24);
    const std::uint16_t name_length = le16(bytes, at + 28);
    const std::uint16_t extra_length = le16(bytes, at + 30);
    const std::uint16_t comment_length = le16(bytes, at + 32);
    // Name, extra fields and comment follow the fixed part, each possibly empty. A record at 1000
    // with a 14-byte name and nothing else ends at 1060, where the next must start.
    const std::uint64_t record_end = at + 46 + name_length + extra_length + comment_length;
    if (record_end > bytes.size()) return std::nullopt;
    const char* name = zip_get_name(zip, i, ZIP_FL_ENC_RAW);
    // Ties record i to the library's entry i. If the two readings of the directory disagreed, the
    // offsets would belong to other entries than the names do.
    if (name == nullptr || bytes.substr(at + 46, name_length) != name) return std::nullopt;
    std::uint64_t offset = le32(bytes, at + 42);
    // All bits set marks an offset too large for 32 bits.
    if (offset == 0xFFFF'FFFFU) {
      // The real offset is in the zip64 field, after the sizes that overflowed too.
      std::optional<std::uint64_t> wide;
      std::uint64_t field = at + 46 + name_length;
      const std::uint64_t fields_end = field + extra_length;
      // Each extra field is a 2-byte id, a 2-byte length and then its data. A length beyond the
      // end of the extra area stops the walk, which also keeps `field` from passing `fields_end`.
      while (!wide && fields_end - field >= 4) {
        const std::uint16_t id = le16(bytes, field);
        const std::uint16_t length = le16(bytes, field + 2);
        if (fields_end - field - 4 < length) break;
        if (id == 0x0001) {
          // The zip64 field holds only the values that overflowed, sizes before offset. With both
          // sizes overflowed the offset sits 16 bytes in and the field needs at least 24; with
          // neither, it comes first.
          const std::uint64_t skip =
              (size == 0xFFFF'FFFFU ? 8 : 0) + (packed_size == 0xFFFF'FFFFU ? 8 : 0);
          if (length >= skip + 8) wide = le64(bytes, field + 4 + skip);
        }
        field += 4 + length;
      }
      if (!wide) return std::nullopt;
      offset = *wide;
    }
    offsets.push_back(offset);
    at = record_end;
  }
  // One offset per entry, at the same index the library uses. They are as the directory states
  // them; entry_readable checks each before use.
  return offsets;
}

// The local header offsets of every entry, from the end record that leads to the directory the
// archive library read; none when no end record does.
std::optional<std::vector<std::uint64_t>> local_header_offsets(std::string_view bytes, zip_t* zip) {
  const zip_int64_t entries = zip_get_num_entries(zip, 0);
  // 22 bytes is the size of an end record without a comment; the check also keeps the subtraction
  // below from wrapping.
  if (entries < 0 || bytes.size() < 22) return std::nullopt;
  const std::uint64_t count = static_cast<std::uint64_t>(entries);
  // The end record is the last 22 bytes but for a comment of at most 65,535 bytes.
  const std::uint64_t last = bytes.size() - 22;
  const std::uint64_t first = last > 65'535 ? last - 65'535 : 0;
  // Goes backwards from `last` to `first`, both included; testing before the decrement lets it
  // reach 0 without wrapping. For a file of 100,022 bytes it visits 100,000 down to 34,465.
  for (std::uint64_t at = last + 1; at-- > first;) {
    if (!has_signature(bytes, at, END_RECORD)) continue;
    std::uint64_t records = le16(bytes, at + 10);
    std::uint64_t start = le32(bytes, at + 16);
    // A zip64 archive puts a 20-byte locator right before the end record. It gives the place of
    // the wider record, whose count and start then replace the short ones.
    if (at >= 20 && has_signature(bytes, at - 20, ZIP64_LOCATOR)) {
      const std::uint64_t wide = le64(bytes, at - 20 + 8);
      if (has_signature(bytes, wide, ZIP64_END_RECORD) && bytes.size() - wide >= 56) {
        records = le64(bytes, wide + 32);
        start = le64(bytes, wide + 48);
      }
    }
    // The signature may also occur by chance or inside the archive's comment. A wrong count or a
    // directory that does not match the library's names just moves the search on to an earlier
    // place.
    if (records != count) continue;
    if (auto offsets = walk_directory(bytes, zip, start, count)) return offsets;
  }
  return std::nullopt;
}

// Owns `zip` and discards it at the end of its scope, so it is passed by reference and not copied.
// `bytes` is only a view of the archive and must outlive it. In `local_headers` the outer optional
// tells whether the search was made, the inner one whether it found a directory; a failed search
// is thus not repeated.
struct ZipArchive {
  std::string_view bytes;
  zip_t* zip = nullptr;
  // Computed at the first entry read.
  std::optional<std::optional<std::vector<std::uint64_t>>> local_headers;
  ~ZipArchive() {
    if (zip != nullptr) zip_discard(zip);
  }
};

// Whether the entry can be opened for reading: its local header is where the central directory
// says, and its data is stored or deflated, without encryption. The archive library itself reads
// an entry whose local header is broken, and entries packed with bzip2, xz and other methods that
// many zip tools cannot open; such an entry counts as absent, so only an ordinary zip loads.
bool entry_readable(ZipArchive& archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive.zip, index, 0, &stat) != 0) return false;
  // libzip marks which fields of the stat it filled in; a method it does not report counts as
  // unreadable.
  if ((stat.valid & ZIP_STAT_COMP_METHOD) == 0 ||
      (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)) {
    return false;
  }
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
    return false;
  }
  if (!archive.local_headers) {
    archive.local_headers = local_header_offsets(archive.bytes, archive.zip);
  }
  const auto& offsets = *archive.local_headers;
  if (!offsets || index >= offsets->size()) return false;
  const std::uint64_t at = (*offsets)[index];
  // 30 bytes is the fixed part of a local header. The signature test has already shown that `at`
  // is inside the archive, so the subtraction holds.
  return has_signature(archive.bytes, at, LOCAL_HEADER) && archive.bytes.size() - at >= 30;
}

// The uncompressed bytes of the entry named exactly `name`; none when there is no usable entry.
// A link entry is read like any other: nothing is ever extracted from a pack, so its stored bytes
// are only data, which the manifest and sheet rules judge.
std::variant<std::optional<std::string>, PackError> read_zip_entry(ZipArchive& archive,
                                                                   std::string_view name) {
  zip_t* zip = archive.zip;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  std::optional<zip_uint64_t> index;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* entry = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (entry != nullptr && name == entry) {
      // The first match in directory order wins, as with equal names in choose_manifest_entry.
      index = static_cast<zip_uint64_t>(i);
      break;
    }
  }
  if (!index) return std::optional<std::string>{};
  if (!entry_readable(archive, *index)) return std::optional<std::string>{};
  zip_file_t* file = zip_fopen_index(zip, *index, 0);
  if (file == nullptr) return std::optional<std::string>{};
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> closer(file, zip_fclose);
  zip_stat_t stat;
  zip_stat_init(&stat);
  // An early way out that unpacks nothing when the stated size is already too large. The loop
  // below enforces the limit on the real bytes.
  if (zip_stat_index(zip, *index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0 &&
      stat.size > MAX_FILE_BYTES) {
    return error_of(Kind::TooBig);
  }
  // Read through a limit one byte past the maximum: an entry that lies about its size is still
  // cut there.
  std::string bytes;
  char buffer[65536];
  while (bytes.size() <= MAX_FILE_BYTES) {
    // Never 0 inside the loop: with exactly MAX_FILE_BYTES read, one more byte is asked for.
    // Getting it proves the entry too big, and getting none proves that it fits exactly.
    const zip_uint64_t want =
        std::min<zip_uint64_t>(sizeof buffer, MAX_FILE_BYTES + 1 - bytes.size());
    const zip_int64_t got = zip_fread(file, buffer, want);
    // The entry was found and opened, so data that then cannot be unpacked is a broken zip, not a
    // missing file.
    if (got < 0) return error_of(Kind::InvalidZip);
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  if (bytes.size() > MAX_FILE_BYTES) return error_of(Kind::TooBig);
  return std::optional<std::string>(std::move(bytes));
}

// The manifest entry: "companion.json" at the root, else one folder deep; shortest name first,
// the central directory's order on a tie. Any folder name counts, ".." too: names only pick
// entries, nothing is ever written under them.
std::optional<std::string> choose_manifest_entry(zip_t* zip) {
  constexpr std::string_view MANIFEST = "companion.json";
  std::optional<std::string> best;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (raw == nullptr) continue;
    const std::string_view name(raw);
    bool candidate = name == MANIFEST;
    // The size test asks for at least one character of folder name besides the slash:
    // "a/companion.json" passes, "/companion.json" does not. It also keeps `folder` from being
    // empty before its last character is read.
    if (!candidate && name.size() > MANIFEST.size() + 1 && name.ends_with(MANIFEST)) {
      const std::string_view folder = name.substr(0, name.size() - MANIFEST.size());
      const std::string_view bare = folder.substr(0, folder.size() - 1);
      // "mycompanion.json" fails because "my" does not end in a slash, and "a/b/companion.json"
      // because a slash is left inside "a/b".
      candidate = folder.back() == '/' && bare.find('/') == std::string_view::npos;
    }
    // Strictly shorter, so the earlier entry stays on a tie. "ab/companion.json" (17) beats
    // "pack/companion.json" (19), and one at the root beats both.
    if (candidate && (!best || name.size() < best->size())) best = std::string(name);
  }
  return best;
}

// The shared end of both loaders. The definition owns its data, and name and sheet are new
// strings, so the caller may move or free the sheet's bytes afterwards.
PackResult<LoadedPack> finish(const Manifest& manifest, std::span<const std::uint8_t> sheet) {
  PackResult<CompanionDefinition> definition = build_definition(manifest, sheet);
  if (auto* error = std::get_if<PackError>(&definition)) return *error;
  return LoadedPack{.definition = std::move(std::get<CompanionDefinition>(definition)),
                    .name = trim_space(manifest.name),
                    .sheet = manifest.sheet};
}

// Only a view: the string must stay alive and unchanged while the span is in use.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

PackResult<LoadedPack> load_folder(const fs::path& folder, PackBytes* read) {
  // A pack the user chose may link its files: links are followed, and what they lead to must be
  // a regular file. Import copies the bytes read here, never the link.
  PackResult<std::string> manifest_bytes =
      read_limited(folder / "companion.json", error_of(Kind::MissingManifest));
  if (auto* error = std::get_if<PackError>(&manifest_bytes)) return *error;
  PackResult<Manifest> manifest = parse_manifest(std::get<std::string>(manifest_bytes));
  if (auto* error = std::get_if<PackError>(&manifest)) return *error;
  const Manifest& m = std::get<Manifest>(manifest);
  // The name is used as written. A file name cannot hold a NUL, so a name with one names no
  // file; passed on, the system would read the name only up to it.
  if (m.sheet.find('\0') != std::string::npos) return error_of(Kind::MissingSheet, m.sheet);
  PackResult<std::string> sheet =
      read_limited(folder / m.sheet, error_of(Kind::MissingSheet, m.sheet));
  if (auto* error = std::get_if<PackError>(&sheet)) return *error;
  PackResult<LoadedPack> loaded = finish(m, as_bytes(std::get<std::string>(sheet)));
  // Filled once both files were read, even if the build failed, so `loaded` still has to be
  // checked. The moves come after finish, which reads the sheet through a view of this string.
  if (read != nullptr) {
    read->manifest = std::move(std::get<std::string>(manifest_bytes));
    read->sheet = std::move(std::get<std::string>(sheet));
  }
  return loaded;
}

}  // namespace

PackResult<LoadedPack> load_zip_bytes(const std::string& bytes) {
  zip_error_t zip_error;
  zip_error_init(&zip_error);
  // The 0 means that libzip borrows the bytes and will not free them. `bytes` must therefore stay
  // in place until `archive` is gone at the end of this function.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zip_error);
  zip_error_fini(&zip_error);
  if (source == nullptr) return error_of(Kind::InvalidZip);
  ZipArchive archive{.bytes = bytes};
  zip_error_init(&zip_error);
  archive.zip = zip_open_from_source(source, ZIP_RDONLY, &zip_error);
  zip_error_fini(&zip_error);
  if (archive.zip == nullptr) {
    // A failed open does not take the source, so it is freed here; after a successful one it
    // belongs to the archive.
    zip_source_free(source);
    return error_of(Kind::InvalidZip);
  }
  const std::optional<std::string> chosen = choose_manifest_entry(archive.zip);
  if (!chosen) return error_of(Kind::MissingManifest);
  // The folder part with its slash, empty at the root. A manifest at "pack/companion.json" gives
  // "pack/", so its sheet is looked up as "pack/sheet.png" and nowhere else.
  const std::string prefix =
      chosen->substr(0, chosen->size() - std::string_view("companion.json").size());

  auto manifest_bytes = read_zip_entry(archive, *chosen);
  if (auto* error = std::get_if<PackError>(&manifest_bytes)) return *error;
  const auto& manifest_text = std::get<std::optional<std::string>>(manifest_bytes);
  // The chosen entry exists but entry_readable or the open refused it. No other candidate is
  // tried.
  if (!manifest_text) return error_of(Kind::MissingManifest);
  PackResult<Manifest> manifest = parse_manifest(*manifest_text);
  if (auto* error = std::get_if<PackError>(&manifest)) return *error;
  const Manifest& m = std::get<Manifest>(manifest);

  auto sheet_bytes = read_zip_entry(archive, prefix + m.sheet);
  if (auto* error = std::get_if<PackError>(&sheet_bytes)) return *error;
  const auto& sheet = std::get<std::optional<std::string>>(sheet_bytes);
  if (!sheet) return error_of(Kind::MissingSheet, m.sheet);
  return finish(m, as_bytes(*sheet));
}

namespace {

PackResult<LoadedPack> load_zip(const fs::path& file, PackBytes* read) {
  PackResult<std::string> zip_bytes = read_limited(file, error_of(Kind::InvalidZip));
  if (auto* error = std::get_if<PackError>(&zip_bytes)) return *error;
  PackResult<LoadedPack> loaded = load_zip_bytes(std::get<std::string>(zip_bytes));
  // Moved only after load_zip_bytes has returned, when its archive no longer reads from this
  // string. It is handed over even when the pack was refused.
  if (read != nullptr) read->zip = std::move(std::get<std::string>(zip_bytes));
  return loaded;
}

}  // namespace

// ---- Reading ----------------------------------------------------------------------------------

PackResult<std::string> read_limited(const fs::path& path, PackError missing) {
  // Non-blocking, so a FIFO answers at once instead of waiting for a writer; only regular files
  // are read, so a link to a device cannot feed bytes forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  // `missing` is the caller's own error for a file that cannot be opened or read, or is not a
  // regular file: a missing manifest, a missing sheet or an invalid zip.
  if (fd < 0) return missing;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks the open descriptor and not the path, so the file that is checked is the one that is
  // read, even if the path is replaced in between.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return missing;
  if (static_cast<std::uint64_t>(info.st_size) > MAX_FILE_BYTES) return error_of(Kind::TooBig);
  std::string bytes;
  // One byte more than the reported size, so the end of an unchanged file shows without growing
  // the buffer: a 100-byte file fills 100 of 101, and the next read returns 0.
  bytes.resize(static_cast<size_t>(info.st_size) + 1);
  size_t filled = 0;
  while (true) {
    // Reached when the file has grown since fstat. The buffer doubles up to one byte past the
    // limit; when that is full too, the loop stops and the check after it answers TooBig.
    if (filled == bytes.size()) {
      if (bytes.size() > MAX_FILE_BYTES) break;
      bytes.resize(std::min<std::uint64_t>(bytes.size() * 2, MAX_FILE_BYTES + 1));
    }
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return missing;
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  if (filled > MAX_FILE_BYTES) return error_of(Kind::TooBig);
  // Cuts off the unused rest, which holds zero bytes that are not part of the file.
  bytes.resize(filled);
  return bytes;
}

PackResult<Manifest> parse_manifest(std::string_view bytes) {
  std::variant<Manifest, std::string> read = read_manifest(bytes);
  if (auto* detail = std::get_if<std::string>(&read)) {
    return error_of(Kind::InvalidManifest, *detail);
  }
  return std::move(std::get<Manifest>(read));
}

// Checks run from cheap to costly: frame size, sheet size in bytes, decoding, the grid, then the
// animations. Pictures and palette characters are given out in the order the animations are
// walked, so equal input gives equal numbering.
PackResult<CompanionDefinition> build_definition(const Manifest& manifest,
                                                 std::span<const std::uint8_t> sheet_bytes) {
  const std::uint64_t fw = manifest.frame_width;
  const std::uint64_t fh = manifest.frame_height;
  // Width to height must be 3:2: 24 × 16 passes as 48 = 48. An odd height can never match. The
  // lower bound also refuses the manifest's default of 0, so the divisions by fw and fh below
  // cannot be by zero.
  if (fh < 8 || fh > 64 || fw * 2 != fh * 3) return error_of(Kind::FrameSize);
  if (sheet_bytes.size() > MAX_FILE_BYTES) return error_of(Kind::TooBig);
  auto decoded = decode_sheet(sheet_bytes);
  if (auto* error = std::get_if<PackError>(&decoded)) return *error;
  const DecodedSheet& sheet = std::get<DecodedSheet>(decoded);
  if (sheet.width > MAX_SHEET_SIDE || sheet.height > MAX_SHEET_SIDE) return error_of(Kind::TooBig);
  // The grid must fill the sheet exactly, with no margin or spare pixels: with 24-pixel frames a
  // width of 240 passes and 250 does not.
  if (sheet.width % fw != 0 || sheet.height % fh != 0) return error_of(Kind::SheetSize);
  const std::uint64_t columns = sheet.width / fw;
  const std::uint64_t rows = sheet.height / fh;
  // Bounds the picture list, which build_frames relies on when it narrows a place to PictureIndex.
  if (columns * rows > MAX_PICTURES) return error_of(Kind::TooManyFrames);

  SheetContext context;
  context.width = sheet.width;
  context.height = sheet.height;
  context.rgba = &sheet.rgba;
  context.frame_width = manifest.frame_width;
  context.frame_height = manifest.frame_height;
  context.columns = static_cast<std::uint32_t>(columns);
  context.picture_count = columns * rows;
  context.mode = manifest.colors;

  const float default_fps = manifest.fps.value_or(DEFAULT_FPS);
  CompanionDefinition definition;
  definition.width = manifest.frame_width;
  definition.height = manifest.frame_height;
  // From here on `definition` must not be moved or replaced until the last build_frames call, as
  // the context points into it.
  context.pictures = &definition.pictures;
  // std::map keeps the animations in ascending byte order of their names.
  for (const auto& [name, spec] : manifest.animations) {
    if (!is_state(name) && !is_mood(name)) return error_of(Kind::UnknownAnimation, name);
    const float fps = spec.fps.value_or(default_fps);
    // Written as a negated range so that NaN is refused as well, since every comparison with it is
    // false. A bad pack-wide rate is reported under the first animation that falls back on it.
    if (!(fps > 0.0F && fps <= MAX_FPS)) return error_of(Kind::InvalidFps, name);
    CompanionAnimation animation;
    animation.fps = fps;
    auto frames = build_frames(context, name, spec.frames);
    if (auto* error = std::get_if<PackError>(&frames)) return *error;
    animation.frames = std::move(std::get<PictureList>(frames));
    // Only the loop has to hold a picture; intro and scenes may be empty.
    if (animation.frames.empty()) return error_of(Kind::EmptyAnimation, name);
    auto intro = build_frames(context, name, spec.intro);
    if (auto* error = std::get_if<PackError>(&intro)) return *error;
    animation.intro = std::move(std::get<PictureList>(intro));
    std::vector<PictureList> scenes;
    for (const auto& scene_refs : spec.scenes) {
      auto scene = build_frames(context, name, scene_refs);
      if (auto* error = std::get_if<PackError>(&scene)) return *error;
      auto& pictures = std::get<PictureList>(scene);
      // Empty scenes are dropped, and when none is left `scenes` stays as it was, so a list of
      // empty lists counts as no scenes at all.
      if (!pictures.empty()) scenes.push_back(std::move(pictures));
    }
    if (!scenes.empty()) animation.scenes = std::move(scenes);
    (is_state(name) ? definition.animations : definition.moods)[name] =
        std::make_shared<const CompanionAnimation>(std::move(animation));
  }
  if (!definition.animations.contains("neutral")) {
    return error_of(Kind::MissingAnimation, "neutral");
  }
  if (!definition.animations.contains("active")) return error_of(Kind::MissingAnimation, "active");
  // A missing state plays its stand-in: the same animation, shared, never a copy of its lists.
  for (const auto& [missing, source] : ANIMATION_FALLBACKS) {
    if (!definition.animations.contains(std::string(missing))) {
      definition.animations[std::string(missing)] = definition.animations.at(std::string(source));
    }
  }
  if (manifest.colors == ColorMode::Own) {
    std::map<char, std::string> palette;
    for (std::uint32_t rgb : context.palette_order) {
      // Room for '#', six digits and the closing NUL. Keys never exceed 0xFFFFFF, so six digits
      // are enough; 0x00FF10 becomes "#00ff10".
      char text[8];
      std::snprintf(text, sizeof text, "#%06x", rgb);
      palette[context.palette.at(rgb)] = text;
    }
    definition.palette = std::move(palette);
  }
  return definition;
}

// `read` may be null. Otherwise a folder fills its manifest and sheet, and a zip fills `zip` with
// the whole archive.
PackResult<LoadedPack> load_pack(const PackSource& source, PackBytes* read) {
  return source.kind == PackSource::Kind::Folder ? load_folder(source.path, read)
                                                 : load_zip(source.path, read);
}

// ---- Template ---------------------------------------------------------------------------------

Result<std::string> template_zip(std::string_view manifest, std::span<const std::uint8_t> sheet) {
  zip_error_t zip_error;
  zip_error_init(&zip_error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &zip_error);
  if (buffer == nullptr) {
    std::string text = zip_error_strerror(&zip_error);
    zip_error_fini(&zip_error);
    return fail(text);
  }
  // A second reference to the buffer. Closing the archive gives up the one that
  // zip_open_from_source took, and the finished bytes can only be read back if another is still
  // held.
  zip_source_keep(buffer);
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> kept(buffer, zip_source_free);
  // ZIP_TRUNCATE starts a new archive instead of trying to read one from the empty buffer.
  zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &zip_error);
  if (zip == nullptr) {
    std::string text = zip_error_strerror(&zip_error);
    zip_error_fini(&zip_error);
    zip_source_free(buffer);  // the reference zip_open_from_source did not take
    return fail(text);
  }
  zip_error_fini(&zip_error);
  const std::string_view readme = template_readme();
  const std::array<std::pair<const char*, std::span<const char>>, 3> entries{{
      {"companion.json", {manifest.data(), manifest.size()}},
      {"sheet.png", {reinterpret_cast<const char*>(sheet.data()), sheet.size()}},
      {"README.md", {readme.data(), readme.size()}},
  }};
  for (const auto& [name, bytes] : entries) {
    // Borrows the bytes without copying. They are compressed only in zip_close, so the manifest,
    // sheet and readme must all stay alive until then.
    zip_source_t* data = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = data == nullptr ? -1 : zip_file_add(zip, name, data, 0);
    if (index < 0) {
      // zip_file_add takes the source over only when it succeeds, so after a failure it is freed
      // here.
      if (data != nullptr) zip_source_free(data);
      // The text is copied before zip_discard, because the message belongs to the archive being
      // freed. The other failure paths keep the same order.
      std::string text = zip_strerror(zip);
      zip_discard(zip);
      return fail(text);
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // The time is set to a fixed value, so the archive does not depend on when it was built. The
    // Unix file mode belongs in the upper 16 bits of the attributes, hence the shift.
    if (zip_set_file_compression(zip, i, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(zip, i, 0, 0x0021, 0) != 0 ||
        zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, 0100644U << 16) != 0) {
      std::string text = zip_strerror(zip);
      zip_discard(zip);
      return fail(text);
    }
  }
  // The archive is written here, and a success frees `zip`. A failed close leaves it allocated, so
  // it must still be discarded.
  if (zip_close(zip) != 0) {
    std::string text = zip_strerror(zip);
    zip_discard(zip);
    return fail(text);
  }
  if (zip_source_open(buffer) != 0) return fail("cannot read the archive back");
  std::string out;
  char chunk[65536];
  zip_int64_t got = 0;
  // Stops at 0 for the end or below 0 for an error; only the check after the loop tells them
  // apart, so a partial archive is not returned.
  while ((got = zip_source_read(buffer, chunk, sizeof chunk)) > 0) {
    out.append(chunk, static_cast<size_t>(got));
  }
  zip_source_close(buffer);
  if (got < 0) return fail("cannot read the archive back");
  return out;
}

// The view is of a literal that lives as long as the program, so template_zip can lend it to
// libzip. The limits in the text are written by hand: the 3:2 ratio and 8 to 64 pixels repeat
// build_definition's check, the 50 % its alpha threshold in build_frames, and the 62 colours the
// length of PALETTE_LETTERS. Change them together.
std::string_view template_readme() {
  return R"(# Quorvel companion pack

This pack is a template: Bloop, one of Quorvel's built-in companions. Change its pictures (or
draw your own), then import it in Quorvel through Settings → Companions → Add a companion.
A pack is a .zip file (or a folder) holding companion.json and a PNG sheet.

## The sheet (sheet.png)

All pictures side by side in a grid, numbered from 0, left to right, then top to bottom, all of
the size set by frameWidth × frameHeight. Any pixel-art tool will do (Piskel, free and online,
Aseprite, LibreSprite): export the animation as a sprite sheet.

- Width and height in a 3:2 ratio (24 × 16, 36 × 24, 48 × 32…), from 8 to 64 pixels high. Keep
  the creature standing in the middle, with room on the sides for its moves.
- A pixel is drawn when it is at least 50 % opaque.
- At most 512 pictures, a sheet of 2048 × 2048 pixels and 2 MB.

## companion.json

```json
{
  "name": "Pixel",
  "sheet": "sheet.png",
  "frameWidth": 24,
  "frameHeight": 16,
  "colors": "tint",
  "fps": 6,
  "animations": {
    "neutral": { "frames": ["0-3"] },
    "active": { "intro": [4, 5], "frames": ["6-9", 8, 7], "fps": 8 }
  }
}
```

- `name`: shown in Quorvel's menus.
- `sheet`: the PNG next to companion.json; sheet.png if left out.
- `colors`: "tint" (the default): only the shape counts, and Quorvel paints it like its own
  companions, with the state's colour, the user's colour and the darker option. "own": the pack
  keeps its colours, 62 at most; the state then only shows through the animation.
- `fps`: pictures per second, 6 if left out; each animation may set its own.
- `animations`: one per state, and optionally one per mood:
  - `frames`: the loop. A picture is its number or a range "a-b"; repeat a number to hold a
    picture longer.
  - `intro`: played once when the state starts, before the loop.
  - `scenes`: lists of pictures played in a random order, each after the loop; `frames` is then
    a calm pause between them.

## States

The states of Claude Code sessions.

| state | shown when | required |
|---|---|---|
| neutral | at rest | yes |
| active | working | yes |
| attention | waiting for a permission | no, plays active |
| question | asking a question | no, plays active |
| success | done | no, plays neutral |
| error | error | no, plays active |

## Moods

The moods of the Companion module, all optional; a missing mood plays a state.

- dance: music playing
- run: the stopwatch running
- alarm: a timer ringing
- watch: the mouse over it
- petted: a click
- stretch: each o'clock
- idle: awake, nothing happening
- sleep: at night
)";
}

}  // namespace quorvel
