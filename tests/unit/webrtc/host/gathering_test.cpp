// Candidate gathering: STUN Binding requests from the peer's own sockets, TURN allocations,
// permissions for the viewer's addresses, the end of gathering.

#include <gtest/gtest.h>

#include "unit/webrtc/host/peer_sim.hpp"
#include "webrtc/host/turn_servers.hpp"

namespace ovindra::webrtc::host::testing {
namespace {

namespace codec = rtc::stun::codec;

TEST(HostPeerTurnServers, FirstEntryWithCredentialsAndOneServerPerTransport) {
  const std::vector<signaling::IceServer> servers = {
      {{"turn:a.example:3478"}, "user", std::nullopt},
      {{"stun:b.example", "turns:b.example:5349", "turn:b.example:3478?transport=tcp", "turn:c.example:3478?transport=tcp",
        "turn:b.example:3478"},
       "second", "secret"},
      {{"turn:d.example"}, "third", "secret"}};
  const auto found = turn_servers(servers);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->username, "second");
  EXPECT_EQ(found->credential, "secret");
  EXPECT_EQ(found->servers, (std::vector<turn::TurnServer>{{"b.example", 5349, turn::TurnTransport::Tls},
                                                           {"b.example", 3478, turn::TurnTransport::Tcp},
                                                           {"b.example", 3478, turn::TurnTransport::Udp}}));
  EXPECT_FALSE(turn_servers({{{"stun:b.example"}, "u", "c"}, {{"turn:a.example"}, std::nullopt, "c"}}));
}

TEST(HostPeerGathering, EachSocketAsksEveryStunServerUntilOneAnswers) {
  PeerSim sim(false, {addr("10.0.0.1:4000"), addr("10.0.1.1:4001")});
  const auto first = addr("192.0.0.1:3478"), second = addr("192.0.0.9:3478");
  sim.peer().start_gathering({kStunEntry});
  ASSERT_EQ(sim.world().stun_resolutions.size(), 1u);
  sim.input(StunResolved{{first, second}});
  auto to_first = sim.take_sent_to(first);
  auto to_second = sim.take_sent_to(second);
  ASSERT_EQ(to_first.size(), 2u);
  ASSERT_EQ(to_second.size(), 2u);
  EXPECT_EQ(to_first[0].bytes.size(), 20u);

  // Socket 0 hears from the first server: its request to the second is not sent again.
  sim.datagram(binding_success(to_first[0].bytes, addr("203.0.114.1:4000")), first, 0);
  const auto candidates = sim.events_of<peer_event::LocalCandidate>();
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].kind, "srflx");
  EXPECT_EQ(candidates[0].mid, "0");
  EXPECT_EQ(candidates[0].candidate.find("candidate:"), 0u);
  EXPECT_NE(candidates[0].candidate.find(" 203.0.114.1 4000 typ srflx raddr 10.0.0.1 rport 4000"), std::string::npos);
  EXPECT_NE(sim.offer.find("a=ice-ufrag:" + candidates[0].ufrag), std::string::npos);
  sim.advance(600ms);
  for (const auto& resent : sim.take_sent_to(second)) EXPECT_EQ(resent.socket, 1u);

  // Socket 1 sees its own address: nothing to offer.
  sim.datagram(binding_success(to_second[1].bytes, addr("10.0.1.1:4001")), second, 1);
  EXPECT_EQ(sim.count<peer_event::LocalCandidate>(), 1u);
}

TEST(HostPeerGathering, UnansweredBindingRequestsFollowTheirScheduleUntilTheLimit) {
  const std::pair<std::chrono::milliseconds, std::vector<std::chrono::milliseconds>> cases[] = {
      {0ms, {0ms, 500ms, 1500ms, 3500ms}},
      {3000ms, {3000ms, 3500ms}},
  };
  for (const auto& [resolution_took, expected] : cases) {
    PeerSim sim;
    const auto server = addr("192.0.0.1:3478");
    const auto start = sim.world().now;
    sim.peer().start_gathering({kStunEntry});
    sim.advance(resolution_took);
    sim.input(StunResolved{{server}});
    std::vector<std::chrono::milliseconds> sends;
    for (int i = 0; i < 100 && sim.count<peer_event::CandidatesDone>() == 0; ++i) {
      for (const auto& sent : sim.take_sent_to(server)) {
        (void)sent;
        sends.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(sim.world().now - start));
      }
      sim.advance(std::chrono::duration_cast<std::chrono::milliseconds>(sim.peer().next_deadline() - sim.world().now));
    }
    EXPECT_EQ(sends, expected);
    EXPECT_EQ(sim.count<peer_event::CandidatesDone>(), 1u);
    EXPECT_EQ(sim.world().now - start, 4s);  // given up with the last request, before the 8 s cap
  }
}

TEST(HostPeerGathering, EndsAtItsDeadlineWhenATurnServerNeverAnswers) {
  PeerSim sim;
  const auto start = sim.world().now;
  sim.peer().start_gathering({kTurnEntry});
  sim.input(turn::transport::TurnUdp{addr("192.0.0.1:3478")});
  sim.advance(7999ms);
  EXPECT_EQ(sim.count<peer_event::CandidatesDone>(), 0u);
  sim.advance(1ms);
  EXPECT_EQ(sim.count<peer_event::CandidatesDone>(), 1u);
  EXPECT_EQ(sim.world().now - start, 8s);
  sim.advance(20s);
  EXPECT_EQ(sim.count<peer_event::CandidatesDone>(), 1u);
}

TEST(HostPeerGathering, RelayOnlyOffersRelaysAndNothingElse) {
  {
    PeerSim sim(true);
    sim.peer().start_gathering({});  // nothing to gather: done at once
    sim.take(sim.peer().drain_output());
    EXPECT_EQ(sim.count<peer_event::CandidatesDone>(), 1u);
    EXPECT_TRUE(sim.world().stun_resolutions.empty());
  }
  PeerSim sim(true, {addr("10.0.0.1:4000"), addr("10.0.1.1:4001"), addr("10.0.2.1:4002")});
  sim.turn_server.emplace(addr("192.0.0.1:3478"), addr("192.0.0.1:50000"));
  sim.peer().start_gathering({kStunEntry, kTurnEntry});
  EXPECT_TRUE(sim.world().stun_resolutions.empty());
  sim.input(turn::transport::TurnUdp{sim.turn_server->address()});
  // Two allocations, from sockets 0 and 1, whatever the number of sockets.
  std::set<std::size_t> sockets;
  for (const auto& sent : sim.world().sent) sockets.insert(sent.socket);
  EXPECT_EQ(sockets, (std::set<std::size_t>{0, 1}));
  sim.exchange();
  const auto candidates = sim.events_of<peer_event::LocalCandidate>();
  ASSERT_EQ(candidates.size(), 2u);
  for (const auto& candidate : candidates) {
    EXPECT_EQ(candidate.kind, "relay");
    EXPECT_NE(candidate.candidate.find(" typ relay raddr 0.0.0.0 rport 0"), std::string::npos) << candidate.candidate;
  }
  EXPECT_EQ(sim.count<peer_event::CandidatesDone>(), 1u);  // the TURN server's mapped address is counted, not offered
}

TEST(HostPeerGathering, ViewerAddressesGetPermissionsOnlyWhenPublic) {
  PeerSim sim;
  sim.turn_server.emplace(addr("192.0.0.1:3478"), addr("192.0.0.1:50000"));
  sim.peer().start_gathering({kTurnEntry});
  sim.input(turn::transport::TurnUdp{sim.turn_server->address()});
  sim.exchange();
  sim.turn_server->methods.clear();
  const std::pair<const char*, bool> cases[] = {
      {"candidate:1 1 udp 2122260223 10.0.0.7 50000 typ host", false},
      {"  a=a=candidate:2 1 udp 1686052607 203.0.114.9 61000 typ srflx raddr 10.0.0.7 rport 50000\r\n", true},
      {"candidate:3 1 udp 1686052607 203.0.114.9 61001 typ srflx raddr 10.0.0.7 rport 50001", false},  // same IP
      {"", false},
      {"candidate:4 1 udp 2122260223 0f3b1c2d-aaaa.local 50000 typ host", false},
  };
  for (const auto& [text, permission] : cases) {
    SCOPED_TRACE(text);
    auto added = sim.peer().add_remote_candidate(text);
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->empty());
    sim.exchange();
    const bool asked = std::count(sim.turn_server->methods.begin(), sim.turn_server->methods.end(), codec::method::kCreatePermission);
    EXPECT_EQ(asked, permission);
    sim.turn_server->methods.clear();
  }
}

// A TCP and a TLS allocation over stream connections of the test's own.
struct StreamServer {
  explicit StreamServer(PeerSim& sim, std::uint64_t id, turn::TurnTransport transport)
      : queue(std::make_shared<turn::transport::FrameQueue>(sim.context, 16)),
        connection(std::make_shared<turn::transport::TurnStreamConnection>(id, transport, addr("192.0.0.1:3478"),
                                                                           *SocketAddress::parse("10.0.0.1:5" + std::to_string(id) + "00"),
                                                                           queue, [] {})) {}
  // Answers what the allocation sent, until it has nothing more to say.
  void serve(PeerSim& sim) {
    for (int i = 0; i < 10; ++i) {
      turn::transport::Frame frame;
      bool any = false;
      while (queue->try_receive([&](boost::system::error_code, turn::transport::Frame f) { frame = std::move(f); })) {
        any = true;
        if (auto reply = server.answer(frame, connection->local()))
          sim.input(turn::transport::TurnStream{connection->id(), std::move(*reply)});
      }
      if (!any) return;
    }
  }
  std::shared_ptr<turn::transport::FrameQueue> queue;
  std::shared_ptr<turn::transport::TurnStreamConnection> connection;
  SimTurnServer server{addr("192.0.0.1:3478"), addr("192.0.0.1:51000")};
};

TEST(HostPeerGathering, OneStreamRelayIsKeptAndALostStreamWithdrawsIt) {
  PeerSim sim;
  sim.peer().start_gathering({{{"turn:192.0.0.1:3478?transport=tcp", "turns:192.0.0.1:5349"}, "user", "secret"}});
  ASSERT_EQ(sim.world().turn_connects.size(), 2u);
  sim.input(StunResolved{});  // no STUN server
  StreamServer tcp(sim, 0, turn::TurnTransport::Tcp), tls(sim, 1, turn::TurnTransport::Tls);
  sim.input(turn::transport::TurnStreamConnected{tcp.connection});
  sim.input(turn::transport::TurnStreamConnected{tls.connection});
  tcp.serve(sim);
  tls.serve(sim);
  EXPECT_EQ(sim.count<peer_event::LocalCandidate>(), 1u);
  EXPECT_EQ(tls.server.refresh_lifetimes, (std::vector<std::uint32_t>{0}));  // the extra one, released
  EXPECT_EQ(sim.count<peer_event::CandidatesDone>(), 1u);
  EXPECT_FALSE(sim.peer().uses_relay());

  sim.input(turn::transport::TurnStream{tcp.connection->id(), turn::transport::StreamLost{"the TURN server closed the connection"}});
  sim.events.clear();
  // Gone from the stack: a restart that keeps its candidates offers no relay.
  auto restarted = sim.peer().restart_ice(false);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->offer.find("typ relay"), std::string::npos);
}

}  // namespace
}  // namespace ovindra::webrtc::host::testing
