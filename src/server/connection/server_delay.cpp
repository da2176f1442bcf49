#include "server/connection/server_delay.hpp"

namespace ovindra::server::connection {

std::chrono::milliseconds server_delay(std::uint64_t count, std::chrono::milliseconds unit) {
  const auto most = static_cast<std::uint64_t>(kLongestServerDelay.count() / unit.count());
  if (count >= most) return kLongestServerDelay;
  return static_cast<std::chrono::milliseconds::rep>(count) * unit;
}

}  // namespace ovindra::server::connection
