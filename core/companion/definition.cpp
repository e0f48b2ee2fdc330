/*
 * Compares companions by content and writes them as compact JSON. serialize_companion_entry
 * estimates the length of the text, reserves it at once and lets the append functions add to that
 * one string, from the definition down to pictures, animations and index lists. Equality looks at
 * shared pointers first and at content only when they differ. The estimate walks the same
 * structure as the writer, so a change to the written form belongs in both.
 */
#include "core/companion/definition.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

namespace quorvel {

namespace {

// Both maps are in name order, so one walk in step compares them; the size check keeps `right`
// from running past its end.
bool same_animations(const CompanionAnimations& a, const CompanionAnimations& b) {
  if (a.size() != b.size()) return false;
  for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
    if (left->first != right->first) return false;
    // Settles the same shared animation and also two nulls; after this a single null means
    // unequal.
    if (left->second == right->second) continue;
    if (!left->second || !right->second || !(*left->second == *right->second)) return false;
  }
  return true;
}

}  // namespace

CompanionPicture::CompanionPicture(std::initializer_list<std::string_view> rows) {
  // The first row sets the width. Rows without characters leave it 0, so {"", ""} is a picture of
  // size 0, equal to a default one.
  width_ = rows.size() == 0 ? 0 : rows.begin()->size();
  for (std::string_view row : rows) {
    if (row.size() != width_) throw std::invalid_argument("rows of a picture differ in length");
    pixels_ += row;
  }
  if (width_ == 0) pixels_.clear();
}

CompanionPicture::CompanionPicture(std::string pixels, std::size_t width)
    : pixels_(std::move(pixels)), width_(width) {
  // The zero test must come first, as it guards the remainder. With a width of 4, 12 characters
  // make three rows and 13 throw.
  if (width_ == 0 || pixels_.size() % width_ != 0) {
    throw std::invalid_argument("a picture's text is not a whole number of rows");
  }
}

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
  // 6 becomes "6.0", while "0.5" and "1e+20" already show that they are not integers and stay as
  // they are.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

bool CompanionEntry::operator==(const CompanionEntry& other) const {
  if (id != other.id || name != other.name || error != other.error) return false;
  // With a null on either side, the pointers are equal only when both are null.
  if (!definition || !other.definition) return definition == other.definition;
  return definition == other.definition || *definition == *other.definition;
}

namespace {

// Appends the compact JSON of a string: as it is between quotes when it holds nothing to escape
// (picture rows never do), else as the JSON writer writes it.
void append_string(std::string& out, std::string_view text) {
  // Bytes are tested as unsigned because char may be signed. Control characters, DEL and non-ASCII
  // bytes all go to the JSON writer.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
  });
  if (!plain) {
    out += to_compact(Json(std::string(text)));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

void append_indices(std::string& out, const PictureList& list) {
  out += '[';
  // The largest index, 65535, takes five characters, so the conversion cannot run out of room.
  char buffer[8];
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, list[i]);
    out.append(buffer, end);
  }
  out += ']';
}

// The fps as the shortest text a float reads back from, as a number: a double taken from that
// text writes the same digits again.
Json fps_json(float fps) {
  if (!std::isfinite(fps)) return Json(nullptr);
  const std::string text = fps_text(fps);
  double value = 0;
  // Converting 0.1F straight to double would write 0.10000000149011612; by way of the text it
  // stays 0.1.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return Json(value);
}

void append_animation(std::string& out, const CompanionAnimation& animation) {
  out += "{\"fps\":";
  out += to_compact(fps_json(animation.fps));
  if (!animation.intro.empty()) {
    out += ",\"intro\":";
    append_indices(out, animation.intro);
  }
  out += ",\"frames\":";
  append_indices(out, animation.frames);
  if (animation.scenes) {
    out += ",\"scenes\":[";
    for (std::size_t i = 0; i < animation.scenes->size(); ++i) {
      if (i > 0) out += ',';
      append_indices(out, (*animation.scenes)[i]);
    }
    out += ']';
  }
  out += '}';
}

void append_animations(std::string& out, const CompanionAnimations& map) {
  out += '{';
  // Maps each animation's address to the first name it was written under. With neutral and success
  // sharing one, the result is "neutral":{...},"success":"neutral". Equal animations in separate
  // objects are both written in full, and so is one shared between animations and moods, since the
  // record lasts for one call.
  std::map<const CompanionAnimation*, std::string_view> written;
  bool first = true;
  for (const auto& [name, animation] : map) {
    // A null animation leaves no trace, which is why a flag and not the position decides about the
    // comma.
    if (!animation) continue;
    if (!first) out += ',';
    first = false;
    append_string(out, name);
    out += ':';
    auto [earlier, fresh] = written.emplace(animation.get(), name);
    if (fresh) {
      append_animation(out, *animation);
    } else {
      append_string(out, earlier->second);
    }
  }
  out += '}';
}

void append_definition(std::string& out, const CompanionDefinition& definition) {
  out += "{\"width\":" + std::to_string(definition.width);
  out += ",\"height\":" + std::to_string(definition.height);
  if (definition.palette) {
    out += ",\"palette\":{";
    bool first = true;
    for (const auto& [key, colour] : *definition.palette) {
      if (!first) out += ',';
      first = false;
      append_string(out, std::string_view(&key, 1));
      out += ':';
      append_string(out, colour);
    }
    out += '}';
  }
  out += ",\"pictures\":[";
  for (std::size_t p = 0; p < definition.pictures.size(); ++p) {
    if (p > 0) out += ',';
    out += '[';
    const CompanionPicture& picture = definition.pictures[p];
    for (std::size_t r = 0; r < picture.size(); ++r) {
      if (r > 0) out += ',';
      append_string(out, picture[r]);
    }
    out += ']';
  }
  out += "],\"animations\":";
  append_animations(out, definition.animations);
  out += ",\"moods\":";
  append_animations(out, definition.moods);
  out += '}';
}

// Two for the brackets, then the digits and a comma for each index: [5,12,340] counts 2 + 2 + 3 +
// 4 = 11 for its 10 characters.
std::size_t indices_size(const PictureList& list) {
  std::size_t size = 2;
  for (PictureIndex index : list) size += index < 10 ? 2 : index < 100 ? 3 : index < 1000 ? 4 : 6;
  return size;
}

// What the text of a definition takes, near enough to reserve it at once and never much more:
// the text is kept for as long as the list.
std::size_t definition_size(const CompanionDefinition& definition) {
  std::size_t size = 256;
  if (definition.palette) size += 16 * definition.palette->size();
  for (const CompanionPicture& picture : definition.pictures) {
    // The 3 covers a row's two quotes and its comma.
    for (std::size_t row = 0; row < picture.size(); ++row) size += picture[row].size() + 3;
    size += 3;
  }
  for (const auto* map : {&definition.animations, &definition.moods}) {
    // One set for each map, matching append_animations: a shared animation counts in full once in
    // each map that holds it.
    std::set<const CompanionAnimation*> written;
    for (const auto& [name, animation] : *map) {
      // The name counts twice to leave room for the other name that a shared animation is written
      // as.
      size += name.size() * 2 + 8;
      if (!animation || !written.insert(animation.get()).second) continue;
      size += 64 + indices_size(animation->intro) + indices_size(animation->frames);
      if (animation->scenes) {
        for (const PictureList& scene : *animation->scenes) size += indices_size(scene) + 1;
      }
    }
  }
  return size;
}

}  // namespace

std::string serialize_companion_entry(const CompanionEntry& entry) {
  std::size_t size = 64 + entry.id.size() + entry.name.size();
  if (entry.definition) size += definition_size(*entry.definition);
  if (entry.error) size += entry.error->size();
  std::string out;
  out.reserve(size);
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
  // Had the estimate fallen short, the text would hold up to twice its size for as long as it is
  // kept.
  if (out.capacity() > out.size() + out.size() / 8 + 4096) out.shrink_to_fit();
  return out;
}

std::string serialize_companion_list(const std::vector<CompanionEntry>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    out += serialize_companion_entry(list[i]);
  }
  out += ']';
  return out;
}

}  // namespace quorvel
