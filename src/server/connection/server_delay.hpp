#pragma once
// A delay that the server asks for (a rate limit, a disconnect), read once where it arrives and
// saturated there, so that every clock it is later added to stays within its range.

#include <chrono>
#include <cstdint>

namespace ovindra::server::connection {

// About 146 years: half of what the steady clock can hold, so that its now (time since boot)
// plus this delay cannot overflow, nor can the wall clock's milliseconds plus it.
inline constexpr std::chrono::milliseconds kLongestServerDelay =
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds::max() / 2);

// `count` whole `unit`s, at most kLongestServerDelay.
std::chrono::milliseconds server_delay(std::uint64_t count, std::chrono::milliseconds unit = std::chrono::milliseconds(1));

}  // namespace ovindra::server::connection
