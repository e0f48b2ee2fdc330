#pragma once
// Companion packs: a zip file or a folder holding "companion.json" and a PNG picture sheet. The
// reader validates a pack and turns it into a CompanionDefinition, or refuses it with exactly
// one PackError. Every input is bounded before it is parsed or decoded: packs come from anywhere.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/result.hpp"
#include "core/companion/definition.hpp"
#include "core/companion/manifest.hpp"

namespace quorvel {

inline constexpr std::uint64_t MAX_FILE_BYTES = 2'097'152;
inline constexpr std::uint32_t MAX_SHEET_SIDE = 2048;
inline constexpr std::uint32_t MAX_PICTURES = 512;
static_assert(MAX_PICTURES <= 65'536, "a PictureIndex names every picture of a sheet");
inline constexpr std::size_t MAX_COLORS = 62;
inline constexpr float MAX_FPS = 60.0F;
inline constexpr float DEFAULT_FPS = 6.0F;
// Frame lists name pictures again and again, and every name takes a place in a list. A pack that
// gives every state and mood a loop, an intro and scenes of all 512 pictures stays far below
// this; a 2 MB manifest of ranges, which could name over a hundred million, does not.
inline constexpr std::size_t MAX_RESOLVED_PICTURES = 65'536;

struct PackSource {
  enum class Kind { Folder, Zip };
  Kind kind = Kind::Folder;
  std::filesystem::path path;
  bool operator==(const PackSource&) const = default;
};

struct PackError {
  enum class Kind {
    MissingManifest,
    InvalidZip,
    InvalidManifest,
    MissingSheet,
    InvalidSheet,
    TooBig,
    FrameSize,
    SheetSize,
    TooManyFrames,
    TooManyColors,
    TooManyReferences,
    MissingAnimation,
    UnknownAnimation,
    EmptyAnimation,
    InvalidFrame,
    FrameOutOfRange,
    InvalidFps,
  };
  Kind kind = Kind::InvalidZip;
  // InvalidManifest: the detail; MissingSheet: the file; animation kinds: the animation name.
  std::string text;
  std::string frame;         // InvalidFrame: the reference as written
  std::uint32_t number = 0;  // FrameOutOfRange: the picture number
  bool operator==(const PackError&) const = default;
};

// The user-facing text of a refusal, in the current language.
std::string pack_error_message(const PackError& error);
// The same in the given language.
std::string pack_error_message(const PackError& error, std::string_view language);
// The form written to the log: TooBig, MissingAnimation("neutral"),
// InvalidFrame { animation: "run", frame: "x" }, ...
std::string pack_error_log(const PackError& error);

struct LoadedPack {
  CompanionDefinition definition;
  std::string name;   // the manifest's name without surrounding white space
  std::string sheet;  // the sheet's file name as written ("sheet.png" when absent)
};

template <class T>
using PackResult = std::variant<T, PackError>;

// The bytes a load read, so that what is stored is exactly what was checked: the zip file, or
// the folder's manifest and sheet.
struct PackBytes {
  std::string zip;
  std::string manifest;
  std::string sheet;
};

PackResult<LoadedPack> load_pack(const PackSource& source, PackBytes* read = nullptr);
// A zip pack from its bytes (no size check of its own: callers read through read_limited).
PackResult<LoadedPack> load_zip_bytes(const std::string& bytes);
PackResult<Manifest> parse_manifest(std::string_view bytes);
PackResult<CompanionDefinition> build_definition(const Manifest& manifest,
                                                 std::span<const std::uint8_t> sheet);

// The whole content of a regular file of at most MAX_FILE_BYTES; `missing` when the file is
// absent, not a regular file, or unreadable. Never blocks on a FIFO or a device.
PackResult<std::string> read_limited(const std::filesystem::path& path, PackError missing);

// The bytes of a zip archive holding "companion.json", "sheet.png" and "README.md" (the pack
// guide), each deflated, dated 1980-01-01 and marked as a plain file; or the zip error's text.
Result<std::string> template_zip(std::string_view manifest, std::span<const std::uint8_t> sheet);
// The guide that the template's README.md holds.
std::string_view template_readme();

}  // namespace quorvel
