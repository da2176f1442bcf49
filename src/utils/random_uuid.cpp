#include "utils/random_uuid.hpp"

#include <cstdint>

#include "base/random.hpp"

namespace ovindra::utils {

boost::uuids::uuid random_uuid() {
  boost::uuids::uuid id{};
  base::fill_random({id.data, id.size()});
  id.data[6] = static_cast<std::uint8_t>((id.data[6] & 0x0F) | 0x40);
  id.data[8] = static_cast<std::uint8_t>((id.data[8] & 0x3F) | 0x80);
  return id;
}

}  // namespace ovindra::utils
