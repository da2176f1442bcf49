/*
 * Serializes a sender report and the SDES packet after it into one byte vector, big-endian, and
 * converts wall time to the NTP format the report carries. The SDES length depends on the name and
 * the number of SSRCs, so it is written as zero and patched at the end.
 */
#include "rtc/rtcp/sender_report.hpp"

#include <algorithm>

namespace ovindra::rtc::rtcp {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

}  // namespace

NtpTime ntp_from_wall(std::chrono::system_clock::time_point wall) {
  constexpr std::uint64_t kUnixToNtpSeconds = 2'208'988'800ULL;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
  // Times before 1970 are clamped to the Unix epoch.
  const auto nanos = static_cast<std::uint64_t>(since_epoch < 0 ? 0 : since_epoch);
  const std::uint64_t seconds = nanos / 1'000'000'000ULL + kUnixToNtpSeconds;
  // The remainder is below 2^30, so the shift by 32 cannot overflow. Half a second, 500,000,000
  // ns, gives 0x80000000.
  const std::uint64_t fraction = ((nanos % 1'000'000'000ULL) << 32) / 1'000'000'000ULL;
  return {.value = (seconds << 32) | fraction};
}

std::vector<std::uint8_t> write_sender_report(const SenderInfo& info, std::string_view cname,
                                              std::span<const std::uint32_t> cname_ssrcs) {
  std::vector<std::uint8_t> out;
  // SR without report blocks: this side receives no media.
  out.push_back(0x80);
  out.push_back(200);
  // Length in 32-bit words minus one: 28 bytes are 7 words.
  put16(out, 6);
  put32(out, info.ssrc);
  put32(out, static_cast<std::uint32_t>(info.ntp.value >> 32));
  put32(out, static_cast<std::uint32_t>(info.ntp.value));
  put32(out, info.rtp_timestamp);
  put32(out, info.packet_count);
  put32(out, info.octet_count);

  // The item's length field is a single byte.
  const auto name = cname.substr(0, 255);
  const std::size_t sdes_start = out.size();
  out.push_back(static_cast<std::uint8_t>(0x80 | (cname_ssrcs.size() & 0x1F)));
  out.push_back(202);
  put16(out, 0);
  for (const auto ssrc : cname_ssrcs.first(std::min<std::size_t>(cname_ssrcs.size(), 31))) {
    put32(out, ssrc);
    out.push_back(1);  // CNAME
    out.push_back(static_cast<std::uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    // The item list ends with a zero byte and pads the chunk to 32 bits.
    const std::size_t items = 2 + name.size();
    // Adds 1 to 4 zeros, never none, as the terminator is required: a 5-byte name makes 7 bytes
    // and gets 1, a 6-byte name makes 8 and gets 4.
    out.resize(out.size() + (4 - items % 4), 0);
  }
  const auto words = (out.size() - sdes_start) / 4 - 1;
  out[sdes_start + 2] = static_cast<std::uint8_t>(words >> 8);
  out[sdes_start + 3] = static_cast<std::uint8_t>(words);
  return out;
}

}  // namespace ovindra::rtc::rtcp
