#pragma once
// Delay-based congestion detection of Google congestion control: packets are grouped by send
// time, the change of one-way delay between groups is accumulated and smoothed, the slope of
// its trend line over the last groups is compared with an adaptive threshold.

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "rtc/bwe/send_history.hpp"

namespace ovindra::rtc::bwe {

enum class BandwidthUsage { Normal, Underusing, Overusing };

class DelayDetector {
 public:
  // One received packet, in the order of the feedback.
  void on_packet(Instant sent_at, std::int64_t arrival_us);
  BandwidthUsage state() const { return state_; }

 private:
  struct Group {
    Instant first_sent{};
    Instant last_sent{};
    std::int64_t first_arrival_us = 0;
    std::int64_t last_arrival_us = 0;
  };
  bool belongs_to_current(Instant sent_at, std::int64_t arrival_us) const;
  void on_group_delta(double send_delta_ms, double arrival_delta_ms, double arrival_ms);
  void detect(double trend, double send_delta_ms, double now_ms);
  void adapt_threshold(double modified_trend, double now_ms);

  std::optional<Group> current_;
  std::optional<Group> previous_;

  // Trend line.
  std::size_t deltas_ = 0;
  double accumulated_delay_ms_ = 0;
  double smoothed_delay_ms_ = 0;
  std::optional<double> first_arrival_ms_;
  std::deque<std::pair<double, double>> samples_;  // arrival ms, smoothed delay ms
  double trend_ = 0;
  double previous_trend_ = 0;

  // Over-use detector.
  double threshold_ = 12.5;
  std::optional<double> last_threshold_update_ms_;
  std::optional<double> time_over_using_ms_;
  int overuse_count_ = 0;
  BandwidthUsage state_ = BandwidthUsage::Normal;
};

}  // namespace ovindra::rtc::bwe
