#pragma once
// A companion as the front end draws it: picture size, an optional palette and its animations,
// each picture a list of row texts ("." empty, "#" the companion's colour, any other character a
// palette key). Built-in companions live in the front end; custom ones come from packs and
// travel to the front end as the compact JSON of the companion list.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One picture: `height` rows of `width` characters.
using CompanionPicture = std::vector<std::string>;

struct CompanionAnimation {
  float fps = 6.0F;
  std::vector<CompanionPicture> intro;   // played once before the loop; may be empty
  std::vector<CompanionPicture> frames;  // the loop; at least one picture
  // Extra sequences played after a pass of the loop; when present, none is empty.
  std::optional<std::vector<std::vector<CompanionPicture>>> scenes;
  bool operator==(const CompanionAnimation&) const = default;
};

struct CompanionDefinition {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Only for packs that keep their own colours: palette character to "#rrggbb".
  std::optional<std::map<char, std::string>> palette;
  std::map<std::string, CompanionAnimation> animations;  // the six states
  std::map<std::string, CompanionAnimation> moods;       // any of the eight moods
  bool operator==(const CompanionDefinition&) const = default;
};

// One custom companion of the library: exactly one of definition and error is set.
struct CompanionEntry {
  std::string id;    // "custom:" and the pack's file name in the companions folder
  std::string name;  // the manifest's name, or the file name of a refused pack
  std::optional<CompanionDefinition> definition;
  std::optional<std::string> error;  // the translated reason a pack was refused
  bool operator==(const CompanionEntry&) const = default;
};

// The list as compact JSON, maps in key order: the payload of "companions-changed" and the
// reply of get_companions.
std::string serialize_companion_list(const std::vector<CompanionEntry>& list);

// The shortest decimal text that reads back as the same float, with ".0" on whole values;
// "null" for a value that is not finite.
std::string fps_text(float fps);

}  // namespace quorvel
