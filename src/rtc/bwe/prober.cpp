#include "rtc/bwe/prober.hpp"

#include <cmath>

namespace ovindra::rtc::bwe {
namespace {
// As the pacer: what is due within a millisecond goes together, since a timer cannot wake
// for every packet of a fast probe.
constexpr auto kBurst = std::chrono::milliseconds(1);

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

bool Prober::due(Instant now) const {
  const auto next = next_send_time();
  return next && *next <= now;
}

std::optional<Instant> Prober::next_send_time() const {
  if (clusters_.empty()) return std::nullopt;
  const auto& sending = clusters_.front();
  if (!sending.started_at) return Instant{};
  const auto at = static_cast<double>(sending.bytes) * 8 / sending.cluster.bps;
  return *sending.started_at + std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(at * 1e9))) - kBurst;
}

ProbeTag Prober::on_sent(std::size_t size, Instant now) {
  auto& sending = clusters_.front();
  if (!sending.started_at) sending.started_at = now;
  sending.bytes += size;
  ++sending.packets;
  const double target_bytes = sending.cluster.bps / 8 * seconds(kClusterDuration);
  const ProbeTag tag{sending.cluster.id, static_cast<double>(sending.bytes) >= target_bytes && sending.packets >= kMinPackets};
  if (tag.last) clusters_.pop_front();
  return tag;
}

}  // namespace ovindra::rtc::bwe
