/*
 * Checks the SDP text written for an offered video track and the header extension ids read back
 * from an answer. The first test compares the whole attribute block as one string, so line order
 * and line ends count too; the second feeds in single attribute lines and expects an id of 0 where
 * none could be taken.
 */
#include "rtc/rtp/video_sdp.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ovindra::rtc::rtp {
namespace {

TEST(RtcMediaVideoSdp, WritesTheH264FormatFeedbackExtensionsAndSsrcs) {
  // 108 carries the video and 109 its retransmissions; the output ties them together with apt=108
  // and the FID group.
  const CodecSpec formats[] = {{108, 109, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"}};
  EXPECT_EQ(payload_type_list(formats), "108 109");
  EXPECT_EQ(video_attributes(formats, offered_extensions(), {.ssrc = 1111, .rtx_ssrc = 2222, .cname = "c1", .track_id = "t1"}),
            "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
            "a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n"
            "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
            "a=extmap:4 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay\r\n"
            "a=rtpmap:108 H264/90000\r\n"
            "a=rtcp-fb:108 goog-remb\r\n"
            "a=rtcp-fb:108 transport-cc\r\n"
            "a=rtcp-fb:108 ccm fir\r\n"
            "a=rtcp-fb:108 nack\r\n"
            "a=rtcp-fb:108 nack pli\r\n"
            "a=fmtp:108 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
            "a=rtpmap:109 rtx/90000\r\n"
            "a=fmtp:109 apt=108\r\n"
            "a=msid:- t1\r\n"
            "a=ssrc-group:FID 1111 2222\r\n"
            "a=ssrc:1111 cname:c1\r\n"
            "a=ssrc:2222 cname:c1\r\n");
}

TEST(RtcMediaVideoSdp, TakesTheExtensionIdsTheAnswerKept) {
  const std::vector<std::string> answer = {
      "a=extmap:5 urn:ietf:params:rtp-hdrext:sdes:mid",
      "a=extmap:7/recvonly http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01",
      "a=extmap:9 urn:ietf:params:rtp-hdrext:toffset",
      "a=extmap:15 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time",  // outside the one-byte form
      "a=extmap:x http://www.webrtc.org/experiments/rtp-hdrext/playout-delay",
  };
  // 5 and 7 are taken, the latter despite the direction after its slash. The toffset line changes
  // none of the four ids, and 15 and x are not usable, so those two fields stay 0.
  EXPECT_EQ(answered_extensions(answer), (ExtensionIds{.mid = 5, .abs_send_time = 0, .transport_sequence = 7, .playout_delay = 0}));
}

}  // namespace
}  // namespace ovindra::rtc::rtp
