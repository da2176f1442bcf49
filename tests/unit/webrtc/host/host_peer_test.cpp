// Set-up and negotiation: creation, the answer, ICE restarts, video, the input channel.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "rtc/stack.hpp"
#include "unit/webrtc/host/peer_sim.hpp"

namespace ovindra::webrtc::host::testing {
namespace {

std::size_t count_lines(const std::string& text, std::string_view prefix) {
  std::size_t found = 0;
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) ++found;
  return found;
}

TEST(HostPeerCreation, OffersOneHostCandidatePerSocketUnlessRelayOnly) {
  struct Case {
    bool relay_only;
    std::vector<SocketAddress> locals;
    std::size_t candidates;
  };
  const Case cases[] = {{false, {addr("10.0.0.1:4000")}, 1},
                        {false, {addr("10.0.0.1:4000"), addr("192.168.7.2:4001")}, 2},
                        {true, {addr("10.0.0.1:4000"), addr("192.168.7.2:4001")}, 0}};
  for (const auto& c : cases) {
    PeerSim sim(c.relay_only, c.locals);
    ASSERT_TRUE(sim.peer_);
    EXPECT_EQ(count_lines(sim.offer, "a=candidate:"), c.candidates) << sim.offer;
    EXPECT_NE(sim.offer.find("a=sctp-port:5000"), std::string::npos);
    EXPECT_NE(sim.offer.find("a=fmtp:108 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"), std::string::npos);
    EXPECT_NE(sim.offer.find("a=sendonly"), std::string::npos);
    EXPECT_TRUE(sim.events.empty());
  }
}

TEST(HostPeerCreation, RealSocketsOnlyForAddressesThatBind) {
  boost::asio::io_context context;
  // Not an address, and an address of no interface here: no socket at all.
  auto none = HostPeer::create(context.get_executor(), {"not an address", "192.0.2.77"}, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), base::AppError::platform("no usable local network address for the video connection"));

  auto created = HostPeer::create(context.get_executor(), {"192.0.2.77", "127.0.0.1"}, false);
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(count_lines(created->offer, "a=candidate:"), 1u);
  EXPECT_NE(created->offer.find(" 127.0.0.1 "), std::string::npos);
}

TEST(HostPeerCreation, OfferMidIsTheFirstMidLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"v=0\r\nm=video 9 X\r\na=mid:0\r\nm=application 9 Y\r\na=mid:1\r\n", "0"},
      {"v=0\n  a=mid:video \r\n", "video"},
      {"v=0\r\na=mid:\r\na=mid:1\r\n", ""},
      {"v=0\r\nm=video 9 X\r\n", "0"},
  };
  for (const auto& [sdp, mid] : cases) EXPECT_EQ(offer_mid(sdp), mid) << sdp;
}

TEST(HostPeerAnswer, RefusalsCarryClearReasons) {
  rtc::testing::ScriptedBrowser browser({addr("10.0.0.2:5000")});
  {
    PeerSim sim;
    auto refused = sim.peer().apply_answer("this is no SDP");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), base::AppError::Kind::Validation);
    EXPECT_EQ(refused.error().key(), std::nullopt);
    EXPECT_TRUE(refused.error().detail().starts_with("invalid answer from the viewer: ")) << refused.error().detail();
  }
  {
    // The data channel section rejected: the stack refuses it, and the offer is used up all the same.
    PeerSim sim;
    auto text = browser.answer(sim.offer);
    text.replace(text.find("m=application 9"), 15, "m=application 0");
    auto refused = sim.peer().apply_answer(text);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("platform error: the viewer's answer was not accepted: ")) << refused.error().text();
    EXPECT_EQ(sim.peer().apply_answer(browser.answer(sim.offer)).error(), base::AppError::internal("answer received twice"));
  }
  {
    PeerSim sim;
    auto text = browser.answer(sim.offer);
    const auto at = text.find("m=video 9 UDP/TLS/RTP/SAVPF 108 109");
    text.replace(at, 35, "m=video 9 UDP/TLS/RTP/SAVPF 96");
    EXPECT_EQ(sim.peer().apply_answer(text).error(), base::AppError::platform("the viewer cannot decode H.264 video"));
  }
  {
    PeerSim sim;
    ASSERT_TRUE(sim.peer().apply_answer(browser.answer(sim.offer)));
    EXPECT_EQ(sim.peer().apply_answer(browser.answer(sim.offer)).error(), base::AppError::internal("answer received twice"));
  }
}

std::vector<std::uint32_t> rtp_timestamps(const SimWorld& world) {
  std::vector<std::uint32_t> stamps;
  for (const auto& sent : world.history) {
    if (rtc::Stack::classify(sent.bytes) != rtc::DatagramKind::Rtp) continue;
    const auto& b = sent.bytes;
    const auto stamp = (std::uint32_t{b[4]} << 24) | (std::uint32_t{b[5]} << 16) | (std::uint32_t{b[6]} << 8) | b[7];
    if (stamps.empty() || stamps.back() != stamp) stamps.push_back(stamp);
  }
  return stamps;
}

encoder::EncodedFrame frame(std::int64_t pts_us) {
  // SPS, PPS and a small IDR slice.
  return {{0, 0, 0, 1, 0x67, 0x42, 0xE0, 0x1F, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33},
          pts_us, 2000, true};
}

TEST(HostPeerVideo, FramesWaitForTheConnectionAndCarryTheirPresentationTime) {
  PeerSim sim;
  auto early = sim.peer().send_video_frame(frame(0));
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->empty());
  sim.connect();
  ASSERT_EQ(sim.count<peer_event::Connected>(), 1u);
  ASSERT_TRUE(sim.peer().send_video_frame(frame(1'000'000)));
  ASSERT_TRUE(sim.peer().send_video_frame(frame(-5)));
  sim.run_until([] { return false; }, 100ms);
  EXPECT_EQ(rtp_timestamps(sim.world()), (std::vector<std::uint32_t>{90'000, 0}));
}

TEST(HostPeerInput, WritesTextOnceTheChannelIsOpen) {
  PeerSim sim;
  const std::string hello = R"({"t":"hello"})";
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size());
  auto before = sim.peer().send_input(bytes);
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->sent);
  sim.connect();
  auto after = sim.peer().send_input(bytes);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->sent);
  sim.run_until([&] { return !sim.browser->events.empty() && std::holds_alternative<rtc::sctp::ChannelMessage>(sim.browser->events.back()); },
                1s);
  ASSERT_FALSE(sim.browser->events.empty());
  const auto* message = std::get_if<rtc::sctp::ChannelMessage>(&sim.browser->events.back());
  ASSERT_NE(message, nullptr);
  EXPECT_FALSE(message->binary);
  EXPECT_EQ(std::string(message->data.begin(), message->data.end()), hello);
}

// The state before an ICE restart without new relays, and whether it ends with CandidatesDone
// at once or with a new gathering (and of what).
struct RestartCase {
  bool relay_only;
  bool credentials;
  bool live_allocation;
  bool srflx_known;
  bool done_at_once;
  bool stun;
  bool turn;
};

void prepare(PeerSim& sim, const RestartCase& c) {
  const auto stun = addr("192.0.0.1:3478");
  sim.peer().start_gathering(c.credentials ? std::vector{kStunEntry, kTurnEntry} : std::vector{kStunEntry});
  if (c.srflx_known && !c.relay_only) {
    sim.input(StunResolved{{stun}});
    const auto requests = sim.take_sent_to(stun);
    ASSERT_EQ(requests.size(), 1u);
    sim.datagram(binding_success(requests[0].bytes, addr("203.0.114.1:4000")), stun);
    ASSERT_EQ(sim.count<peer_event::LocalCandidate>(), 1u);
  }
  if (c.live_allocation) sim.input(turn::transport::TurnUdp{stun});
  sim.take(sim.peer().drain_output());
}

TEST(HostPeerRestart, KeepingRelaysGathersOnlyWhatIsMissing) {
  const RestartCase cases[] = {
      {true, false, false, false, true, false, false}, {true, true, true, false, true, false, false},
      {true, true, false, false, false, false, true},  {false, false, false, true, true, false, false},
      {false, false, false, false, false, true, false}, {false, true, true, true, true, false, false},
      {false, true, true, false, false, true, false},   {false, true, false, true, false, false, true},
      {false, true, false, false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "relay_only " << c.relay_only << ", credentials " << c.credentials << ", live "
                                      << c.live_allocation << ", srflx " << c.srflx_known);
    PeerSim sim(c.relay_only);
    prepare(sim, c);
    const auto resolutions = sim.world().stun_resolutions.size();
    const auto connects = sim.world().turn_connects.size();
    auto restarted = sim.peer().restart_ice(false);
    ASSERT_TRUE(restarted) << restarted.error().text();
    EXPECT_NE(restarted->offer, sim.offer);
    const auto done = std::count_if(restarted->events.begin(), restarted->events.end(),
                                    [](const PeerEvent& e) { return std::holds_alternative<peer_event::CandidatesDone>(e); });
    EXPECT_EQ(done, c.done_at_once ? 1 : 0);
    EXPECT_EQ(sim.world().stun_resolutions.size() - resolutions, c.stun ? 1u : 0u);
    EXPECT_EQ(sim.world().turn_connects.size() - connects, c.turn ? 1u : 0u);
  }
}

TEST(HostPeerRestart, NewRelaysReleaseTheOldOnesAndAllocateAgain) {
  PeerSim sim;
  sim.turn_server.emplace(addr("192.0.0.1:3478"), addr("192.0.0.1:50000"));
  sim.peer().start_gathering({kTurnEntry});
  sim.input(turn::transport::TurnUdp{sim.turn_server->address()});
  sim.exchange();
  ASSERT_EQ(sim.events_of<peer_event::LocalCandidate>().front().kind, "relay");
  sim.connect();
  sim.events.clear();

  auto restarted = sim.peer().restart_ice(true);
  ASSERT_TRUE(restarted) << restarted.error().text();
  sim.take(std::move(restarted->events));
  sim.exchange();
  ASSERT_EQ(sim.world().turn_connects.size(), 2u);
  sim.input(turn::transport::TurnUdp{sim.turn_server->address()});
  sim.exchange();
  EXPECT_EQ(sim.turn_server->refresh_lifetimes, (std::vector<std::uint32_t>{0}));
  // The host and server-reflexive candidates again, under the new ufrag, then the new relay's.
  const auto trickled = sim.events_of<peer_event::LocalCandidate>();
  ASSERT_EQ(trickled.size(), 3u);
  EXPECT_EQ(trickled[0].kind, "host");
  EXPECT_EQ(trickled[1].kind, "srflx");
  EXPECT_EQ(trickled[2].kind, "relay");
  EXPECT_EQ(sim.turn_server->allocations, 2);
  EXPECT_NE(restarted->offer.find("a=ice-ufrag:" + trickled[0].ufrag), std::string::npos);

  // The viewer's new answer: interrupted by the restart, reported as reconnected.
  sim.browser->restart_ice();
  sim.take(sim.peer().apply_answer(sim.browser->answer(restarted->offer)));
  sim.browser->send_check(sim.world().locals[0], sim.world().now);
  EXPECT_TRUE(sim.run_until([&] { return sim.count<peer_event::Reconnected>() > 0; }, 5s));
}

}  // namespace
}  // namespace ovindra::webrtc::host::testing
