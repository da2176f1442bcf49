// Feeds arbitrary bytes to the RTCP compound reader, and what it accepts as transport-wide
// feedback to the estimate, whose send history holds media and probe packets from both sides
// of a sequence-number wrap.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "rtc/bwe/estimator.hpp"
#include "rtc/rtcp/packets.hpp"

using namespace ovindra::rtc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto messages = rtcp::parse_compound(std::span<const std::uint8_t>(data, size));
  if (!messages) return 0;
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::seconds(100);
  bwe::Estimator estimator(3'000'000);
  for (std::uint16_t i = 0; i < 600; ++i) {
    const auto sequence = static_cast<std::uint16_t>(65'300 + i);
    const auto tag = i % 50 < 10 ? std::optional(bwe::ProbeTag{i / 50, i % 50 == 9}) : std::nullopt;
    estimator.on_sent(sequence, start + std::chrono::microseconds(i * 300), 1000 + i % 200, tag);
  }
  auto now = start + std::chrono::milliseconds(200);
  for (const auto& message : *messages) {
    if (const auto* feedback = std::get_if<rtcp::TransportFeedback>(&message)) {
      estimator.on_feedback(*feedback, now);
      (void)estimator.poll_probes(now);
      now += std::chrono::milliseconds(50);
    }
  }
  return 0;
}
