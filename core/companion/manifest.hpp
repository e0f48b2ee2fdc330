#pragma once
// "companion.json" as read from a pack, with a strict reader of its own: a key given twice, a
// fraction where a whole number belongs, or any other slip is refused with a message that names
// the problem and its line and column, so a person editing the file by hand can find it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel {

enum class ColorMode { Tint, Own };

// A picture number, or a text holding a number or an "a-b" range (resolved later).
using FrameRef = std::variant<std::uint32_t, std::string>;

struct AnimationSpec {
  std::optional<float> fps;
  std::vector<FrameRef> intro;
  std::vector<FrameRef> frames;
  std::vector<std::vector<FrameRef>> scenes;
};

struct Manifest {
  std::string name;  // as written
  std::string sheet = "sheet.png";
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  ColorMode colors = ColorMode::Tint;
  std::optional<float> fps;
  std::map<std::string, AnimationSpec> animations;  // a later duplicate name replaces the earlier
};

// Reads the manifest's bytes. On failure the text is the reader's message followed by
// " at line L column C" (both from 1, where reading stopped), or "name" / "sheet" for a name
// that is only white space and a sheet that is not a plain file name.
std::variant<Manifest, std::string> read_manifest(std::string_view bytes);

// Whether the text is empty or only Unicode white space (UTF-8).
bool is_blank(std::string_view text);
// The text without leading and trailing Unicode white space.
std::string trim_space(std::string_view text);

}  // namespace quorvel
