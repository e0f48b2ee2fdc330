#pragma once
// JSON already written out as compact text and shared by whoever holds it: a payload too large to
// build again as a tree for every window and call (the companion list) is written once and passed
// on as it is. An array can be held as the texts of its elements, which arrays share: a list that
// changes in one element writes that one again and keeps the others' texts. A page is sent such a
// text element by element, and only the elements it does not hold yet (see the Linux shell).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A short key for a text: its length and a 64-bit hash of its bytes. Texts that differ can share
// a key only by a hash collision, which texts written by this program do not seek.
std::string text_key(std::string_view text);

// One element of an array, written out, with its key.
struct JsonPiece {
  explicit JsonPiece(std::string written) : text(std::move(written)), key(text_key(text)) {}
  std::string text;
  std::string key;
};
using JsonPieceRef = std::shared_ptr<const JsonPiece>;

class WrittenJson {
 public:
  // A whole text.
  explicit WrittenJson(std::string text);
  // An array of these elements.
  explicit WrittenJson(std::vector<JsonPieceRef> elements);

  bool is_array() const { return array_; }
  // The elements of an array; the whole text as the one element of anything else.
  const std::vector<JsonPieceRef>& elements() const { return elements_; }
  // The length of the whole text.
  std::size_t size() const { return size_; }
  // The whole text, joined for an array.
  std::string str() const;

 private:
  std::vector<JsonPieceRef> elements_;
  bool array_ = false;
  std::size_t size_ = 0;
};

using JsonText = std::shared_ptr<const WrittenJson>;

inline JsonText written_json(std::string text) {
  return std::make_shared<const WrittenJson>(std::move(text));
}

}  // namespace quorvel
