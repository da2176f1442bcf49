/*
 * Builds the codec, feedback, extension and SSRC lines of a video offer and reads back the
 * extension ids from the answer. The same URI constants serve both directions, so an extension is
 * recognised in the answer by the exact text it was offered with. An id of 0 means absent
 * throughout: it is left out of the offer, and it is what an extension missing from the answer
 * ends up with.
 */
#include "rtc/rtp/video_sdp.hpp"

#include <charconv>

namespace ovindra::rtc::rtp {
namespace {

constexpr std::string_view kMid = "urn:ietf:params:rtp-hdrext:sdes:mid";
constexpr std::string_view kAbsSendTime = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";
constexpr std::string_view kTransportSequence = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
constexpr std::string_view kPlayoutDelay = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";

// Feedback Chromium keeps in its answer; transport-cc feeds the estimate, goog-remb is parsed only.
constexpr std::string_view kFeedback[] = {"goog-remb", "transport-cc", "ccm fir", "nack", "nack pli"};

void line(std::string& out, std::string_view text) {
  out.append("a=");
  out.append(text);
  out.append("\r\n");
}

}  // namespace

ExtensionIds offered_extensions() { return {.mid = 1, .abs_send_time = 2, .transport_sequence = 3, .playout_delay = 4}; }

// Each format gives its own payload type followed by its retransmission type; two formats give
// four numbers separated by single spaces.
std::string payload_type_list(std::span<const CodecSpec> formats) {
  std::string out;
  for (const auto& format : formats) {
    if (!out.empty()) out += ' ';
    out += std::to_string(format.pt) + ' ' + std::to_string(format.rtx_pt);
  }
  return out;
}

std::string video_attributes(std::span<const CodecSpec> formats, const ExtensionIds& extensions,
                             const SendIdentity& identity) {
  std::string out;
  const std::pair<std::uint8_t, std::string_view> extmaps[] = {{extensions.mid, kMid},
                                                               {extensions.abs_send_time, kAbsSendTime},
                                                               {extensions.transport_sequence, kTransportSequence},
                                                               {extensions.playout_delay, kPlayoutDelay}};
  for (const auto& [id, uri] : extmaps) {
    if (id != 0) line(out, "extmap:" + std::to_string(id) + ' ' + std::string(uri));
  }
  for (const auto& format : formats) {
    const auto pt = std::to_string(format.pt);
    line(out, "rtpmap:" + pt + " H264/90000");
    for (const auto feedback : kFeedback) line(out, "rtcp-fb:" + pt + ' ' + std::string(feedback));
    line(out, "fmtp:" + pt + ' ' + format.fmtp);
    const auto rtx = std::to_string(format.rtx_pt);
    line(out, "rtpmap:" + rtx + " rtx/90000");
    // The apt parameter ties the retransmission type to the payload type it repeats; with 108 and
    // 109 the line reads "fmtp:109 apt=108".
    line(out, "fmtp:" + rtx + " apt=" + pt);
  }
  // A track without a stream ("-"). Without it an older engine (Qt 6.4's) gives each ssrc line a
  // track of its own and refuses the section for having two.
  line(out, "msid:- " + identity.track_id);
  const auto ssrc = std::to_string(identity.ssrc);
  const auto rtx_ssrc = std::to_string(identity.rtx_ssrc);
  // Order matters in a FID group: the media SSRC comes first, its retransmission SSRC second. Both
  // carry the same cname below, which marks them as one source.
  line(out, "ssrc-group:FID " + ssrc + ' ' + rtx_ssrc);
  line(out, "ssrc:" + ssrc + " cname:" + identity.cname);
  line(out, "ssrc:" + rtx_ssrc + " cname:" + identity.cname);
  return out;
}

// Starts with every id at 0 and fills in those whose line parses and whose URI is known; other
// lines are skipped without an error. If a URI occurs twice, the later line wins.
ExtensionIds answered_extensions(std::span<const std::string> extmap_lines) {
  constexpr std::string_view kPrefix = "a=extmap:";
  ExtensionIds ids;
  for (const std::string_view text : extmap_lines) {
    if (!text.starts_with(kPrefix)) continue;
    const auto rest = text.substr(kPrefix.size());
    unsigned id = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
    // The one-byte form has ids 1 to 14; a direction suffix ("/sendonly") may follow the id.
    if (error != std::errc() || id < 1 || id > 14) continue;
    // The search starts where the number ended, so a direction suffix is stepped over: in
    // "3/sendonly urn:x" it starts at the slash and finds the space before the URI.
    const auto space = rest.find(' ', static_cast<std::size_t>(end - rest.data()));
    if (space == std::string_view::npos) continue;
    auto uri = rest.substr(space + 1);
    // Extension attributes may follow the URI after another space. Without this cut they would
    // spoil the exact comparisons below; if there is no space, find gives npos and the whole rest
    // is kept.
    uri = uri.substr(0, uri.find(' '));
    const auto value = static_cast<std::uint8_t>(id);
    if (uri == kMid) ids.mid = value;
    if (uri == kAbsSendTime) ids.abs_send_time = value;
    if (uri == kTransportSequence) ids.transport_sequence = value;
    if (uri == kPlayoutDelay) ids.playout_delay = value;
  }
  return ids;
}

}  // namespace ovindra::rtc::rtp
