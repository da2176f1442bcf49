#pragma once
// Version texts of the update manifest: "1.2.3", with an optional pre-release after '-' and
// build metadata after '+', which plays no part in comparisons.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovindra::update {

struct Version {
  std::vector<std::uint64_t> numbers;
  std::optional<std::string> pre_release;
};

// 1 to 32 bytes, a digit first, then only ASCII letters, digits, '.', '-' and '+'.
bool is_valid_version(std::string_view text);

// Lenient: a piece that is not a number counts as 0.
Version parse_version(std::string_view text);

// Missing numbers count as 0; a pre-release is older than the release it precedes.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace ovindra::update
