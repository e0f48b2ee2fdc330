#pragma once
// Units and the rectangles the notch shell sends. The front end and the settings speak logical
// pixels; windows and regions are placed in physical pixels.
#include <cstdint>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"

namespace quorvel {

// Rounds half away from zero and saturates into a signed 32-bit integer; NaN becomes 0.
std::int32_t round_saturate(double value);
// A logical length in physical pixels at the given scale factor (rounded and saturated).
std::int32_t to_physical(double logical, double scale);
// Saturates a wide intermediate value into a signed 32-bit integer.
std::int32_t saturate(std::int64_t value);

// A rectangle in logical pixels in the notch window's client area.
struct Bounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Bounds&) const = default;
};

// One drawn shape that must stay visible and clickable (logical pixels, window coordinates).
struct Shape {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double radius = 0;
  bool attached = false;  // touches the screen edge: square edge-side corners, maybe flares
  double flare = 0;       // size of the concave fillets beside an attached shape
  bool operator==(const Shape&) const = default;
};

// An object with the numbers "x", "y", "width" and "height" (other keys ignored), or an array
// of exactly these four numbers.
Result<Bounds> bounds_from_json(const Json& value);
// An object with the numbers "x", "y", "width", "height", "radius", the boolean "attached" and
// optionally the number "flare" (0 when absent); other keys are ignored.
Result<Shape> shape_from_json(const Json& value);
// A list of shapes; the error names the first element that does not decode.
Result<std::vector<Shape>> shapes_from_json(const Json& value);

}  // namespace quorvel
