#include "rtc/rtp/h264_packetizer.hpp"

namespace ovindra::rtc::rtp {

std::vector<std::span<const std::uint8_t>> split_annexb(std::span<const std::uint8_t> annexb) {
  constexpr std::uint8_t kAccessUnitDelimiter = 9;
  std::vector<std::span<const std::uint8_t>> nals;
  const std::size_t n = annexb.size();
  // The position after each three-byte start code 00 00 01.
  auto next_start = [&](std::size_t from) {
    for (std::size_t i = from; i + 3 <= n; ++i) {
      if (annexb[i + 2] > 1) {
        i += 2;
      } else if (annexb[i] == 0 && annexb[i + 1] == 0 && annexb[i + 2] == 1) {
        return i + 3;
      }
    }
    return n;
  };
  std::size_t begin = next_start(0);
  while (begin < n) {
    const std::size_t after = next_start(begin);
    std::size_t end = after == n ? n : after - 3;
    // Trailing zeros belong to the next start code (00 00 00 01) or are padding.
    while (end > begin && annexb[end - 1] == 0) --end;
    if (end > begin && (annexb[begin] & 0x1F) != kAccessUnitDelimiter) nals.push_back(annexb.subspan(begin, end - begin));
    begin = after;
  }
  return nals;
}

}  // namespace ovindra::rtc::rtp
