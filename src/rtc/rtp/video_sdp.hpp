#pragma once
// The RTP half of the offer's video section: formats, feedback, header extensions and SSRCs,
// and the extension ids the answer kept.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "rtc/rtp/packet.hpp"

namespace ovindra::rtc::rtp {

struct VideoFormat {
  std::uint8_t pt = 0;
  std::uint8_t rtx_pt = 0;
  std::string fmtp;
};

struct SendIdentity {
  std::uint32_t ssrc = 0;
  std::uint32_t rtx_ssrc = 0;
  std::string cname;
};

// The ids this sender offers.
ExtensionIds offered_extensions();

// "108 109 …", for the m= line.
std::string payload_type_list(std::span<const VideoFormat> formats);
// The a= lines after the section's transport lines, each ending in CRLF.
std::string video_attributes(std::span<const VideoFormat> formats, const ExtensionIds& extensions,
                             const SendIdentity& identity);
// From the answer's video section lines: the extensions it kept, with its ids.
ExtensionIds answered_extensions(std::span<const std::string_view> section_lines);

}  // namespace ovindra::rtc::rtp
