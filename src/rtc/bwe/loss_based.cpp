/*
 * Keeps a rate that reacts to packet loss. on_packets gathers counts until they make a loss
 * fraction and marks it fresh; update uses up that mark, so one fraction causes at most one cut.
 */
#include "rtc/bwe/loss_based.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ovindra::rtc::bwe {
namespace {
// Fewer packets than this say too little about the loss rate.
constexpr std::size_t kMinPackets = 20;
// The round trip is added to this, so that reports from before a cut do not cause a second one.
constexpr auto kDecreaseInterval = std::chrono::milliseconds(300);
constexpr double kHighLoss = 0.10;
constexpr double kLowLoss = 0.02;
}  // namespace

void LossBasedRate::clamp(double min_bps, double max_bps) { estimate_bps_ = std::clamp(estimate_bps_, min_bps, max_bps); }

void LossBasedRate::on_packets(std::size_t received, std::size_t lost) {
  received_ += received;
  lost_ += lost;
  const auto total = received_ + lost_;
  if (total < kMinPackets) return;
  loss_fraction_ = static_cast<double>(lost_) / static_cast<double>(total);
  fresh_ = true;
  received_ = 0;
  lost_ = 0;
}

bool LossBasedRate::high_loss() const { return loss_fraction_ && *loss_fraction_ > kHighLoss; }

double LossBasedRate::on_probe(double bps) {
  if (!high_loss()) estimate_bps_ = std::max(estimate_bps_, bps);
  return estimate_bps_;
}

double LossBasedRate::update(double delay_based_bps, Instant now) {
  // Zero on the first call; the cap of one second limits growth after a pause to 8 %.
  const double elapsed = last_update_ ? std::min(std::chrono::duration<double>(now - *last_update_).count(), 1.0) : 0.0;
  last_update_ = now;
  const bool fresh = std::exchange(fresh_, false);
  if (fresh && high_loss()) {
    if (!last_decrease_ || now - *last_decrease_ >= kDecreaseInterval + rtt_) {
      // At 20 % loss, 1 Mbit/s becomes 0.9 Mbit/s.
      estimate_bps_ = std::min(estimate_bps_, delay_based_bps) * (1 - 0.5 * *loss_fraction_);
      last_decrease_ = now;
    }
  } else if (!loss_fraction_ || *loss_fraction_ < kLowLoss) {
    estimate_bps_ *= std::pow(1.08, elapsed);
  }
  estimate_bps_ = std::min(estimate_bps_, delay_based_bps);
  return estimate_bps_;
}

}  // namespace ovindra::rtc::bwe
