#include "core/companion/definition.hpp"

#include <charconv>
#include <cmath>

namespace quorvel {

namespace {

bool same_animations(const CompanionAnimations& a, const CompanionAnimations& b) {
  if (a.size() != b.size()) return false;
  for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
    if (left->first != right->first) return false;
    if (left->second == right->second) continue;
    if (!left->second || !right->second || !(*left->second == *right->second)) return false;
  }
  return true;
}

// The fps as the shortest text a float reads back from, as a number: a double taken from that
// text writes the same digits again.
Json fps_json(float fps) {
  if (!std::isfinite(fps)) return Json(nullptr);
  const std::string text = fps_text(fps);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return Json(value);
}

Json indices_json(const PictureList& list) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(list.size());
  for (PictureIndex index : list) out.push_back(index);
  return out;
}

Json animation_json(const CompanionAnimation& animation) {
  Json out = Json::object();
  out["fps"] = fps_json(animation.fps);
  if (!animation.intro.empty()) out["intro"] = indices_json(animation.intro);
  out["frames"] = indices_json(animation.frames);
  if (animation.scenes) {
    Json scenes = Json::array();
    for (const PictureList& scene : *animation.scenes) scenes.push_back(indices_json(scene));
    out["scenes"] = std::move(scenes);
  }
  return out;
}

Json animations_json(const CompanionAnimations& map) {
  Json out = Json::object();
  std::map<const CompanionAnimation*, std::string> written;
  // std::map keeps the names in ascending byte order.
  for (const auto& [name, animation] : map) {
    if (!animation) continue;
    auto [first, fresh] = written.emplace(animation.get(), name);
    out[name] = fresh ? animation_json(*animation) : Json(first->second);
  }
  return out;
}

Json definition_json(const CompanionDefinition& definition) {
  Json out = Json::object();
  out["width"] = definition.width;
  out["height"] = definition.height;
  if (definition.palette) {
    Json palette = Json::object();
    // std::map<char> orders by char, which is the character code for this ASCII alphabet.
    for (const auto& [key, colour] : *definition.palette) palette[std::string(1, key)] = colour;
    out["palette"] = std::move(palette);
  }
  Json pictures = Json::array();
  for (const CompanionPicture& picture : definition.pictures) pictures.push_back(picture);
  out["pictures"] = std::move(pictures);
  out["animations"] = animations_json(definition.animations);
  out["moods"] = animations_json(definition.moods);
  return out;
}

}  // namespace

bool CompanionDefinition::operator==(const CompanionDefinition& other) const {
  return width == other.width && height == other.height && palette == other.palette &&
         pictures == other.pictures && same_animations(animations, other.animations) &&
         same_animations(moods, other.moods);
}

std::string fps_text(float fps) {
  if (!std::isfinite(fps)) return "null";
  char buffer[48];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, fps);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

Json companion_list_json(const std::vector<CompanionEntry>& list) {
  Json out = Json::array();
  for (const CompanionEntry& entry : list) {
    Json item = Json::object();
    item["id"] = entry.id;
    item["name"] = entry.name;
    item["definition"] = entry.definition ? definition_json(*entry.definition) : Json(nullptr);
    item["error"] = json_or_null(entry.error);
    out.push_back(std::move(item));
  }
  return out;
}

std::string serialize_companion_list(const std::vector<CompanionEntry>& list) {
  return to_compact(companion_list_json(list));
}

}  // namespace quorvel
