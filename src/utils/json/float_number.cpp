#include "utils/json/float_number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ovindra::utils::json {

std::optional<double> shortest_number(float value) {
  if (!std::isfinite(value)) return std::nullopt;
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text - 1, value);
  *written.ptr = '\0';
  return std::strtod(text, nullptr);
}

}  // namespace ovindra::utils::json
