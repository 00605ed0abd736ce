#pragma once

// Reading the JSON descriptions of atlases, sprites, templates and scenes: parse errors and
// wrong shapes become AssetErrors that say where in the description the fault is.

#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "platform/engine/Math.h"
#include "platform/registry/AssetError.h"

namespace qorvale::platform::json_input {

inline nlohmann::json Parse(std::span<const std::uint8_t> data) {
  try {
    return nlohmann::json::parse(data.begin(), data.end());
  } catch (const nlohmann::json::exception& error) {
    throw AssetError(std::string("not valid JSON: ") + error.what());
  }
}

// `where` names the value in messages ("'rect' of sprite 'icon'").
inline const nlohmann::json& Member(const nlohmann::json& object, const char* key,
                                    const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) {
    throw AssetError(where + " has no '" + key + "'");
  }
  return *it;
}

inline std::string String(const nlohmann::json& value, const std::string& where) {
  if (!value.is_string()) {
    throw AssetError(where + " must be a string");
  }
  return value.get<std::string>();
}

// Exactly `count` finite numbers that fit a float.
inline std::vector<float> Numbers(const nlohmann::json& value, std::size_t count,
                                  const std::string& where) {
  const auto fail = [&] {
    throw AssetError(where + " must be an array of " + std::to_string(count) + " numbers");
  };
  if (!value.is_array() || value.size() != count) {
    fail();
  }
  std::vector<float> numbers;
  numbers.reserve(count);
  for (const auto& item : value) {
    if (!item.is_number()) {
      fail();
    }
    const double number = item.get<double>();
    if (!(number >= -3.4e38 && number <= 3.4e38)) {
      throw AssetError(where + " holds a number out of range");
    }
    numbers.push_back(static_cast<float>(number));
  }
  return numbers;
}

inline Vector3 Vector(const nlohmann::json& value, const std::string& where) {
  const auto n = Numbers(value, 3, where);
  return {n[0], n[1], n[2]};
}

}  // namespace qorvale::platform::json_input
