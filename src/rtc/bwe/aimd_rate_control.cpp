#include "rtc/bwe/aimd_rate_control.hpp"

#include <algorithm>
#include <cmath>

namespace ovindra::rtc::bwe {
namespace {

constexpr double kBeta = 0.85;
constexpr double kCapacityAlpha = 0.05;
constexpr double kMaxMultiplicativeStep = 1.0;  // seconds

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void AimdRateControl::clamp(double min_bps, double max_bps) { estimate_bps_ = std::clamp(estimate_bps_, min_bps, max_bps); }

bool AimdRateControl::beyond_capacity(double delivered_bps) const {
  if (!capacity_bps_) return false;
  const double deviation = std::sqrt(capacity_variance_ * *capacity_bps_ / 1000) * 1000;
  return delivered_bps > *capacity_bps_ + 3 * deviation;
}

void AimdRateControl::set_estimate(double bps) {
  estimate_bps_ = bps;
  if (beyond_capacity(bps)) capacity_bps_.reset();
}

double AimdRateControl::additive_increase_bps_per_s() const {
  // About one packet more per response time, at 30 frames a second.
  const double response_s = seconds(rtt_) + 0.1;
  const double bits_per_frame = estimate_bps_ / 30;
  const double packets_per_frame = std::ceil(bits_per_frame / (1200 * 8));
  const double packet_bits = bits_per_frame / packets_per_frame;
  return std::max(4000.0, packet_bits / response_s);
}

void AimdRateControl::on_overuse(double acked_bps) {
  if (!capacity_bps_) {
    capacity_bps_ = acked_bps;
    return;
  }
  // Kept in kbit/s like the published algorithm, so that its variance bound keeps its meaning.
  const double estimate = *capacity_bps_ / 1000;
  const double sample = acked_bps / 1000;
  const double updated = (1 - kCapacityAlpha) * estimate + kCapacityAlpha * sample;
  const double error = estimate - sample;
  capacity_variance_ = std::clamp((1 - kCapacityAlpha) * capacity_variance_ + kCapacityAlpha * error * error / std::max(updated, 1.0), 0.4, 2.5);
  capacity_bps_ = updated * 1000;
}

double AimdRateControl::update(BandwidthUsage usage, std::optional<double> acked_bps, Instant now) {
  const double elapsed = last_update_ ? std::min(seconds(now - *last_update_), kMaxMultiplicativeStep) : 0.0;
  last_update_ = now;

  switch (usage) {
    case BandwidthUsage::Overusing:
      state_ = State::Decrease;
      break;
    case BandwidthUsage::Underusing:
      state_ = State::Hold;
      break;
    case BandwidthUsage::Normal:
      if (state_ == State::Hold) state_ = State::Increase;
      break;
  }

  if (state_ == State::Increase) {
    // Delivered more than the capacity seen before: the path changed, forget it.
    if (acked_bps && beyond_capacity(*acked_bps)) capacity_bps_.reset();
    const bool near_capacity = capacity_bps_.has_value();
    const double increase = near_capacity ? additive_increase_bps_per_s() * elapsed
                                          : std::max(estimate_bps_ * (std::pow(1.08, elapsed) - 1), 1000.0 * elapsed);
    // Never far above what actually flows: an estimate the path has not shown is a guess.
    const double ceiling = acked_bps ? 1.5 * std::max(*acked_bps, application_bps_) + 10'000 : estimate_bps_ + increase;
    if (estimate_bps_ < ceiling) estimate_bps_ = std::min(estimate_bps_ + increase, ceiling);
  } else if (state_ == State::Decrease) {
    const auto wait = std::clamp<std::chrono::nanoseconds>(rtt_, std::chrono::milliseconds(10), std::chrono::milliseconds(200));
    if (!last_decrease_ || now - *last_decrease_ >= wait) {
      double target = kBeta * acked_bps.value_or(estimate_bps_);
      if (target > estimate_bps_ && capacity_bps_) target = kBeta * *capacity_bps_;
      if (target < estimate_bps_) {
        estimate_bps_ = target;
        last_decrease_ = now;
      }
      if (acked_bps) on_overuse(*acked_bps);
    }
    state_ = State::Hold;
  }
  return estimate_bps_;
}

}  // namespace ovindra::rtc::bwe
