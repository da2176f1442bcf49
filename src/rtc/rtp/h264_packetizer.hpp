#pragma once
// H.264 over RTP in packetization mode 1 (RFC 6184): a NAL unit that fits goes alone, a larger
// one in FU-A fragments of nearly equal size, and SPS and PPS travel together in one STAP-A.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ovindra::rtc::rtp {

// The NAL units of an Annex-B access unit, start codes removed; access unit delimiters are
// dropped (they mean nothing over RTP, where the marker bit ends an access unit).
std::vector<std::span<const std::uint8_t>> split_annexb(std::span<const std::uint8_t> annexb);

// Calls `emit(payload)` once per RTP payload, in order; each is at most `max_payload` bytes.
// `max_payload` must leave room for the three bytes of a STAP-A or the two of an FU-A.
template <class Emit>
void packetize_h264(std::span<const std::uint8_t> annexb, std::size_t max_payload, Emit&& emit);

namespace detail {
inline constexpr std::uint8_t kStapA = 24;
inline constexpr std::uint8_t kFuA = 28;
inline std::uint8_t nal_type(std::span<const std::uint8_t> nal) { return nal[0] & 0x1F; }
inline bool is_parameter_set(std::span<const std::uint8_t> nal) {
  const auto type = nal_type(nal);
  return type == 7 || type == 8;
}
}  // namespace detail

template <class Emit>
void packetize_h264(std::span<const std::uint8_t> annexb, std::size_t max_payload, Emit&& emit) {
  using detail::kFuA;
  using detail::kStapA;
  std::vector<std::uint8_t> payload;
  const auto nals = split_annexb(annexb);
  for (std::size_t i = 0; i < nals.size();) {
    // SPS and PPS in a row: one STAP-A (RFC 6184 section 5.7.1) when they fit together.
    std::size_t end = i;
    std::size_t stap_size = 1;
    while (end < nals.size() && detail::is_parameter_set(nals[end]) && stap_size + 2 + nals[end].size() <= max_payload) {
      stap_size += 2 + nals[end].size();
      ++end;
    }
    if (end - i >= 2) {
      payload.clear();
      std::uint8_t nri = 0;
      for (std::size_t k = i; k < end; ++k) nri = std::max<std::uint8_t>(nri, nals[k][0] & 0x60);
      payload.push_back(static_cast<std::uint8_t>(nri | kStapA));
      for (std::size_t k = i; k < end; ++k) {
        payload.push_back(static_cast<std::uint8_t>(nals[k].size() >> 8));
        payload.push_back(static_cast<std::uint8_t>(nals[k].size()));
        payload.insert(payload.end(), nals[k].begin(), nals[k].end());
      }
      emit(std::span<const std::uint8_t>(payload));
      i = end;
      continue;
    }
    const auto nal = nals[i++];
    if (nal.size() <= max_payload) {
      emit(nal);
      continue;
    }
    // FU-A (section 5.8): the NAL header becomes the indicator and the fragment header.
    const auto body = nal.subspan(1);
    const std::size_t room = max_payload - 2;
    const std::size_t fragments = (body.size() + room - 1) / room;
    const std::size_t base = body.size() / fragments;
    const std::size_t longer = body.size() % fragments;
    std::size_t offset = 0;
    for (std::size_t f = 0; f < fragments; ++f) {
      const std::size_t length = base + (f < longer ? 1 : 0);
      payload.clear();
      payload.push_back(static_cast<std::uint8_t>((nal[0] & 0xE0) | kFuA));
      payload.push_back(static_cast<std::uint8_t>((f == 0 ? 0x80 : 0) | (f + 1 == fragments ? 0x40 : 0) | detail::nal_type(nal)));
      payload.insert(payload.end(), body.begin() + static_cast<std::ptrdiff_t>(offset),
                     body.begin() + static_cast<std::ptrdiff_t>(offset + length));
      emit(std::span<const std::uint8_t>(payload));
      offset += length;
    }
  }
}

}  // namespace ovindra::rtc::rtp
