#pragma once
// The sending estimate from transport-wide feedback: the delay-based rate limited by the
// loss-based one, starting at the configured initial estimate.
//
// The host's two hints: the desired bitrate bounds the estimate (at twice it: the estimate only
// steers the encoder, and a guess far beyond what will ever be sent helps nobody); the current
// bitrate is what the encoder is asked for, so a quiet screen does not pull the estimate down
// to the little it happens to send.
//
// Probes find capacity faster than the rate control's climb: a probe that arrived faster
// than the estimate raises it to that rate, unless the delay says the path is over-used or
// the loss is high: random loss is not cured by a faster path.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "rtc/bwe/acked_bitrate.hpp"
#include "rtc/bwe/aimd_rate_control.hpp"
#include "rtc/bwe/delay_detector.hpp"
#include "rtc/bwe/loss_based.hpp"
#include "rtc/bwe/probe_controller.hpp"
#include "rtc/bwe/probe_estimator.hpp"
#include "rtc/bwe/send_history.hpp"
#include "rtc/rtcp/packets.hpp"

namespace ovindra::rtc::bwe {

class Estimator {
 public:
  static constexpr double kMinBps = 100'000;
  static constexpr double kMaxBps = 200'000'000;

  explicit Estimator(std::uint64_t initial_bps);

  void on_sent(std::uint16_t transport_sequence, Instant now, std::size_t size, std::optional<ProbeTag> probe = std::nullopt);
  void on_feedback(const rtcp::TransportFeedback& feedback, Instant now);
  void set_rtt(std::chrono::nanoseconds rtt);
  void set_desired_bitrate(std::uint64_t bps);
  void set_current_bitrate(std::uint64_t bps);
  // The probes to send from `now`, once media flows.
  std::vector<ProbeCluster> poll_probes(Instant now);

  double estimate_bps() const { return estimate_bps_; }
  // The fastest a probe arrived since the estimate last backed off, beyond the desired bitrate's
  // bound: how fast the pacer may let a frame out. Zero before any probe.
  double probed_capacity_bps() const { return capacity_bps_.value_or(0.0); }
  std::optional<double> loss_fraction() const { return loss_.loss_fraction(); }
  BandwidthUsage usage() const { return detector_.state(); }

 private:
  double max_bps() const;
  double wanted_bps() const;

  SendHistory history_;
  DelayDetector detector_;
  AckedBitrate acked_;
  AimdRateControl delay_based_;
  LossBasedRate loss_;
  ProbeEstimator probe_results_;
  ProbeController probes_;
  std::optional<double> desired_bps_;
  bool feedback_seen_ = false;
  std::optional<double> capacity_bps_;
  double estimate_bps_;
};

}  // namespace ovindra::rtc::bwe
