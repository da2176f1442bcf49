/*
 * Keeps sent packets in a fixed ring, each in the slot given by its sequence number modulo
 * kCapacity, so a packet displaces the one sent 2048 numbers earlier. Lookups compare the full
 * number, since 5 and 2053 share a slot. A returned pointer shows another packet once put reuses
 * its slot.
 */
#include "rtc/rtp/packet_history.hpp"

namespace ovindra::rtc::rtp {

PacketHistory::PacketHistory() : entries_(kCapacity) {}

void PacketHistory::put(Packet packet) {
  auto& entry = entries_[packet.sequence % kCapacity];
  entry.packet = std::move(packet);
  // Otherwise the time left by the slot's former packet could suppress the first retransmission of
  // this one.
  entry.retransmitted_at.reset();
  entry.used = true;
}

const Packet* PacketHistory::find(std::uint16_t sequence) const {
  const auto& entry = entries_[sequence % kCapacity];
  return entry.used && entry.packet.sequence == sequence ? &entry.packet : nullptr;
}

const Packet* PacketHistory::take_for_retransmission(std::uint16_t sequence, Instant now, std::chrono::nanoseconds min_interval) {
  auto& entry = entries_[sequence % kCapacity];
  if (!entry.used || entry.packet.sequence != sequence) return nullptr;
  if (entry.retransmitted_at && now - *entry.retransmitted_at < min_interval) return nullptr;
  entry.retransmitted_at = now;
  return &entry.packet;
}

}  // namespace ovindra::rtc::rtp
