// The offer's text, the answer reader's reasons and the candidate attribute.

#include <gtest/gtest.h>

#include "rtc/sdp/answer.hpp"
#include "unit/rtc/session.hpp"

namespace ovindra::rtc {
namespace {

using namespace testing;

TEST(RtcSdp, TheOfferHasWhatChromiumRequiresOfAnOfferer) {
  Session session;
  const auto& offer = session.offer;
  // The line endings are part of the search, so "a=mid:1" cannot be satisfied by a longer value
  // such as "a=mid:10". Presence is checked here, not order.
  for (const char* line : {"a=group:BUNDLE 0 1\r\n", "m=video 9 UDP/TLS/RTP/SAVPF 108 109 102 103\r\n", "a=rtcp-mux\r\n",
                           "a=ice-options:trickle\r\n", "a=setup:actpass\r\n", "a=sendonly\r\n",
                           "a=fmtp:108 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n",
                           "a=fmtp:109 apt=108\r\n", "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n",
                           "a=sctp-port:5000\r\n", "a=max-message-size:262144\r\n", "a=mid:1\r\n",
                           "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n",
                           "a=msid:- video0\r\n"}) {
    EXPECT_NE(offer.find(line), std::string::npos) << line;
  }
  EXPECT_NE(offer.find("a=fingerprint:" + session.crypto->fingerprint() + "\r\n"), std::string::npos);
  // One track for both ssrcs, in no stream: no other msid line, none per ssrc.
  EXPECT_EQ(offer.find("msid", offer.find("a=msid:") + 7), std::string::npos);
  // One candidate, in the first section only.
  const auto candidate = offer.find("a=candidate:");
  ASSERT_NE(candidate, std::string::npos);
  // Lying before m=application places the candidate in the video section, and the next check rules
  // out a second one.
  EXPECT_LT(candidate, offer.find("m=application"));
  EXPECT_EQ(offer.find("a=candidate:", candidate + 1), std::string::npos);
  EXPECT_NE(offer.find(" 10.0.0.1 4000 typ host\r\n"), std::string::npos);
}

TEST(RtcSdp, AnswerReaderGivesAReasonForWhatItRefuses) {
  ScriptedBrowser browser({address("10.0.0.2:5000")});
  Session session;
  const auto good = browser.answer(session.offer);
  // The unchanged answer must parse, or the refusals below would prove nothing about the single
  // edit each case makes.
  ASSERT_TRUE(sdp::parse_answer_text(good));
  const auto without = [&](std::string_view line) {
    auto text = good;
    // Removes each matching line through its newline. The ICE, fingerprint and setup lines stand
    // in both media sections, so removing one copy would leave the other to be found.
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line)) text.erase(at, text.find('\n', at) - at + 1);
    return text;
  };
  const auto replaced = [&](std::string_view from, std::string_view to) {
    auto text = good;
    // The search goes on behind the inserted text. The fingerprint case needs this: its
    // replacement contains the pattern, and searching from the start again would not end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    return text;
  };
  const std::pair<std::string, std::string> cases[] = {
      {"", "not an SDP text: it does not begin with v=0"},
      {"v=0\r\nhello\r\n", "line 2: not of the form <letter>=<value>"},
      {without("a=group:"), "the answer has no BUNDLE group"},
      {replaced("BUNDLE 0 1", "BUNDLE 0 7"), "the BUNDLE group names mid 7, which no media section has"},
      {without("a=ice-ufrag:"), "no usable ICE username fragment (a=ice-ufrag)"},
      {without("a=ice-pwd:"), "no usable ICE password (a=ice-pwd)"},
      {without("a=fingerprint:"), "no sha-256 fingerprint (a=fingerprint)"},
      {replaced("a=fingerprint:sha-256 ", "a=fingerprint:sha-256 ZZ"), "the sha-256 fingerprint is not 32 hex pairs"},
      {replaced("a=setup:active", "a=setup:actpass"), "a=setup:actpass is not a role an answer can take"},
      {without("a=setup:"), "no DTLS role (a=setup)"},
      {replaced("m=video 9 ", "m=video x "), "line 6: bad port x"},
      {replaced("a=max-message-size:262144", "a=max-message-size:lots"), "bad a=max-message-size:lots"},
  };
  for (const auto& [text, reason] : cases) {
    const auto parsed = sdp::parse_answer_text(text);
    ASSERT_FALSE(parsed) << reason;
    EXPECT_EQ(parsed.error(), reason);
  }
}

TEST(RtcSdp, AnswerMismatchesAreRefusedByTheStack) {
  Session session;
  const auto good = session.browser.answer(session.offer);
  // Port 0 is how an SDP answer rejects a section. The video part is kept as it was and the text
  // still parses, so the refusal comes from accept_answer and not from the reader.
  const auto rejected_data = good.substr(0, good.find("m=application")) + "m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\n";
  const auto refused = session.stack.accept_answer(*session.pending, *parse_answer(rejected_data));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the answer rejects the data channel section");
}

TEST(RtcSdp, TheAnswerKeepsItsUsableCandidatesAndDropsMdnsOnes) {
  Session session({address("10.0.0.2:5000"), true});
  const auto answer = sdp::parse_answer_text(session.browser.answer(session.offer));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->candidates.size(), 1u);
  EXPECT_EQ(answer->candidates[0].addr(), address("10.0.0.2:5000"));
  EXPECT_EQ(answer->setup, sdp::Setup::Active);
  EXPECT_EQ(answer->max_message_size, 262144u);
  EXPECT_EQ(answer->ice.ufrag, "brws");
}

TEST(RtcSdp, CandidateAttributesParseAndWrite) {
  // An empty error selects the success path, where written is compared; for refused texts written
  // is not looked at.
  struct Case {
    std::string text;
    std::string error;  // empty: parses
    std::string written;
  };
  // The written form is normalised: a leading a= and "generation 0" are dropped and UDP becomes
  // udp, while raddr, rport and ufrag are kept.
  const Case cases[] = {
      {"candidate:1 1 udp 2122260223 192.168.1.7 50000 typ host generation 0", "",
       "candidate:1 1 udp 2122260223 192.168.1.7 50000 typ host"},
      {"a=candidate:2 1 UDP 1686052607 203.0.113.9 61000 typ srflx raddr 192.168.1.7 rport 50000 ufrag Ab12", "",
       "candidate:2 1 udp 1686052607 203.0.113.9 61000 typ srflx raddr 192.168.1.7 rport 50000 ufrag Ab12"},
      {"candidate:3 1 udp 2122260223 [::1] 5 typ host", "bad address [::1]", ""},
      {"candidate:3 1 udp 2122260223 2001:db8::7 5000 typ host", "", "candidate:3 1 udp 2122260223 2001:db8::7 5000 typ host"},
      {"candidate:4 1 udp 2122260223 4d3c-aa.local 50000 typ host", "mDNS name 4d3c-aa.local cannot be resolved here", ""},
      {"candidate:5 1 tcp 1518280447 192.168.1.7 9 typ host tcptype active", "transport tcp is not supported", ""},
      {"candidate:6 2 udp 2122260222 192.168.1.7 50001 typ host", "component 2 is not used with rtcp-mux", ""},
      {"candidate:7 1 udp 2122260223 192.168.1.7 50000 typ wormhole", "unknown candidate type wormhole", ""},
      {"candidate:8 1 udp 2122260223 192.168.1.7 50000", "a candidate needs eight fields up to its type", ""},
      {"candidate:9 1 udp 2122260223 0.0.0.0 50000 typ host", "not a usable remote address: 0.0.0.0:50000", ""},
      {"", "not a candidate attribute", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto candidate = Candidate::from_sdp_string(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(candidate);
      EXPECT_EQ(candidate.error(), c.error);
      continue;
    }
    ASSERT_TRUE(candidate) << candidate.error();
    EXPECT_EQ(candidate->to_sdp_string(), c.written);
    // What was written must parse back to an equal candidate, so to_sdp_string may not lose a
    // field that equality compares.
    EXPECT_EQ(*Candidate::from_sdp_string(candidate->to_sdp_string()), *candidate);
  }
}

TEST(RtcSdp, LocalCandidatesWriteTheirKindAndHideARelaysSocket) {
  const auto base = address("192.168.1.7:50000");
  const auto host = *Candidate::host(base, Protocol::Udp);
  const auto srflx = *Candidate::server_reflexive(address("203.0.113.9:61000"), base, Protocol::Udp);
  const auto relay = *Candidate::relayed(address("198.51.100.4:3478"), base, Protocol::Udp);
  // The priority is type preference 126 << 24, plus local preference 65535 << 8, plus 256 less
  // component 1: 2113929216 + 16776960 + 255 = 2130706431. Matching the end of the text leaves the
  // foundation open.
  EXPECT_TRUE(host.to_sdp_string().ends_with(" 2130706431 192.168.1.7 50000 typ host"));
  EXPECT_TRUE(srflx.to_sdp_string().ends_with(" 203.0.113.9 61000 typ srflx raddr 192.168.1.7 rport 50000"));
  // The relay is built with the same base as the reflexive candidate, but its related address is
  // written as zeros, so the local socket stays out of the SDP.
  EXPECT_TRUE(relay.to_sdp_string().ends_with(" 198.51.100.4 3478 typ relay raddr 0.0.0.0 rport 0"));
  // A relayed candidate sends from the relay's address, a reflexive one from the local base behind
  // its mapping.
  EXPECT_EQ(relay.send_from(), address("198.51.100.4:3478"));
  EXPECT_EQ(srflx.send_from(), base);
  EXPECT_GT(host.priority(), srflx.priority());
  EXPECT_GT(srflx.priority(), relay.priority());
  // An unspecified address or port 0 is refused when the candidate is built.
  EXPECT_FALSE(Candidate::host(address("0.0.0.0:5"), Protocol::Udp));
  EXPECT_FALSE(Candidate::host(address("10.0.0.1:0"), Protocol::Udp));
}

}  // namespace
}  // namespace ovindra::rtc
