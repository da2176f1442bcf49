/*
 * Builds the bytes of one RTCP transport-wide feedback packet from a list of arrivals. The header
 * and a 24-bit reference time go out first; then one pass over the arrivals fills two side lists,
 * symbols and deltas, because the packet holds all statuses before the first delta. Padding and
 * the length field come last, since both depend on the final size.
 */
#pragma once
// Transport-wide feedback as a receiver writes it, for the simulated viewer: every status in
// two-bit vector chunks, small deltas in one byte, others in two.

#include <cstdint>
#include <optional>
#include <vector>

namespace ovindra::rtc::test {

struct Arrival {
  std::uint16_t sequence = 0;
  std::optional<std::int64_t> arrival_us;
};

// `arrivals` are consecutive sequence numbers from the first one on.
inline std::vector<std::uint8_t> write_transport_feedback(std::uint32_t sender_ssrc, std::uint32_t media_ssrc,
                                                          std::uint8_t count, const std::vector<Arrival>& arrivals) {
  std::vector<std::uint8_t> out;
  auto put16 = [&](std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  };
  auto put32 = [&](std::uint32_t v) {
    put16(v >> 16);
    put16(v & 0xFFFF);
  };
  out = {0x8F, 205, 0, 0};
  put32(sender_ssrc);
  put32(media_ssrc);
  // The list must not be empty, as front() needs a first element.
  put16(arrivals.front().sequence);
  put16(static_cast<std::uint32_t>(arrivals.size()));
  std::int64_t reference_us = 0;
  for (const auto& a : arrivals) {
    if (a.arrival_us) {
      // Rounding down to a multiple of 64 ms keeps the first delta in one byte: an arrival at
      // 127,999 us gives 64,000 and a delta of 63,999 / 250 = 255.
      reference_us = *a.arrival_us / 64'000 * 64'000;
      break;
    }
  }
  const auto reference = static_cast<std::uint32_t>(reference_us / 64'000) & 0xFFFFFF;
  out.push_back(static_cast<std::uint8_t>(reference >> 16));
  out.push_back(static_cast<std::uint8_t>(reference >> 8));
  out.push_back(static_cast<std::uint8_t>(reference));
  out.push_back(count);
  std::vector<std::uint8_t> symbols;
  std::vector<std::uint8_t> deltas;
  std::int64_t previous = reference_us;
  for (const auto& a : arrivals) {
    if (!a.arrival_us) {
      symbols.push_back(0);
      continue;
    }
    const auto delta = (*a.arrival_us - previous) / 250;
    // Advances by the rounded delta, not to the arrival itself, so remainders do not add up: 300
    // us past the reference is written as 1, and the other 50 us count towards the next delta.
    previous += delta * 250;
    if (delta >= 0 && delta <= 255) {
      symbols.push_back(1);
      deltas.push_back(static_cast<std::uint8_t>(delta));
    } else {
      symbols.push_back(2);
      deltas.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(delta) >> 8));
      deltas.push_back(static_cast<std::uint8_t>(delta));
    }
  }
  for (std::size_t i = 0; i < symbols.size(); i += 7) {
    std::uint32_t chunk = 0xC000;
    // The first status takes bits 13 and 12, the seventh bits 1 and 0; a short last chunk leaves
    // zeros.
    for (std::size_t k = 0; k < 7 && i + k < symbols.size(); ++k) chunk |= static_cast<std::uint32_t>(symbols[i + k]) << (12 - 2 * k);
    put16(chunk);
  }
  out.insert(out.end(), deltas.begin(), deltas.end());
  if (out.size() % 4 != 0) {
    const auto padding = static_cast<std::uint8_t>(4 - out.size() % 4);
    out.resize(out.size() + padding, 0);
    out.back() = padding;
    out[0] |= 0x20;
  }
  const auto words = out.size() / 4 - 1;
  out[2] = static_cast<std::uint8_t>(words >> 8);
  out[3] = static_cast<std::uint8_t>(words);
  return out;
}

}  // namespace ovindra::rtc::test
