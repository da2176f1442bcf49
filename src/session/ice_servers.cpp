#include "session/ice_servers.hpp"

#include <algorithm>

#include "signaling/ice_server_text.hpp"

namespace ovindra::session {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kLeastRemainingSeconds = 120;

std::uint64_t unix_seconds(std::chrono::system_clock::time_point wall_now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall_now.time_since_epoch()).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) / 1000 : 0;
}

}  // namespace

std::optional<std::chrono::steady_clock::time_point> turn_renewal_deadline(
    const std::vector<IceServer>& servers, std::chrono::seconds offset, std::chrono::steady_clock::time_point now,
    std::chrono::system_clock::time_point wall_now) {
  std::optional<std::uint64_t> soonest;
  for (const auto& server : servers) {
    if (const auto expiry = signaling::expires(server)) soonest = std::min(soonest.value_or(*expiry), *expiry);
  }
  const auto current = unix_seconds(wall_now);
  if (!soonest || *soonest < current) return std::nullopt;
  const std::uint64_t remaining = *soonest - current;
  if (remaining < kLeastRemainingSeconds) return std::nullopt;
  // An expiry beyond what the steady clock can hold from now is as good as none.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::time_point::max() - now);
  if (remaining > static_cast<std::uint64_t>(room.count())) return std::nullopt;
  const auto renew_in = std::chrono::seconds(remaining * 8 / 10) + offset;
  // With the offset, a renewal late in the credentials' life would come after they expired.
  return now + std::min(renew_in, std::chrono::seconds(remaining) - 1s);
}

}  // namespace ovindra::session
