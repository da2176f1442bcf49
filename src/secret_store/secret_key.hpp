#pragma once
// A 256-bit key for sealing a file.

#include <array>
#include <cstdint>

namespace ovindra::secret_store {

using SecretKey = std::array<std::uint8_t, 32>;

// From the program's random generator.
SecretKey random_key();

}  // namespace ovindra::secret_store
