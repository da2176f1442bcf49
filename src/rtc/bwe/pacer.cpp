#include "rtc/bwe/pacer.hpp"

#include <algorithm>
#include <cmath>

namespace ovindra::rtc::bwe {
namespace {
// Packets due within this time go together: a caller's timer cannot wake for every packet,
// and waking late for each would stretch a key frame far beyond its pacing.
constexpr auto kBurst = std::chrono::milliseconds(1);
// Below one bit the debt is rounding, not a reason to wait.
constexpr double kNoDebt = 1.0;
// A queue already late drains at once, though not in zero time.
constexpr auto kMinDrainTime = std::chrono::microseconds(100);
}  // namespace

double Pacer::effective_rate_bps(Instant now) const {
  if (empty()) return rate_bps_;
  auto oldest = retransmissions_.empty() ? media_.front().enqueued_at : retransmissions_.front().enqueued_at;
  if (!media_.empty()) oldest = std::min(oldest, media_.front().enqueued_at);
  const auto left = std::max<std::chrono::nanoseconds>(kMaxQueueDelay - (now - oldest), kMinDrainTime);
  return std::max(rate_bps_, static_cast<double>(queued_bytes_) * 8 / std::chrono::duration<double>(left).count());
}

double Pacer::allowance_bits() const {
  return std::max(kNoDebt, debt_rate_bps_ * std::chrono::duration<double>(kBurst).count());
}

void Pacer::drain_debt(Instant now) {
  if (debt_at_ && now > *debt_at_) {
    // A timer that fires late may make up for up to one burst; idle time builds no more.
    const double credit = empty() ? 0.0 : allowance_bits();
    debt_bits_ = std::max(-credit, debt_bits_ - std::chrono::duration<double>(now - *debt_at_).count() * debt_rate_bps_);
  }
  if (!debt_at_ || now > *debt_at_) debt_at_ = now;
}

void Pacer::enqueue(rtp::Packet packet, Kind kind, Instant now) {
  drain_debt(now);
  queued_bytes_ += packet.payload.size() + overhead_;
  (kind == Kind::Retransmission ? retransmissions_ : media_).push_back({std::move(packet), kind, now});
  // A longer queue drains faster from here on.
  debt_rate_bps_ = std::max(debt_rate_bps_, effective_rate_bps(now));
}

std::optional<Pacer::Item> Pacer::pop(Instant now) {
  if (empty()) return std::nullopt;
  drain_debt(now);
  if (debt_bits_ > allowance_bits()) return std::nullopt;
  debt_rate_bps_ = effective_rate_bps(now);
  auto& queue = retransmissions_.empty() ? media_ : retransmissions_;
  Item item = std::move(queue.front());
  queue.pop_front();
  const auto size = item.packet.payload.size() + overhead_;
  queued_bytes_ -= size;
  debt_bits_ += static_cast<double>(size) * 8;
  return item;
}

std::optional<Instant> Pacer::next_send_time() const {
  if (empty()) return std::nullopt;
  if (!debt_at_ || debt_bits_ <= allowance_bits() || debt_rate_bps_ <= 0) return debt_at_.value_or(Instant{});
  const auto wait_ns = std::ceil((debt_bits_ - allowance_bits()) / debt_rate_bps_ * 1e9);
  return *debt_at_ + std::chrono::nanoseconds(static_cast<std::int64_t>(wait_ns));
}

}  // namespace ovindra::rtc::bwe
