#pragma once
// The packets sent lately, by sequence number, so that a NACK can be answered with RTX.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "rtc/rtp/packet.hpp"

namespace ovindra::rtc::rtp {

class PacketHistory {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  // About half a second of video at 40 Mbit/s.
  static constexpr std::size_t kCapacity = 2048;

  PacketHistory();
  void put(Packet packet);
  // The packet with this sequence number unless it was retransmitted less than `min_interval`
  // ago (one round trip: the repeated NACK was sent before our retransmission arrived); marks it.
  const Packet* take_for_retransmission(std::uint16_t sequence, Instant now, std::chrono::nanoseconds min_interval);
  // The packet with this sequence number, if still held.
  const Packet* find(std::uint16_t sequence) const;

 private:
  struct Entry {
    Packet packet;
    std::optional<Instant> retransmitted_at;
    bool used = false;
  };
  std::vector<Entry> entries_;
};

}  // namespace ovindra::rtc::rtp
