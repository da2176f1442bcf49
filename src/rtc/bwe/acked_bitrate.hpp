#pragma once
// The rate at which the receiver got our packets, on its own clock: what the path delivered.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace ovindra::rtc::bwe {

class AckedBitrate {
 public:
  void on_received(std::int64_t arrival_us, std::size_t size);
  // None until enough has arrived to say.
  std::optional<double> bps() const;

 private:
  std::deque<std::pair<std::int64_t, std::size_t>> window_;  // arrival, bytes; in arrival order
  std::size_t bytes_ = 0;
};

}  // namespace ovindra::rtc::bwe
