#include "core/companion/definition.hpp"

#include <charconv>
#include <cmath>

#include "core/base/json.hpp"

namespace quorvel {

namespace {

void append_string(std::string& out, const std::string& text) { out += to_compact(Json(text)); }

void append_picture(std::string& out, const CompanionPicture& picture) {
  out += '[';
  for (size_t i = 0; i < picture.size(); ++i) {
    if (i > 0) out += ',';
    append_string(out, picture[i]);
  }
  out += ']';
}

void append_pictures(std::string& out, const std::vector<CompanionPicture>& pictures) {
  out += '[';
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (i > 0) out += ',';
    append_picture(out, pictures[i]);
  }
  out += ']';
}

void append_animation(std::string& out, const CompanionAnimation& animation) {
  out += "{\"fps\":";
  out += fps_text(animation.fps);
  if (!animation.intro.empty()) {
    out += ",\"intro\":";
    append_pictures(out, animation.intro);
  }
  out += ",\"frames\":";
  append_pictures(out, animation.frames);
  if (animation.scenes) {
    out += ",\"scenes\":[";
    for (size_t i = 0; i < animation.scenes->size(); ++i) {
      if (i > 0) out += ',';
      append_pictures(out, (*animation.scenes)[i]);
    }
    out += ']';
  }
  out += '}';
}

void append_animations(std::string& out, const std::map<std::string, CompanionAnimation>& map) {
  out += '{';
  bool first = true;
  for (const auto& [name, animation] : map) {
    if (!first) out += ',';
    first = false;
    append_string(out, name);
    out += ':';
    append_animation(out, animation);
  }
  out += '}';
}

void append_definition(std::string& out, const CompanionDefinition& definition) {
  out += "{\"width\":" + std::to_string(definition.width);
  out += ",\"height\":" + std::to_string(definition.height);
  if (definition.palette) {
    out += ",\"palette\":{";
    bool first = true;
    // std::map<char> orders by char, which is the character code for this ASCII alphabet.
    for (const auto& [key, colour] : *definition.palette) {
      if (!first) out += ',';
      first = false;
      append_string(out, std::string(1, key));
      out += ':';
      append_string(out, colour);
    }
    out += '}';
  }
  out += ",\"animations\":";
  append_animations(out, definition.animations);
  out += ",\"moods\":";
  append_animations(out, definition.moods);
  out += '}';
}

}  // namespace

std::string fps_text(float fps) {
  if (!std::isfinite(fps)) return "null";
  char buffer[48];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, fps);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

std::string serialize_companion_list(const std::vector<CompanionEntry>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    const CompanionEntry& entry = list[i];
    if (i > 0) out += ',';
    out += "{\"id\":";
    append_string(out, entry.id);
    out += ",\"name\":";
    append_string(out, entry.name);
    out += ",\"definition\":";
    if (entry.definition) {
      append_definition(out, *entry.definition);
    } else {
      out += "null";
    }
    out += ",\"error\":";
    if (entry.error) {
      append_string(out, *entry.error);
    } else {
      out += "null";
    }
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace quorvel
