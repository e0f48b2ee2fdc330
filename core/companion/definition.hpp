#pragma once
// A companion as the front end draws it: picture size, an optional palette, its pictures (each a
// list of row texts: "." empty, "#" the companion's colour, any other character a palette key)
// and its animations, which name pictures by their place in that list. Built-in companions live
// in the front end; custom ones come from packs and travel to the front end as the compact JSON
// of the companion list.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"

namespace quorvel {

// One picture: rows of equally many characters. They are held as one text, row after row: a pack
// may hold 512 pictures of 64 rows, and a text of its own for each row would take half as much
// again for its own upkeep.
class CompanionPicture {
 public:
  CompanionPicture() = default;
  // The rows must be of one length.
  CompanionPicture(std::initializer_list<std::string_view> rows);
  // `pixels` holds the rows one after the other, each `width` characters long.
  CompanionPicture(std::string pixels, std::size_t width);

  std::size_t size() const { return width_ == 0 ? 0 : pixels_.size() / width_; }
  std::string_view operator[](std::size_t row) const {
    return std::string_view(pixels_).substr(row * width_, width_);
  }
  bool operator==(const CompanionPicture&) const = default;

 private:
  std::string pixels_;
  std::size_t width_ = 0;
};
// A place in CompanionDefinition::pictures. A sheet holds at most 512 pictures.
using PictureIndex = std::uint16_t;
using PictureList = std::vector<PictureIndex>;

struct CompanionAnimation {
  float fps = 6.0F;
  PictureList intro;   // played once before the loop; may be empty
  PictureList frames;  // the loop; at least one picture
  // Extra sequences played after a pass of the loop; when present, none is empty.
  std::optional<std::vector<PictureList>> scenes;
  bool operator==(const CompanionAnimation&) const = default;
};

// Animations by name. A pack may name a picture tens of thousands of times, so an animation is
// held once and shared: a state that plays another (success plays neutral when the pack has no
// success) holds the very same animation, and copies of a definition share them all.
using CompanionAnimations = std::map<std::string, std::shared_ptr<const CompanionAnimation>>;

struct CompanionDefinition {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Only for packs that keep their own colours: palette character to "#rrggbb".
  std::optional<std::map<char, std::string>> palette;
  // Each picture the animations use, once, in the order first used.
  std::vector<CompanionPicture> pictures;
  CompanionAnimations animations;  // the six states
  CompanionAnimations moods;       // any of the eight moods
  // Equal pictures and animations of equal content, whether shared or not.
  bool operator==(const CompanionDefinition& other) const;
};

// One custom companion of the library: exactly one of definition and error is set. A pack at the
// format's limits decodes to megabytes: the definition is shared, so that a new list keeps the
// packs that did not change without reading them again or copying them.
struct CompanionEntry {
  std::string id;    // "custom:" and the pack's file name in the companions folder
  std::string name;  // the manifest's name, or the file name of a refused pack
  std::shared_ptr<const CompanionDefinition> definition;
  std::optional<std::string> error;  // the translated reason a pack was refused
  // Equal definitions by content, whether shared or not.
  bool operator==(const CompanionEntry& other) const;
};

// The list as compact JSON, maps in key order: the payload of "companions-changed" and the reply
// of get_companions. A definition gives its "pictures" once; animations name them by index, and
// an animation held under several names of one map is written in full under the first name only:
// the others give that name as a string. It is written straight from the list: a tree of it would
// hold every row of every picture as a value of its own, several times the size of the text.
std::string serialize_companion_list(const std::vector<CompanionEntry>& list);
// One entry of that list, as it stands in it.
std::string serialize_companion_entry(const CompanionEntry& entry);

// The shortest decimal text that reads back as the same float, with ".0" on whole values;
// "null" for a value that is not finite.
std::string fps_text(float fps);

}  // namespace quorvel
