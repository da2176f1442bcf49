/*
 * Adds up the packet results of each probe cluster and judges the cluster when the packet tagged
 * as last is reported. The totals are then dropped, whether or not they gave a rate. Clusters
 * whose last packet is never reported are evicted by lowest id, which is the oldest as ids count
 * upwards.
 */
#include "rtc/bwe/probe_estimator.hpp"

#include <algorithm>

namespace ovindra::rtc::bwe {
namespace {
constexpr double kMinReceivedShare = 0.8;
constexpr int kMinReceived = 4;
// Received this much slower than sent: the path was busy with other traffic, not a rate.
constexpr double kMaxSendReceiveRatio = 2.0;
constexpr double kReceivedShortfall = 0.9;
constexpr double kBelowReceived = 0.95;
// Feedback for older clusters will not come any more.
constexpr std::size_t kMaxClusters = 8;
}  // namespace

std::optional<ProbeResult> ProbeEstimator::on_result(const PacketResult& result) {
  if (!result.probe) return std::nullopt;
  const int id = result.probe->cluster;
  auto& cluster = clusters_[id];
  // The count is tested first because a new cluster's times are only defaults, not real ones.
  if (cluster.sent == 0 || result.sent_at < cluster.first_sent) cluster.first_sent = result.sent_at;
  if (cluster.sent == 0 || result.sent_at >= cluster.last_sent) {
    cluster.last_sent = result.sent_at;
    cluster.last_sent_size = result.size;
  }
  ++cluster.sent;
  cluster.sent_bytes += result.size;
  if (result.arrival_us) {
    const auto arrival = *result.arrival_us;
    if (cluster.received == 0 || arrival < cluster.first_arrival_us) {
      cluster.first_arrival_us = arrival;
      cluster.first_arrival_size = result.size;
    }
    if (cluster.received == 0 || arrival > cluster.last_arrival_us) cluster.last_arrival_us = arrival;
    ++cluster.received;
    cluster.received_bytes += result.size;
  }
  std::optional<ProbeResult> outcome;
  if (result.probe->last) {
    outcome = evaluate(id, cluster);
    clusters_.erase(id);
  }
  while (clusters_.size() > kMaxClusters) clusters_.erase(clusters_.begin());
  return outcome;
}

std::optional<ProbeResult> ProbeEstimator::evaluate(int id, const Cluster& cluster) const {
  // Of 10 packets sent, 8 must arrive; of 4, the share alone would ask for 3, but the minimum of 4
  // holds.
  if (cluster.received < std::max(kMinReceived, static_cast<int>(kMinReceivedShare * cluster.sent))) return std::nullopt;
  const double send_s = std::chrono::duration<double>(cluster.last_sent - cluster.first_sent).count();
  const double receive_s = static_cast<double>(cluster.last_arrival_us - cluster.first_arrival_us) / 1e6;
  // Packets sharing one time give no interval to divide by.
  if (send_s <= 0 || receive_s <= 0) return std::nullopt;
  // Neither interval covers the time to carry its last (sent) or first (received) packet.
  const double send_bps = static_cast<double>(cluster.sent_bytes - cluster.last_sent_size) * 8 / send_s;
  // Five packets of 1000 bytes arriving over 4 ms count as 4000 bytes, so 8 Mbit/s; counting all
  // five would claim 10.
  const double receive_bps = static_cast<double>(cluster.received_bytes - cluster.first_arrival_size) * 8 / receive_s;
  if (send_bps > kMaxSendReceiveRatio * receive_bps) return std::nullopt;
  double bps = std::min(send_bps, receive_bps);
  // Sent at 10 Mbit/s and received at 8, the result is 7.6; received at 9.5 it stays 9.5, and at 4
  // the check above has already rejected it.
  if (receive_bps < kReceivedShortfall * send_bps) bps = kBelowReceived * receive_bps;
  return ProbeResult{id, bps};
}

}  // namespace ovindra::rtc::bwe
