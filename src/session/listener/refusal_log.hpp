#pragma once
// Keeps a flood of refused connections from filling the log: the first refusal of a reason is
// written in full, the ones after it within a second are only counted, and a reason's count is
// written at most once a second. The caller gives the time, so the rule runs on any clock.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "session/listener/connection_limiter.hpp"

namespace ovindra::session::listener {

class RefusalLog {
 public:
  using Clock = ConnectionLimiter::Clock;

  static constexpr auto kInterval = std::chrono::seconds(1);

  struct Count {
    Refusal reason;
    std::uint64_t refused;  // since the reason's last line
    bool operator==(const Count&) const = default;
  };

  // True when this refusal's lines are to be written; false when it is only counted.
  bool write_in_full(Refusal reason, Clock::time_point now);
  // The counts whose reason's last line is a second old or older, each given once: their line
  // is then the reason's last.
  std::vector<Count> take_due(Clock::time_point now);
  // When take_due gives the next count; none while nothing is counted.
  std::optional<Clock::time_point> next_due() const;

 private:
  struct Reason {
    std::optional<Clock::time_point> last_line;
    std::uint64_t counted = 0;
  };

  static bool is_due(const Reason& reason, Clock::time_point now);

  std::array<Reason, 2> reasons_;  // by Refusal
};

}  // namespace ovindra::session::listener
