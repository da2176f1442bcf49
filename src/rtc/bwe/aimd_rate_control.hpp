#pragma once
// The delay-based rate of Google congestion control: additive increase near the link capacity
// seen at the last over-use, multiplicative increase (8 % a second) away from it, a cut to
// 85 % of what the path delivered on over-use, and a hold while the queue drains.

#include <chrono>
#include <optional>

#include "rtc/bwe/delay_detector.hpp"

namespace ovindra::rtc::bwe {

class AimdRateControl {
 public:
  explicit AimdRateControl(double initial_bps) : estimate_bps_(initial_bps) {}

  // `acked_bps`: what the path delivered lately.
  double update(BandwidthUsage usage, std::optional<double> acked_bps, Instant now);
  void set_rtt(std::chrono::nanoseconds rtt) { rtt_ = rtt; }
  // The rate the application says it sends: an encoder below its target must not hold the
  // estimate down to what it happened to deliver.
  void set_application_rate(double bps) { application_bps_ = bps; }
  void clamp(double min_bps, double max_bps);
  // A rate the path was just shown to deliver, as a probe's.
  void set_estimate(double bps);
  double estimate_bps() const { return estimate_bps_; }

 private:
  enum class State { Hold, Increase, Decrease };
  double additive_increase_bps_per_s() const;
  // Well above the link capacity seen at over-use: the path has changed.
  bool beyond_capacity(double delivered_bps) const;
  void on_overuse(double acked_bps);

  double estimate_bps_;
  State state_ = State::Hold;
  std::optional<Instant> last_update_;
  std::optional<Instant> last_decrease_;
  std::chrono::nanoseconds rtt_ = std::chrono::milliseconds(100);
  double application_bps_ = 0;
  // Link capacity: the delivered rate at over-use, averaged, with its spread.
  std::optional<double> capacity_bps_;
  double capacity_variance_ = 0.4;
};

}  // namespace ovindra::rtc::bwe
