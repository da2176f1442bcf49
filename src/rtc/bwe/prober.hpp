#pragma once
// Sends the probe clusters asked for, one after the other, each at its own rate for long
// enough and with enough packets that the feedback can tell the rate it arrived at. It only
// says when a probe packet is due; the sender chooses what to send.

#include <cstddef>
#include <deque>
#include <optional>

#include "rtc/bwe/probe.hpp"

namespace ovindra::rtc::bwe {

class Prober {
 public:
  static constexpr auto kClusterDuration = std::chrono::milliseconds(15);
  static constexpr int kMinPackets = 5;

  void add(ProbeCluster cluster) { clusters_.push_back({cluster}); }
  // Whether a probe packet may leave at `now`.
  bool due(Instant now) const;
  // When the next probe packet may leave; none when no probe is waiting.
  std::optional<Instant> next_send_time() const;
  // The tag of a probe packet of `size` bytes that left at `now`.
  ProbeTag on_sent(std::size_t size, Instant now);
  // Nothing to send a probe with: the probes asked for are given up.
  void abandon() { clusters_.clear(); }
  // Whether a cluster has begun and not yet ended.
  bool sending() const { return !clusters_.empty() && clusters_.front().started_at.has_value(); }

 private:
  struct Sending {
    ProbeCluster cluster;
    std::optional<Instant> started_at;
    std::size_t bytes = 0;
    int packets = 0;
  };
  std::deque<Sending> clusters_;
};

}  // namespace ovindra::rtc::bwe
