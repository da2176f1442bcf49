#pragma once
// When each transport-wide sequence number left and how big it was, until its feedback arrives.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "rtc/bwe/probe.hpp"
#include "rtc/rtcp/packets.hpp"

namespace ovindra::rtc::bwe {

struct PacketResult {
  std::int64_t sequence = 0;  // unwrapped
  Instant sent_at{};
  std::size_t size = 0;
  std::optional<std::int64_t> arrival_us;  // the receiver's clock; none = lost
  std::optional<ProbeTag> probe;
};

class SendHistory {
 public:
  void on_sent(std::uint16_t sequence, Instant sent_at, std::size_t size, std::optional<ProbeTag> probe = std::nullopt);
  // The packets the feedback reports on that we still know, in sequence order; packets
  // reported twice (feedback repeats after a loss of feedback) count once.
  std::vector<PacketResult> on_feedback(const rtcp::TransportFeedback& feedback);

 private:
  enum class Fate { Unknown, Lost, Received };
  struct Sent {
    Instant sent_at{};
    std::size_t size = 0;
    Fate fate = Fate::Unknown;
    std::optional<ProbeTag> probe;
  };
  // Unwraps relative to the newest number sent.
  std::int64_t unwrap(std::uint16_t sequence) const;
  void forget_old(Instant now);

  std::deque<Sent> sent_;
  std::int64_t first_sequence_ = 0;  // of sent_.front()
  std::optional<std::int64_t> last_sequence_;
};

}  // namespace ovindra::rtc::bwe
