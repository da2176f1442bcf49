#pragma once
// Spreads what is written over time at a multiple of the estimate instead of sending a key
// frame as one burst: a leaky bucket on the injected time, letting out a millisecond's worth
// at a time. Retransmissions go first. So that
// pacing never adds more than a frame or two of latency, the rate rises when the queue would
// take longer than that to drain: what waits longest must be out by then.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "rtc/rtp/packet.hpp"

namespace ovindra::rtc::bwe {

using Instant = std::chrono::steady_clock::time_point;

class Pacer {
 public:
  static constexpr double kPacingFactor = 2.5;
  static constexpr auto kMaxQueueDelay = std::chrono::milliseconds(33);

  enum class Kind { Retransmission, Media };
  struct Item {
    rtp::Packet packet;
    Kind kind = Kind::Media;
    Instant enqueued_at{};
  };

  // `overhead`: the bytes each packet gains on the wire (RTP header, extensions, SRTP tag).
  Pacer(double estimate_bps, std::size_t overhead) : overhead_(overhead) { set_estimate(estimate_bps); }
  // `capacity_bps`: a rate the path was shown to deliver (0: none known). Pacing slower than
  // that would only make each frame arrive later.
  void set_estimate(double bps, double capacity_bps = 0) { rate_bps_ = std::max(kPacingFactor * bps, capacity_bps); }

  void enqueue(rtp::Packet packet, Kind kind, Instant now);
  // The next packet when the budget allows one at `now`.
  std::optional<Item> pop(Instant now);
  // When pop can give the next packet; none when the queue is empty.
  std::optional<Instant> next_send_time() const;

  std::size_t queued_bytes() const { return queued_bytes_; }
  bool empty() const { return retransmissions_.empty() && media_.empty(); }

 private:
  double effective_rate_bps(Instant now) const;
  double allowance_bits() const;
  void drain_debt(Instant now);

  std::deque<Item> retransmissions_;
  std::deque<Item> media_;
  std::size_t overhead_;
  std::size_t queued_bytes_ = 0;
  double rate_bps_ = 0;
  double debt_bits_ = 0;
  double debt_rate_bps_ = 0;  // the rate the current debt drains at
  std::optional<Instant> debt_at_;
};

}  // namespace ovindra::rtc::bwe
