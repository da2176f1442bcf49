/*
 * Turns each feedback report into one sending rate. The packet results first feed the probe, delay
 * and delivered-rate trackers, then the delay-based rate is updated, and the loss-based rate caps
 * it. A faster probe is applied last, so that it can lift the result of that step.
 */
#include "rtc/bwe/estimator.hpp"

#include <algorithm>

namespace ovindra::rtc::bwe {

Estimator::Estimator(std::uint64_t initial_bps)
    : delay_based_(static_cast<double>(initial_bps)),
      loss_(static_cast<double>(initial_bps)),
      estimate_bps_(std::clamp(static_cast<double>(initial_bps), kMinBps, kMaxBps)) {}

// A desired 3 Mbit/s allows 6 Mbit/s. The result never falls below kMinBps, which std::clamp needs
// where this is the upper limit.
double Estimator::max_bps() const { return desired_bps_ ? std::clamp(2 * *desired_bps_, kMinBps, kMaxBps) : kMaxBps; }

// The encoder never needs more than the desired bitrate: probing again and again for more
// only costs. The path's capacity above it is still worth one search, for the pacer.
double Estimator::wanted_bps() const { return desired_bps_ ? std::min(*desired_bps_, max_bps()) : max_bps(); }

void Estimator::on_sent(std::uint16_t transport_sequence, Instant now, std::size_t size, std::optional<ProbeTag> probe) {
  history_.on_sent(transport_sequence, now, size, probe);
}

std::vector<ProbeCluster> Estimator::poll_probes(Instant now) {
  // Without feedback a probe shows nothing.
  if (!feedback_seen_) return {};
  return probes_.poll(estimate_bps_, wanted_bps(), kMaxBps, now);
}

void Estimator::on_feedback(const rtcp::TransportFeedback& feedback, Instant now) {
  const auto results = history_.on_feedback(feedback);
  if (results.empty()) return;
  feedback_seen_ = true;
  std::size_t received = 0;
  std::optional<double> probed_bps;
  for (const auto& result : results) {
    if (const auto probe = probe_results_.on_result(result)) {
      probes_.on_result(probe->cluster, probe->bps, kMaxBps);
      probed_bps = std::max(probed_bps.value_or(0.0), probe->bps);
    }
    if (!result.arrival_us) continue;
    ++received;
    detector_.on_packet(result.sent_at, *result.arrival_us);
    acked_.on_received(*result.arrival_us, result.size);
  }
  // Must come before loss_.update below, which cuts the rate only on a newly completed loss
  // fraction.
  loss_.on_packets(received, results.size() - received);
  const double before = estimate_bps_;
  delay_based_.update(detector_.state(), acked_.bps(), now);
  delay_based_.clamp(kMinBps, max_bps());
  loss_.clamp(kMinBps, max_bps());
  estimate_bps_ = std::clamp(loss_.update(delay_based_.estimate_bps(), now), kMinBps, max_bps());
  // A back-off says the path changed: what a probe showed before no longer holds.
  if (capacity_bps_ && estimate_bps_ < before) capacity_bps_ = std::min(*capacity_bps_, estimate_bps_);
  if (!probed_bps || detector_.state() == BandwidthUsage::Overusing || loss_.high_loss()) return;
  // Not held to max_bps(): with 3 Mbit/s desired, a 20 Mbit/s probe gives a capacity of 20 while
  // the estimate stops at 6.
  capacity_bps_ = std::max(capacity_bps_.value_or(0.0), std::min(*probed_bps, kMaxBps));
  if (*probed_bps > estimate_bps_) {
    estimate_bps_ = std::min(*probed_bps, max_bps());
    // Both inner rates have to rise with the estimate, or the next update would take the smaller
    // one and undo the gain.
    delay_based_.set_estimate(estimate_bps_);
    estimate_bps_ = std::clamp(std::min(loss_.on_probe(estimate_bps_), estimate_bps_), kMinBps, max_bps());
  }
}

void Estimator::set_rtt(std::chrono::nanoseconds rtt) {
  delay_based_.set_rtt(rtt);
  loss_.set_rtt(rtt);
}

// Zero is a limit too, not a way to lift it: the bound becomes kMinBps and the wanted rate 0,
// which stops the periodic probes. The new bound applies at once, without waiting for feedback.
void Estimator::set_desired_bitrate(std::uint64_t bps) {
  desired_bps_ = static_cast<double>(bps);
  delay_based_.clamp(kMinBps, max_bps());
  loss_.clamp(kMinBps, max_bps());
  estimate_bps_ = std::clamp(estimate_bps_, kMinBps, max_bps());
}

void Estimator::set_current_bitrate(std::uint64_t bps) { delay_based_.set_application_rate(static_cast<double>(bps)); }

}  // namespace ovindra::rtc::bwe
