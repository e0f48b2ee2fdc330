#pragma once
// A long JSON text reaches a page element by element: each top-level element of an array is
// parsed on its own, so the page never holds the whole text and its parsed copy at once, and an
// element the page already holds from the last such text is named by its key instead of sent again.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct JsonElement {
  std::size_t begin = 0;  // where the element's text starts in the whole text
  std::size_t size = 0;
  std::string key;  // stands for the element's text: equal texts, equal keys
  bool operator==(const JsonElement&) const = default;
};

// The top-level elements of `json` when it is an array: the text between the brackets, cut at the
// commas outside strings and nested values, white space around each element left out. Nothing
// when the text is not a well-formed array at that level (an object, a bare value, an open
// string or bracket).
std::optional<std::vector<JsonElement>> json_array_elements(std::string_view json);

// A short key for a text: its length and a 64-bit hash of its bytes. Texts that differ can share
// a key only by a hash collision, which texts written by this program do not seek.
std::string text_key(std::string_view text);

}  // namespace quorvel
