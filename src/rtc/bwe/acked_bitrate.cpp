#include "rtc/bwe/acked_bitrate.hpp"

#include <algorithm>

namespace ovindra::rtc::bwe {
namespace {
constexpr std::int64_t kWindowUs = 500'000;
constexpr std::int64_t kShortestUs = 150'000;
}  // namespace

void AckedBitrate::on_received(std::int64_t arrival_us, std::size_t size) {
  // Feedback may report a packet after later ones; keep the window ordered.
  const auto at = std::upper_bound(window_.begin(), window_.end(), arrival_us,
                                   [](std::int64_t value, const auto& entry) { return value < entry.first; });
  window_.emplace(at, arrival_us, size);
  bytes_ += size;
  while (window_.back().first - window_.front().first > kWindowUs) {
    bytes_ -= window_.front().second;
    window_.pop_front();
  }
}

std::optional<double> AckedBitrate::bps() const {
  if (window_.size() < 2) return std::nullopt;
  const auto span = window_.back().first - window_.front().first;
  if (span < kShortestUs) return std::nullopt;
  // The first packet's bytes arrived before the span began.
  return static_cast<double>(bytes_ - window_.front().second) * 8 * 1e6 / static_cast<double>(span);
}

}  // namespace ovindra::rtc::bwe
