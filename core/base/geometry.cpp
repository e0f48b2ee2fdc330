/*
 * Turns lengths into 32-bit pixels without overflow and decodes rectangles and shapes from JSON.
 * The decoders check the kind of each value before reading it, so a wrong type comes back as an
 * error text naming what was found. A list is decoded element by element through shape_from_json,
 * and the first error ends the work with no partial result. Signs and ranges are not checked, so a
 * negative width decodes as it stands.
 */
#include "core/base/geometry.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace quorvel {

namespace {

// Both limits are exact in a double, so comparing against them in round_saturate loses nothing.
constexpr double I32_MIN = static_cast<double>(std::numeric_limits<std::int32_t>::min());
constexpr double I32_MAX = static_cast<double>(std::numeric_limits<std::int32_t>::max());

std::string type_of(const Json& value) {
  if (value.is_number()) return "a number";
  if (value.is_boolean()) return "a boolean";
  if (value.is_string()) return "a string";
  if (value.is_null()) return "null";
  if (value.is_array()) return "an array";
  return "an object";
}

Result<double> number_field(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return fail(std::string("missing field \"") + key + "\"");
  if (!found->is_number()) {
    return fail(std::string("field \"") + key + "\" must be a number, got " + type_of(*found));
  }
  return found->get<double>();
}

}  // namespace

std::int32_t round_saturate(double value) {
  // NaN compares false with both limits and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves go away from zero
  // Clamped before the cast, because converting a double outside the target's range is undefined;
  // 3e9 gives 2147483647.
  if (rounded <= I32_MIN) return std::numeric_limits<std::int32_t>::min();
  if (rounded >= I32_MAX) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

// The product is rounded, not the factors: 33 at scale 1.5 is 49.5 and gives 50.
std::int32_t to_physical(double logical, double scale) { return round_saturate(logical * scale); }

std::int32_t saturate(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

Result<Bounds> bounds_from_json(const Json& value) {
  if (value.is_array()) {
    if (value.size() != 4) {
      return fail("expected an array of 4 numbers, got " + std::to_string(value.size()) +
                  " elements");
    }
    for (const auto& element : value) {
      if (!element.is_number())
        return fail("expected an array of 4 numbers, got " + type_of(element));
    }
    // The array is positional, in the member order of Bounds: x, y, width, height.
    return Bounds{value[0].get<double>(), value[1].get<double>(), value[2].get<double>(),
                  value[3].get<double>()};
  }
  if (!value.is_object()) return fail("expected a rectangle, got " + type_of(value));
  Bounds bounds;
  // Pointers into the local result let one loop fill the fields in this order, so when several are
  // missing the first one listed is reported.
  const std::pair<const char*, double*> fields[] = {
      {"x", &bounds.x}, {"y", &bounds.y}, {"width", &bounds.width}, {"height", &bounds.height}};
  for (const auto& [key, target] : fields) {
    Result<double> number = number_field(value, key);
    if (!number) return fail(number.error());
    *target = number.value();
  }
  return bounds;
}

Result<Shape> shape_from_json(const Json& value) {
  if (!value.is_object()) return fail("expected a shape object, got " + type_of(value));
  Shape shape;
  const std::pair<const char*, double*> fields[] = {{"x", &shape.x},
                                                    {"y", &shape.y},
                                                    {"width", &shape.width},
                                                    {"height", &shape.height},
                                                    {"radius", &shape.radius}};
  for (const auto& [key, target] : fields) {
    Result<double> number = number_field(value, key);
    if (!number) return fail(number.error());
    *target = number.value();
  }
  auto attached = value.find("attached");
  if (attached == value.end()) return fail("missing field \"attached\"");
  if (!attached->is_boolean()) {
    return fail("field \"attached\" must be a boolean, got " + type_of(*attached));
  }
  shape.attached = attached->get<bool>();
  // An absent flare keeps the default 0, but a null one is refused, since null is not a number.
  auto flare = value.find("flare");
  if (flare != value.end()) {
    if (!flare->is_number()) {
      return fail("field \"flare\" must be a number, got " + type_of(*flare));
    }
    shape.flare = flare->get<double>();
  }
  return shape;
}

Result<std::vector<Shape>> shapes_from_json(const Json& value) {
  if (!value.is_array()) return fail("expected a list of shapes, got " + type_of(value));
  std::vector<Shape> shapes;
  shapes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    Result<Shape> shape = shape_from_json(value[i]);
    // The index counts from 0, so a bad second element is reported as shape 1.
    if (!shape) return fail("shape " + std::to_string(i) + ": " + shape.error());
    shapes.push_back(shape.value());
  }
  return shapes;
}

}  // namespace quorvel
