/*
 * Turns send and arrival times of packets into a verdict of normal, under-used or over-used.
 * Packets are gathered into send groups; when a new group starts, the finished one is compared
 * with the one before it, and that difference updates the trend, then the verdict, then the
 * threshold. Only differences within each clock are used, so sender and receiver need no common
 * zero.
 */
#include "rtc/bwe/delay_detector.hpp"

#include <algorithm>
#include <cmath>

namespace ovindra::rtc::bwe {
namespace {

constexpr double kGroupSpanMs = 5;
constexpr std::size_t kWindow = 20;
constexpr double kSmoothing = 0.9;
constexpr double kThresholdGain = 4;
constexpr double kOveruseTimeMs = 10;
constexpr double kUp = 0.0087;
constexpr double kDown = 0.039;

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Least-squares slope: delay gained per millisecond of arrival time. The points must not be empty;
// when all share one x no line exists, and the caller keeps its former trend.
std::optional<double> slope(const std::deque<std::pair<double, double>>& points) {
  double mean_x = 0;
  double mean_y = 0;
  for (const auto& [x, y] : points) {
    mean_x += x;
    mean_y += y;
  }
  mean_x /= static_cast<double>(points.size());
  mean_y /= static_cast<double>(points.size());
  double numerator = 0;
  double denominator = 0;
  for (const auto& [x, y] : points) {
    numerator += (x - mean_x) * (y - mean_y);
    denominator += (x - mean_x) * (x - mean_x);
  }
  if (denominator == 0) return std::nullopt;
  return numerator / denominator;
}

}  // namespace

bool DelayDetector::belongs_to_current(Instant sent_at, std::int64_t arrival_us) const {
  if (ms(sent_at - current_->first_sent) <= kGroupSpanMs) return true;
  // A burst that queued somewhere arrives closer together than it left: same group.
  const double arrival_delta = static_cast<double>(arrival_us - current_->last_arrival_us) / 1000;
  // A packet sent 3 ms after the last one but arriving 1 ms after it gives 1 - 3 = -2, so it joins
  // the group even past the 5 ms send span.
  const double propagation_delta = arrival_delta - ms(sent_at - current_->last_sent);
  return propagation_delta < 0 && arrival_delta <= kGroupSpanMs;
}

void DelayDetector::on_packet(Instant sent_at, std::int64_t arrival_us) {
  if (!current_) {
    current_ = Group{sent_at, sent_at, arrival_us, arrival_us};
    return;
  }
  // Reordered packets say nothing about the trend of the queue.
  if (sent_at < current_->first_sent) return;
  if (belongs_to_current(sent_at, arrival_us)) {
    current_->last_sent = std::max(current_->last_sent, sent_at);
    current_->last_arrival_us = std::max(current_->last_arrival_us, arrival_us);
    return;
  }
  if (previous_) {
    const double send_delta = ms(current_->last_sent - previous_->last_sent);
    const double arrival_delta = static_cast<double>(current_->last_arrival_us - previous_->last_arrival_us) / 1000;
    if (arrival_delta >= 0) {
      on_group_delta(send_delta, arrival_delta, static_cast<double>(current_->last_arrival_us) / 1000);
    } else {
      // The receiver's clock jumped: start over.
      *this = DelayDetector();
      current_ = Group{sent_at, sent_at, arrival_us, arrival_us};
      return;
    }
  }
  previous_ = current_;
  current_ = Group{sent_at, sent_at, arrival_us, arrival_us};
}

void DelayDetector::on_group_delta(double send_delta_ms, double arrival_delta_ms, double arrival_ms) {
  deltas_ = std::min<std::size_t>(deltas_ + 1, 1000);
  if (!first_arrival_ms_) first_arrival_ms_ = arrival_ms;
  accumulated_delay_ms_ += arrival_delta_ms - send_delta_ms;
  // Groups sent 10 ms apart and arriving 12 ms apart add 2 ms to the sum, of which 0.2 ms shows in
  // the smoothed delay at once.
  smoothed_delay_ms_ = kSmoothing * smoothed_delay_ms_ + (1 - kSmoothing) * accumulated_delay_ms_;
  samples_.emplace_back(arrival_ms - *first_arrival_ms_, smoothed_delay_ms_);
  if (samples_.size() > kWindow) samples_.pop_front();
  // Until the window holds 20 samples the trend stays 0, which reads as normal.
  if (samples_.size() == kWindow) trend_ = slope(samples_).value_or(trend_);
  detect(trend_, send_delta_ms, arrival_ms);
}

void DelayDetector::detect(double trend, double send_delta_ms, double now_ms) {
  if (deltas_ < 2) return;
  // At a trend of 0.06, 20 deltas give 4.8 and 60 give 14.4: the same slope passes the starting
  // threshold of 12.5 only with enough groups behind it.
  const double modified = static_cast<double>(std::min<std::size_t>(deltas_, 60)) * trend * kThresholdGain;
  if (modified > threshold_) {
    // The first group above the threshold counts half: at 8 ms each, 4 and then 12 passes the 10
    // ms limit on the second. Until then, or while the trend falls, the earlier state stays.
    time_over_using_ms_ = time_over_using_ms_ ? *time_over_using_ms_ + send_delta_ms : send_delta_ms / 2;
    ++overuse_count_;
    if (*time_over_using_ms_ > kOveruseTimeMs && overuse_count_ > 1 && trend >= previous_trend_) {
      time_over_using_ms_ = 0;
      overuse_count_ = 0;
      state_ = BandwidthUsage::Overusing;
    }
  } else if (modified < -threshold_) {
    time_over_using_ms_.reset();
    overuse_count_ = 0;
    state_ = BandwidthUsage::Underusing;
  } else {
    time_over_using_ms_.reset();
    overuse_count_ = 0;
    state_ = BandwidthUsage::Normal;
  }
  previous_trend_ = trend;
  adapt_threshold(modified, now_ms);
}

void DelayDetector::adapt_threshold(double modified_trend, double now_ms) {
  if (!last_threshold_update_ms_) last_threshold_update_ms_ = now_ms;
  const double magnitude = std::abs(modified_trend);
  // A spike far above the threshold (a route change, a burst) must not drag it up.
  if (magnitude > threshold_ + 15) {
    last_threshold_update_ms_ = now_ms;
    return;
  }
  const double k = magnitude < threshold_ ? kDown : kUp;
  const double elapsed = std::min(now_ms - *last_threshold_update_ms_, 100.0);
  // A flat trend over 10 ms lowers 12.5 by 0.039 * 12.5 * 10 = 4.875, to 7.625.
  threshold_ = std::clamp(threshold_ + k * (magnitude - threshold_) * elapsed, 6.0, 600.0);
  last_threshold_update_ms_ = now_ms;
}

}  // namespace ovindra::rtc::bwe
