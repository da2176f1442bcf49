#pragma once
// The stack's random values, from the program's generator (base/random.hpp).

#include <cstdint>
#include <string>

namespace ovindra::rtc {

std::uint64_t random_u64();
// Characters of the ice-char alphabet (RFC 8839): letters, digits, '+' and '/'.
std::string random_token(std::size_t length);

}  // namespace ovindra::rtc
