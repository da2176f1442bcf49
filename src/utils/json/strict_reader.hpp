#pragma once
// Reads one JSON document strictly: a duplicate member name, nesting beyond a limit, invalid
// UTF-8 or anything after the value fails. Error texts carry the position, never the input's
// values, because documents read this way can hold credentials.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace ovindra::utils::json {

struct ReadError {
  std::string message;  // "duplicate member at line 1 column 19"
  std::size_t offset = 0;
};

// Where a member name may not repeat. Inner objects that allow it keep the last value.
enum class Duplicates { refused, refused_in_outermost_object };

struct ReadOptions {
  std::size_t max_depth = 64;
  Duplicates duplicates = Duplicates::refused;
};

Expected<nlohmann::ordered_json, ReadError> read_strict(std::string_view text, ReadOptions options = {});

}  // namespace ovindra::utils::json
