#pragma once
// Seeded damage to a sample for the fuzz tests of the unit suites: a cut, changed bytes, a repeated
// slice, a random tail, or random bytes of the same length. Works on std::string and byte vectors.

#include <cstdint>
#include <random>

namespace ovindra::testing {

template <class Bytes>
Bytes mutate(Bytes bytes, std::mt19937& random) {
  using Byte = typename Bytes::value_type;
  const auto at = [&] { return random() % (bytes.size() + 1); };
  switch (random() % 5) {
    case 0: bytes.resize(at()); break;
    case 1:
      for (auto n = random() % 8 + 1; n > 0 && !bytes.empty(); --n) bytes[random() % bytes.size()] = static_cast<Byte>(random());
      break;
    case 2: {
      const auto from = at();
      const Bytes slice(bytes.begin() + from, bytes.begin() + from + random() % (bytes.size() - from + 1));
      bytes.insert(bytes.begin() + at(), slice.begin(), slice.end());
      break;
    }
    case 3:
      bytes.resize(at());
      for (auto n = random() % 64; n > 0; --n) bytes.push_back(static_cast<Byte>(random()));
      break;
    default:
      // The first byte kept: it usually decides which reader takes the rest.
      for (std::size_t i = 1; i < bytes.size(); ++i) bytes[i] = static_cast<Byte>(random());
  }
  return bytes;
}

}  // namespace ovindra::testing
