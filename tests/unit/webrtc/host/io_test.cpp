// Input, timers and output: what a datagram on a local socket reaches, the translation of the
// stack's events, statistics, the input queues' order under a flood, and the real sockets.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_future.hpp>

#include <map>

#include "rtc/srtp/context.hpp"
#include "unit/rtc/sim.hpp"
#include "unit/webrtc/host/peer_sim.hpp"
#include "webrtc/host/asio_io.hpp"
#include "webrtc/host/peer_state.hpp"

namespace ovindra::webrtc::host::testing {
namespace {

namespace codec = rtc::stun::codec;

Bytes stun_message(std::uint16_t method, codec::MessageClass kind) {
  auto out = codec::start_message(codec::message_type(method, kind), rtc::stun::crypto::random_transaction_id());
  codec::append_fingerprint(out);
  return out;
}

TEST(HostPeerDemux, DatagramsReachTheAllocationOrTheStackByTheirLook) {
  PeerSim sim;
  sim.connect();
  const auto viewer = sim.browser_address;
  struct Case {
    const char* what;
    Bytes bytes;
    SocketAddress local;
    bool answered;  // the stack answered it (a Binding success to the viewer)
  };
  // The viewer's check as the browser script writes it.
  sim.browser->send_check(sim.world().locals[0], sim.world().now);
  auto outbox = sim.browser->take_outbox();
  ASSERT_EQ(outbox.size(), 1u);
  const Bytes check(outbox[0].bytes.begin(), outbox[0].bytes.end());
  const Case cases[] = {
      {"ChannelData of 4 bytes, no allocation", {0x40, 0x00, 0x00, 0x00}, sim.world().locals[0], false},
      {"3 bytes starting like ChannelData", {0x40, 0x00, 0x00}, sim.world().locals[0], false},
      {"a Data indication without an allocation", stun_message(codec::method::kData, codec::MessageClass::Indication),
       sim.world().locals[0], false},
      {"a Binding request from the viewer", check, sim.world().locals[0], true},
      {"junk", {0xFF, 0x01, 0x02, 0x03, 0x04}, sim.world().locals[0], false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim.world().sent.clear();
    sim.take(sim.peer().handle_network_input(Datagram{c.bytes, sim.world().now, viewer, c.local}));
    const auto replies = sim.take_sent_to(viewer);
    const bool answered = std::any_of(replies.begin(), replies.end(), [](const Sent& s) {
      const auto m = codec::parse_message(s.bytes);
      return m && m->method() == codec::method::kBinding && m->message_class() == codec::MessageClass::SuccessResponse;
    });
    EXPECT_EQ(answered, c.answered);
  }
}

TEST(HostPeerEvents, TheStacksEventsBecomePeerEvents) {
  PeerSim sim;
  sim.connect();
  EXPECT_EQ(sim.count<peer_event::Connected>(), 1u);
  EXPECT_EQ(sim.count<peer_event::InputOpen>(), 1u);

  // Messages on "input" arrive as they were sent; a channel of another label says nothing.
  const auto input_stream = sim.browser->events.empty() ? 0 : [&] {
    for (const auto& e : sim.browser->events)
      if (const auto* opened = std::get_if<rtc::sctp::ChannelOpened>(&e)) return opened->stream;
    return std::uint16_t{0};
  }();
  ASSERT_TRUE(sim.browser->send_text(input_stream, R"({"t":"move","x":1})"));
  ASSERT_TRUE(sim.browser->sctp().open_channel({.label = "chat"}));
  sim.run_until([&] { return sim.count<peer_event::InputMessage>() > 0; }, 1s);
  sim.run_until([] { return false; }, 200ms);
  const auto messages = sim.events_of<peer_event::InputMessage>();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::string(messages[0].bytes.begin(), messages[0].bytes.end()), R"({"t":"move","x":1})");
  EXPECT_EQ(sim.count<peer_event::InputOpen>(), 1u);

  // A picture loss from the viewer is a key frame request.
  auto keying = sim.browser->srtp_keying();
  ASSERT_TRUE(keying);
  auto viewer_srtp = std::move(*rtc::srtp::Context::create(keying->first, keying->second, rtc::srtp::Side::Client));
  const auto ssrc_at = sim.offer.find("a=ssrc:") + 7;
  auto pli = rtc::test::rtcp_pli(static_cast<std::uint32_t>(std::stoul(sim.offer.substr(ssrc_at))));
  ASSERT_TRUE(viewer_srtp->protect_rtcp(pli));
  sim.datagram(pli, sim.browser_address);
  EXPECT_EQ(sim.count<peer_event::KeyframeRequest>(), 1u);

  // Statistics once a second, with the path the viewer's checks showed.
  sim.events.clear();
  sim.run_until([] { return false; }, 3s);
  const auto stats = sim.events_of<peer_event::Stats>();
  EXPECT_GE(stats.size(), 2u);
  EXPECT_LE(stats.size(), 3u);
  ASSERT_FALSE(stats.empty());
  EXPECT_EQ(stats.back().path, "host 10.0.0.1:4000 → prflx 10.0.0.2:5000");
  EXPECT_GT(stats.back().datagrams_sent, 0u);
  EXPECT_GT(stats.back().bytes_sent, 0u);

  // The viewer stops answering: interrupted; answering again: reconnected.
  sim.browser->answers_checks = false;
  EXPECT_TRUE(sim.run_until([&] { return sim.count<peer_event::Interrupted>() > 0; }, 10s));
  sim.browser->answers_checks = true;
  EXPECT_TRUE(sim.run_until([&] { return sim.count<peer_event::Reconnected>() > 0; }, 10s));

  // The viewer closes "input".
  sim.browser->sctp().close_channel(input_stream);
  EXPECT_TRUE(sim.run_until([&] { return sim.count<peer_event::InputClosed>() > 0; }, 2s));

  // DTLS close_notify from the viewer: closed.
  sim.browser->close_dtls();
  EXPECT_TRUE(sim.run_until([&] { return sim.count<peer_event::Closed>() > 0; }, 2s));
}

TEST(HostPeerEvents, SendFailuresAreCounted) {
  PeerSim sim;
  sim.connect();
  sim.world().outcome = SendResult::Outcome::WouldBlock;
  sim.run_until([] { return false; }, 2100ms);
  const auto stats = sim.events_of<peer_event::Stats>();
  ASSERT_FALSE(stats.empty());
  EXPECT_GT(stats.back().datagrams_failed, 0u);
}

TEST(HostPeerEvents, EstimatesAreRoundedUp) {
  const std::pair<double, std::uint64_t> cases[] = {
      {2'999'999.2, 3'000'000}, {3'000'000.0, 3'000'000}, {-5.0, 0}, {0.0, 0}, {1e30, ~std::uint64_t{0}}};
  for (const auto& [bps, expected] : cases) EXPECT_EQ(estimate_to_bps(bps), expected) << bps;
}

Datagram junk(std::uint8_t n) { return Datagram{{n}, {}, addr("203.0.114.9:1"), addr("10.0.0.1:4000")}; }

TEST(HostPeerInputs, AFloodOfDatagramsLeavesRoomForTheRest) {
  boost::asio::io_context context;
  auto [senders, inputs] = make_peer_inputs(context.get_executor());
  const auto push = [&](Datagram datagram) {
    boost::asio::co_spawn(context, senders.push_datagram(std::move(datagram)), boost::asio::detached);
  };
  for (int i = 0; i < 100; ++i) push(junk(static_cast<std::uint8_t>(i)));
  boost::asio::co_spawn(context, senders.push_stream({7, turn::transport::Frame{1}}), boost::asio::detached);
  context.run();
  ASSERT_TRUE(senders.push_control(StunResolved{}));

  // Datagrams first, a run of them; then the control report that waited.
  for (int i = 0; i < PeerInputs::kBurst; ++i) ASSERT_TRUE(std::holds_alternative<Datagram>(*inputs.try_next())) << i;
  EXPECT_TRUE(std::holds_alternative<StunResolved>(*inputs.try_next()));
  for (int i = 0; i < PeerInputs::kBurst; ++i) ASSERT_TRUE(std::holds_alternative<Datagram>(*inputs.try_next()));
  // Nothing else waits: one empty look, so the caller serves its timers; the wake-up stays rung.
  EXPECT_FALSE(inputs.try_next());
  bool woken = false;
  boost::asio::co_spawn(context, [&]() -> boost::asio::awaitable<void> {
    co_await inputs.readable().wait();
    woken = true;
  }, boost::asio::detached);
  context.restart();
  context.run();
  EXPECT_TRUE(woken);
  // Then the rest in order: the remaining datagrams, and the stream frame after them.
  int datagrams = 0;
  int empty_looks = 0;
  while (empty_looks < 2) {
    auto next = inputs.try_next();
    empty_looks = next ? 0 : empty_looks + 1;
    if (!next) continue;
    if (std::holds_alternative<Datagram>(*next)) ++datagrams;
    else EXPECT_TRUE(std::holds_alternative<turn::transport::TurnStream>(*next)) << datagrams;
  }
  EXPECT_EQ(datagrams + 2 * PeerInputs::kBurst, 100);
}

TEST(HostPeerSockets, ReadersDeliverDatagramsWithTheirAddresses) {
  boost::asio::io_context context;
  auto created = HostPeer::create(context.get_executor(), {"127.0.0.1"}, false);
  ASSERT_TRUE(created) << created.error().text();
  const auto at = created->offer.find(" 127.0.0.1 ");
  ASSERT_NE(at, std::string::npos);
  const auto port = static_cast<std::uint16_t>(std::stoi(created->offer.substr(at + 11)));

  boost::asio::ip::udp::socket viewer(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
  viewer.send_to(boost::asio::buffer("hello", 5), {boost::asio::ip::make_address("127.0.0.1"), port});
  auto next = boost::asio::co_spawn(context, created->inputs.next(), boost::asio::use_future);
  const auto give_up = std::chrono::steady_clock::now() + 2s;
  while (next.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < give_up) context.run_one_for(10ms);
  ASSERT_EQ(next.wait_for(0s), std::future_status::ready);
  const auto input = next.get();
  ASSERT_TRUE(input);
  const auto& datagram = std::get<Datagram>(*input);
  EXPECT_EQ(std::string(datagram.data.begin(), datagram.data.end()), "hello");
  EXPECT_EQ(datagram.local, (SocketAddress{*rtc::IpAddress::parse("127.0.0.1"), port}));
  EXPECT_EQ(datagram.source.port, viewer.local_endpoint().port());
}

// Every local socket has a reader of its own, and they all wait for room in the one datagram
// queue: once the session takes what the full queue holds, every socket is read again.
TEST(HostPeerSockets, EveryReaderGoesOnOnceTheFullQueueHasRoom) {
  boost::asio::io_context context;
  auto [senders, inputs] = make_peer_inputs(context.get_executor());
  const std::vector<rtc::IpAddress> addresses{*rtc::IpAddress::parse("127.0.0.1"), *rtc::IpAddress::parse("127.0.0.2")};
  auto io = AsioPeerIo::open(context.get_executor(), addresses, senders);
  ASSERT_TRUE(io) << io.error().text();
  const auto locals = (*io)->local_addresses();
  ASSERT_EQ(locals.size(), 2u);

  using boost::asio::ip::udp;
  udp::socket viewer(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::map<std::string, int> sent;  // by the receiving socket's address
  std::map<std::string, int> received;
  const auto send_to_each = [&](int count) {
    for (int i = 0; i < count; ++i)
      for (const auto& local : locals) {
        viewer.send_to(boost::asio::buffer("x", 1), turn::transport::to_endpoint<udp::endpoint>(local));
        ++sent[local.to_string()];
      }
  };
  const auto take_everything = [&] {
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (received != sent && std::chrono::steady_clock::now() < give_up) {
      context.run_for(5ms);
      while (auto input = inputs.try_next())
        if (const auto* datagram = std::get_if<Datagram>(&*input)) ++received[datagram->local.to_string()];
    }
  };

  // More than the queue holds, a few at a time so that no socket's buffer overflows; both
  // readers end up holding a datagram and waiting for room.
  for (std::size_t queued = 0; queued < PeerInputs::kDatagramCapacity + 16; queued += 2 * 8) {
    send_to_each(8);
    context.run_for(5ms);
  }
  take_everything();
  send_to_each(1);
  take_everything();
  EXPECT_EQ(received, sent);
}

}  // namespace
}  // namespace ovindra::webrtc::host::testing
