#pragma once
// A 256-bit key for sealing a file, drawn from OpenSSL's generator.

#include <array>
#include <cstdint>
#include <string>

#include "utils/expected.hpp"

namespace ovindra::secret_store {

using SecretKey = std::array<std::uint8_t, 32>;

// The failure is OpenSSL's code.
Expected<SecretKey, std::string> random_key();

}  // namespace ovindra::secret_store
