#pragma once
// What an offer carries, and its SDP text (RFC 8829 section 5.2, as Chromium takes it).

#include <cstdint>
#include <string>
#include <vector>

#include "rtc/dtls/certificate.hpp"
#include "rtc/ice/credentials.hpp"
#include "rtc/types.hpp"

namespace ovindra::rtc::sdp {

enum class SectionKind { Video, Application };

struct VideoSending {
  std::vector<CodecSpec> codecs;
  std::uint32_t ssrc = 0;
  std::uint32_t rtx_ssrc = 0;
  std::string cname;
};

struct OfferSection {
  SectionKind kind = SectionKind::Video;
  Mid mid;
  VideoSending video;  // for a video section
};

struct OfferDescription {
  std::uint64_t session_id = 0;
  std::uint64_t version = 0;
  ice::Credentials ice;
  std::string fingerprint;  // "sha-256 AB:…"
  std::vector<OfferSection> sections;
  std::vector<Candidate> candidates;
};

std::string write_offer(const OfferDescription& offer);

}  // namespace ovindra::rtc::sdp
