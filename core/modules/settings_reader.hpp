#pragma once
// Reading a time module's settings record from JSON, with the same wording of failures as the
// settings file ("invalid type: string \"5\", expected u64 at defaultMinutes").
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/settings/config.hpp"

namespace quorvel::settings_reader {

inline Error invalid_type(const Json& value, std::string_view expected) {
  return fail("invalid type: " + describe_json(value) + ", expected " + std::string(expected));
}

inline Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

// A JSON integer of at least 0: a fraction, a negative number, a string or null fails.
inline Result<std::uint64_t> read_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const std::int64_t number = value.get<std::int64_t>();
    if (number >= 0) return static_cast<std::uint64_t>(number);
    return fail("invalid value: " + describe_json(value) + ", expected u64");
  }
  return invalid_type(value, "u64");
}

// A JSON string holding one of the enumeration's names.
template <class E>
Result<E> read_enum(const Json& value) {
  if (!value.is_string()) return invalid_type(value, expected_enum_names<E>());
  const auto& name = value.get_ref<const std::string&>();
  if (auto parsed = from_name<E>(name)) return *parsed;
  return fail("unknown variant \"" + name + "\", expected " + expected_enum_names<E>());
}

// One key of a record: reads its value into the record, or fails.
template <class T>
struct Field {
  std::string_view key;
  std::function<Result<void>(const Json&, T&)> read;
};

// A record from an object (missing keys keep the record's defaults, other keys are ignored) or
// from an array of at most as many values as there are fields, in field order.
template <class T>
Result<T> read_record(const Json& value, std::string_view name, std::span<const Field<T>> fields) {
  T record{};
  auto read_field = [&](const Field<T>& field, const Json& json) -> Result<void> {
    if (auto read = field.read(json, record); !read) {
      return fail(read.error() + " at " + std::string(field.key));
    }
    return {};
  };
  if (value.is_object()) {
    for (const auto& field : fields) {
      auto found = value.find(field.key);
      if (found == value.end()) continue;
      if (auto read = read_field(field, *found); !read) return fail(read.error());
    }
  } else if (value.is_array()) {
    if (value.size() > fields.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected " +
                  std::string(name) + " with " + std::to_string(fields.size()) + " elements");
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto read = read_field(fields[i], value[i]); !read) return fail(read.error());
    }
  } else {
    return invalid_type(value, name);
  }
  return record;
}

}  // namespace quorvel::settings_reader
