#pragma once
// Random values from OpenSSL's generator. A generator that fails is a broken installation:
// nothing secure could follow, so it ends the process.

#include <cstdint>
#include <string>

namespace ovindra::rtc {

std::uint64_t random_u64();
// Characters of the ice-char alphabet (RFC 8839): letters, digits, '+' and '/'.
std::string random_token(std::size_t length);

}  // namespace ovindra::rtc
