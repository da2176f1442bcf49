#pragma once
// Random bytes from OpenSSL's generator, for every id, credential and key. A generator that fails
// is a broken installation: nothing secure could follow, so the process ends, with the reason on
// standard error.

#include <cstdint>
#include <span>
#include <type_traits>

namespace ovindra::base {

void fill_random(std::span<std::uint8_t> out);

template <class T>
  requires std::is_trivially_copyable_v<T>
T random_value() {
  T value{};
  fill_random({reinterpret_cast<std::uint8_t*>(&value), sizeof value});
  return value;
}

}  // namespace ovindra::base
