/*
 * Draws integers and printable tokens from the base generator.
 */
#include "rtc/random.hpp"

#include <string_view>
#include <vector>

#include "base/random.hpp"

namespace ovindra::rtc {

std::uint64_t random_u64() { return base::random_value<std::uint64_t>(); }

std::string random_token(std::size_t length) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> bytes(length);
  base::fill_random(bytes);
  std::string text;
  // The alphabet has 64 characters and 256 is a multiple of 64, so the remainder favours none of
  // them.
  for (const auto byte : bytes) text += kAlphabet[byte % kAlphabet.size()];
  return text;
}

}  // namespace ovindra::rtc
