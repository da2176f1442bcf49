#include "rtc/sdp/offer.hpp"

#include "rtc/rtp/video_sdp.hpp"
#include "rtc/sctp/association.hpp"

namespace ovindra::rtc::sdp {

namespace {

void transport_lines(std::string& out, const OfferDescription& offer, const OfferSection& section, bool first) {
  out += "c=IN IP4 0.0.0.0\r\n";
  if (section.kind == SectionKind::Video) out += "a=rtcp:9 IN IP4 0.0.0.0\r\n";
  // With BUNDLE the candidates belong to the first section, the one whose mid goes with trickled ones.
  if (first) {
    for (const auto& candidate : offer.candidates) out += "a=" + candidate.to_sdp_string() + "\r\n";
  }
  out += "a=ice-ufrag:" + offer.ice.ufrag + "\r\n";
  out += "a=ice-pwd:" + offer.ice.pwd + "\r\n";
  out += "a=ice-options:trickle\r\n";
  out += "a=fingerprint:" + offer.fingerprint + "\r\n";
  out += "a=setup:actpass\r\n";
  out += "a=mid:" + section.mid + "\r\n";
}

void video_section(std::string& out, const OfferDescription& offer, const OfferSection& section, bool first) {
  const auto& video = section.video;
  out += "m=video 9 UDP/TLS/RTP/SAVPF " + rtp::payload_type_list(video.codecs) + "\r\n";
  transport_lines(out, offer, section, first);
  out += "a=sendonly\r\na=rtcp-mux\r\na=rtcp-rsize\r\n";
  // No stream: the viewer builds its own around the track. The track id only has to be unique
  // in the connection and stay the same across offers, as the mid does.
  out += rtp::video_attributes(video.codecs, rtp::offered_extensions(), {video.ssrc, video.rtx_ssrc, video.cname, "video" + section.mid});
}

void application_section(std::string& out, const OfferDescription& offer, const OfferSection& section, bool first) {
  out += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
  transport_lines(out, offer, section, first);
  out += "a=sctp-port:" + std::to_string(sctp::kPort) + "\r\n";
  out += "a=max-message-size:" + std::to_string(sctp::kMaxMessageSize) + "\r\n";
}

}  // namespace

std::string write_offer(const OfferDescription& offer) {
  std::string out = "v=0\r\n";
  out += "o=- " + std::to_string(offer.session_id) + " " + std::to_string(offer.version) + " IN IP4 127.0.0.1\r\n";
  out += "s=-\r\nt=0 0\r\n";
  out += "a=group:BUNDLE";
  for (const auto& section : offer.sections) out += " " + section.mid;
  out += "\r\n";
  bool first = true;
  for (const auto& section : offer.sections) {
    if (section.kind == SectionKind::Video) video_section(out, offer, section, first);
    else application_section(out, offer, section, first);
    first = false;
  }
  return out;
}

}  // namespace ovindra::rtc::sdp
