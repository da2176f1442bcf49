#pragma once
// The sender's own RTCP: a sender report followed by the SDES CNAME of each of its SSRCs
// (RFC 3550 sections 6.4.1 and 6.5), as one compound packet.

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ovindra::rtc::rtcp {

// 32.32 fixed-point seconds since 1900 (RFC 3550 section 4).
struct NtpTime {
  std::uint64_t value = 0;
  // The middle 32 bits, as LSR and DLSR carry them.
  std::uint32_t compact() const { return static_cast<std::uint32_t>(value >> 16); }
};
NtpTime ntp_from_wall(std::chrono::system_clock::time_point wall);

struct SenderInfo {
  std::uint32_t ssrc = 0;
  NtpTime ntp;
  std::uint32_t rtp_timestamp = 0;
  std::uint32_t packet_count = 0;
  std::uint32_t octet_count = 0;
};

// `cname_ssrcs` are the SSRCs the SDES chunk names (the media SSRC and its RTX SSRC).
std::vector<std::uint8_t> write_sender_report(const SenderInfo& info, std::string_view cname,
                                              std::span<const std::uint32_t> cname_ssrcs);

}  // namespace ovindra::rtc::rtcp
