#include <gtest/gtest.h>

#include <future>

#include "service_rig.hpp"
#include "support/rendezvous_relay.hpp"

namespace ovindra::server {
namespace {

using namespace signaling;

std::optional<SignalMessage> receive(ServiceRig& rig, SignalChannel& channel) { return rig.run_sync(channel.recv()); }

void send(ServiceRig& rig, SignalChannel& channel, SignalMessage message) {
  EXPECT_TRUE(rig.run_sync(channel.send(std::move(message))));
}

// Two programs online on one server that relays between them, as they meet in real life.
TEST(Relay, CarriesASessionBetweenTwoProgramsFromRequestToEnd) {
  auto side = std::make_shared<ServerSide>();
  testing::RendezvousRelay relay(side->server, side->desk);
  ServiceRig host(side), viewer(side);
  host.start();
  ASSERT_EQ(host.wait_state(ServerState::Online).state, ServerState::Online);
  viewer.start();
  ASSERT_EQ(viewer.wait_state(ServerState::Online).state, ServerState::Online);
  const device::RemoteId host_id = host.identity().remote_id;
  const device::RemoteId viewer_id = viewer.identity().remote_id;
  ASSERT_NE(host_id, viewer_id);

  auto asked = std::async(std::launch::async, [&] { return viewer.run_sync(viewer.service_->request_session(host_id)); });
  auto incoming = host.next_incoming();
  ASSERT_TRUE(incoming);
  EXPECT_EQ(incoming->remote_id, viewer_id);
  auto requested = asked.get();
  ASSERT_TRUE(requested);
  SignalChannel& to_viewer = incoming->channel;
  SignalChannel& to_host = *requested;

  send(host, to_viewer, Accept{host_id, "Office PC"});
  auto host_servers = receive(host, to_viewer);
  ASSERT_TRUE(host_servers && std::holds_alternative<IceServers>(host_servers->body));
  auto viewer_servers = receive(viewer, to_host);
  ASSERT_TRUE(viewer_servers && std::holds_alternative<IceServers>(viewer_servers->body));
  EXPECT_EQ(receive(viewer, to_host), SignalMessage(Accept{host_id, "Host"}));

  send(host, to_viewer, Offer{"v=0 host offer"});
  EXPECT_EQ(receive(viewer, to_host), SignalMessage(Offer{"v=0 host offer"}));
  send(viewer, to_host, Answer{"v=0 viewer answer"});
  EXPECT_EQ(receive(host, to_viewer), SignalMessage(Answer{"v=0 viewer answer"}));
  send(host, to_viewer, Candidate{{"candidate:1 1 udp 2 10.0.0.1 5000 typ host", "0", 0, std::nullopt}});
  send(host, to_viewer, CandidatesDone{});
  EXPECT_EQ(receive(viewer, to_host),
            SignalMessage(Candidate{{"candidate:1 1 udp 2 10.0.0.1 5000 typ host", "0", 0, std::nullopt}}));
  EXPECT_EQ(receive(viewer, to_host), SignalMessage(CandidatesDone{}));

  // The viewer ends it: the host hears a goodbye.
  send(viewer, to_host, Bye{ByeReason::ended});
  EXPECT_EQ(receive(host, to_viewer), SignalMessage(Bye{ByeReason::ended}));
}

TEST(Relay, RefusesASessionToADeviceThatIsNotOnline) {
  auto side = std::make_shared<ServerSide>();
  testing::RendezvousRelay relay(side->server, side->desk);
  ServiceRig viewer(side);
  viewer.start();
  ASSERT_EQ(viewer.wait_state(ServerState::Online).state, ServerState::Online);
  auto refused = viewer.run_sync(viewer.service_->request_session(*device::RemoteId::from_number(987654321)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, sessions::SessionRequestError::Kind::offline);
}

}  // namespace
}  // namespace ovindra::server
