#pragma once
// The loss-based rate of Google congestion control: above 10 % loss the rate drops by half the
// loss, below 2 % it grows by 8 % a second, in between it holds. It never exceeds the
// delay-based rate, so the two combine as the smaller one.

#include <chrono>
#include <cstddef>
#include <optional>

#include "rtc/bwe/send_history.hpp"

namespace ovindra::rtc::bwe {

class LossBasedRate {
 public:
  explicit LossBasedRate(double initial_bps) : estimate_bps_(initial_bps) {}

  void on_packets(std::size_t received, std::size_t lost);
  double update(double delay_based_bps, Instant now);
  void set_rtt(std::chrono::nanoseconds rtt) { rtt_ = rtt; }
  void clamp(double min_bps, double max_bps);
  // A probe arrived at `bps`: the rate rises to it unless loss is high. Returns the rate.
  double on_probe(double bps);
  // Loss enough to back off on.
  bool high_loss() const;
  // Of the last complete interval of reports.
  std::optional<double> loss_fraction() const { return loss_fraction_; }

 private:
  double estimate_bps_;
  std::size_t received_ = 0;
  std::size_t lost_ = 0;
  std::optional<double> loss_fraction_;
  bool fresh_ = false;
  std::optional<Instant> last_update_;
  std::optional<Instant> last_decrease_;
  std::chrono::nanoseconds rtt_ = std::chrono::milliseconds(100);
};

}  // namespace ovindra::rtc::bwe
