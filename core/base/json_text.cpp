/*
 * Holds finished JSON either as one whole text or as shared element texts that are joined only
 * when str() is called. The total length is worked out once, at construction, and serves str() as
 * the exact size to reserve.
 */
#include "core/base/json_text.hpp"

#include <cstdint>
#include <cstdio>

namespace quorvel {

std::string text_key(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%zx-%016llx", text.size(),
                static_cast<unsigned long long>(hash));
  return buffer;
}

WrittenJson::WrittenJson(std::string text) : size_(text.size()) {
  elements_.push_back(std::make_shared<const JsonPiece>(std::move(text)));
}

WrittenJson::WrittenJson(std::vector<JsonPieceRef> elements)
    : elements_(std::move(elements)), array_(true), size_(2) {
  // Brackets, texts and commas: three elements of 4 bytes give 2 + 12 + 2 = 16, while an empty
  // array stays at 2.
  for (const JsonPieceRef& element : elements_) size_ += element->text.size();
  if (elements_.size() > 1) size_ += elements_.size() - 1;
}

std::string WrittenJson::str() const {
  if (!array_) return elements_.front()->text;
  std::string out;
  out.reserve(size_);
  out += '[';
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    if (i > 0) out += ',';
    out += elements_[i]->text;
  }
  out += ']';
  return out;
}

}  // namespace quorvel
