#include "rtc/bwe/send_history.hpp"

namespace ovindra::rtc::bwe {
namespace {
// Feedback comes within a few round trips; anything older is of no use to the estimate.
constexpr auto kKeep = std::chrono::seconds(2);
}  // namespace

std::int64_t SendHistory::unwrap(std::uint16_t sequence) const {
  if (!last_sequence_) return sequence;
  const auto last = *last_sequence_;
  const auto delta = static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence - static_cast<std::uint16_t>(last)));
  return last + delta;
}

void SendHistory::forget_old(Instant now) {
  while (!sent_.empty() && now - sent_.front().sent_at > kKeep) {
    sent_.pop_front();
    ++first_sequence_;
  }
}

void SendHistory::on_sent(std::uint16_t sequence, Instant sent_at, std::size_t size, std::optional<ProbeTag> probe) {
  const auto unwrapped = unwrap(sequence);
  if (sent_.empty()) first_sequence_ = unwrapped;
  // Numbers are handed out in order; a gap (never expected) keeps the positions right.
  while (first_sequence_ + static_cast<std::int64_t>(sent_.size()) < unwrapped) sent_.push_back({.sent_at = sent_at, .size = 0, .fate = Fate::Received});
  if (first_sequence_ + static_cast<std::int64_t>(sent_.size()) != unwrapped) return;
  sent_.push_back({.sent_at = sent_at, .size = size, .fate = Fate::Unknown, .probe = probe});
  last_sequence_ = unwrapped;
  forget_old(sent_at);
}

std::vector<PacketResult> SendHistory::on_feedback(const rtcp::TransportFeedback& feedback) {
  std::vector<PacketResult> results;
  results.reserve(feedback.packets.size());
  for (const auto& packet : feedback.packets) {
    const auto sequence = unwrap(packet.sequence);
    const auto index = sequence - first_sequence_;
    if (index < 0 || index >= static_cast<std::int64_t>(sent_.size())) continue;
    auto& sent = sent_[static_cast<std::size_t>(index)];
    // A packet reported lost may be reported received later; a received one is final.
    const auto fate = packet.arrival_us ? Fate::Received : Fate::Lost;
    if (sent.fate == Fate::Received || sent.fate == fate) continue;
    // A probe's packet counts for its cluster once, when first reported.
    const auto probe = sent.fate == Fate::Unknown ? sent.probe : std::nullopt;
    sent.fate = fate;
    results.push_back({.sequence = sequence, .sent_at = sent.sent_at, .size = sent.size, .arrival_us = packet.arrival_us, .probe = probe});
  }
  return results;
}

}  // namespace ovindra::rtc::bwe
