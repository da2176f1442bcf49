#pragma once
// The RTP half of the offer's video section: formats, feedback, header extensions and SSRCs,
// and the extension ids the answer kept.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "rtc/rtp/packet.hpp"
#include "rtc/types.hpp"

namespace ovindra::rtc::rtp {

struct SendIdentity {
  std::uint32_t ssrc = 0;
  std::uint32_t rtx_ssrc = 0;
  std::string cname;
  std::string track_id;
};

// The ids this sender offers.
ExtensionIds offered_extensions();

// "108 109 …", for the m= line.
std::string payload_type_list(std::span<const CodecSpec> formats);
// The a= lines after the section's transport lines, each ending in CRLF.
std::string video_attributes(std::span<const CodecSpec> formats, const ExtensionIds& extensions,
                             const SendIdentity& identity);
// From the answer's "a=extmap:" lines of the video section: the extensions it kept, with its ids.
ExtensionIds answered_extensions(std::span<const std::string> extmap_lines);

}  // namespace ovindra::rtc::rtp
