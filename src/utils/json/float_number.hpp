#pragma once
// Floats in JSON as their own shortest decimal: 0.1f is written 0.1, not 0.10000000149011612.

#include <optional>

namespace ovindra::utils::json {

// None when the value is not finite, which JSON cannot hold.
std::optional<double> shortest_number(float value);

}  // namespace ovindra::utils::json
