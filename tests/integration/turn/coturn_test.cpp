#include <gtest/gtest.h>

// GCC 12 misreads the frame allocation of coroutine lambdas (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <functional>

#include "integration/turn/lab.hpp"
#include "integration/turn/turn_client.hpp"
#include "rtc/stun/codec.hpp"

namespace ovindra::webrtc::turn::lab {
namespace {

using namespace std::chrono_literals;
using asio::ip::udp;
using Kind = CoturnOptions::Credentials;

constexpr int kStaleNonceS = 1;

rtc::stun::codec::Bytes text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<const rtc::stun::codec::Bytes*> requests_of(const std::vector<rtc::stun::codec::Bytes>& sent, std::uint16_t method,
                                             std::size_t from = 0) {
  std::vector<const rtc::stun::codec::Bytes*> out;
  for (std::size_t i = from; i < sent.size(); ++i) {
    const auto message = rtc::stun::codec::parse_message(sent[i]);
    if (message && message->method() == method && message->message_class() == rtc::stun::codec::MessageClass::Request)
      out.push_back(&sent[i]);
  }
  return out;
}

std::optional<std::string> nonce_of(const rtc::stun::codec::Bytes& bytes) {
  return rtc::stun::codec::string_attribute(*rtc::stun::codec::parse_message(bytes), rtc::stun::codec::attr::kNonce);
}

void run(const std::function<asio::awaitable<void>(asio::io_context&)>& body) {
  asio::io_context io;
  bool finished = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await body(io);
    finished = true;
  }, [](std::exception_ptr error) { if (error) std::rethrow_exception(error); });
  io.run_for(45s);
  EXPECT_TRUE(finished) << "the scenario did not finish in time";
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds span) {
  asio::steady_timer timer(co_await asio::this_coro::executor, span);
  co_await timer.async_wait(asio::use_awaitable);
}

struct Scenario {
  TurnTransport transport;
  Kind credentials;
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << transport_name(scenario.transport) << (scenario.credentials == Kind::StaticUser ? " static" : " rest");
}

std::string scenario_name(const ::testing::TestParamInfo<Scenario>& info) {
  return std::string(transport_name(info.param.transport)) +
         (info.param.credentials == Kind::StaticUser ? "_static_user" : "_rest_credentials");
}

// coturn in its own namespace; the test talks from the client namespace, as a host would.
class CoturnLab {
 public:
  explicit CoturnLab(CoturnOptions options) : coturn_(network_, dir_.path(), options) {
    ready_ = network_.ok() && coturn_.ok() && network_.enter_client();
    setenv("SSL_CERT_FILE", coturn_.certificate().c_str(), 1);
  }
  bool ready() const { return ready_; }
  const Coturn& coturn() const { return coturn_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  Network network_;
  Coturn coturn_;
  bool ready_ = false;
};

TurnServer server_for(TurnTransport transport) {
  return {kServerIp, transport == TurnTransport::Tls ? kTlsPort : kPort, transport};
}

class AgainstCoturn : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    lab_.emplace(CoturnOptions{.credentials = GetParam().credentials, .stale_nonce_s = kStaleNonceS});
    ASSERT_TRUE(lab_->ready()) << "coturn did not start: " << lab_->coturn().log();
  }
  void TearDown() override {
    if (HasFailure() && lab_) std::cerr << lab_->coturn().log();
  }
  std::optional<CoturnLab> lab_;
};

TEST_P(AgainstCoturn, BindsAllocatesRefreshesRelaysAndReleases) {
  const auto credentials = lab_->coturn().credentials();
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    const auto server = server_for(GetParam().transport);
    auto opened = co_await TurnClient::open(server, kClientIp, credentials.username, credentials.password);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
    if (!opened) co_return;
    auto& client = **opened;

    // Binding: no NAT here, so the server sees our own address.
    const auto mapped = co_await client.binding(3s);
    EXPECT_EQ(mapped, client.local());

    // Allocation: refused without credentials first, then granted.
    client.allocation().start(client.now());
    auto event = co_await client.next_event(5s);
    const auto* ready = event ? std::get_if<RelayReady>(&*event) : nullptr;
    EXPECT_TRUE(ready) << "no relay";
    if (!ready) co_return;
    const auto relay = ready->relay;
    EXPECT_EQ(relay.ip.to_string(), kServerIp);
    EXPECT_EQ(ready->mapped, client.local());
    const auto allocates = requests_of(client.sent(), rtc::stun::codec::method::kAllocate);
    EXPECT_EQ(allocates.size(), 2u);
    EXPECT_FALSE(rtc::stun::codec::parse_message(*allocates.front())->find(rtc::stun::codec::attr::kUsername));
    EXPECT_TRUE(rtc::stun::codec::parse_message(*allocates.back())->find(rtc::stun::codec::attr::kMessageIntegrity));

    // Refresh with a nonce the server has let go stale: 438, then the same refresh again.
    co_await sleep_for(std::chrono::milliseconds(kStaleNonceS * 1000 + 1200));
    const auto before = client.sent().size();
    client.skip_to(*client.allocation().next_deadline());
    co_await client.run_for(1s);
    const auto refreshes = requests_of(client.sent(), rtc::stun::codec::method::kRefresh, before);
    EXPECT_EQ(refreshes.size(), 2u);
    if (refreshes.size() == 2) {
      EXPECT_NE(nonce_of(*refreshes[0]), nonce_of(*refreshes[1]));
    }
    EXPECT_EQ(client.allocation().state(), AllocationState::Ready);
    EXPECT_GT(*client.allocation().next_deadline(), client.now() + 500s);

    // A permission for the second client, then data both ways: first by indications, then on the channel.
    udp::socket peer(io, udp::endpoint(asio::ip::make_address(kClientIp), 0));
    const auto peer_address = transport::from_endpoint(peer.local_endpoint());
    const auto relay_endpoint = transport::to_endpoint<udp::endpoint>(relay);
    client.allocation().add_permission(peer_address.ip, client.now());
    co_await client.run_for(300ms);
    peer.send_to(asio::buffer(text_bytes("peer to host, by indication")), relay_endpoint);
    event = co_await client.next_event(2s);
    const auto* data = event ? std::get_if<PeerData>(&*event) : nullptr;
    EXPECT_TRUE(data);
    if (data) {
      EXPECT_EQ(data->peer, peer_address);
      EXPECT_EQ(data->data, text_bytes("peer to host, by indication"));
    }

    auto wrapped = client.allocation().send_to_peer(peer_address, text_bytes("host to peer, by indication"), client.now());
    client.send(*wrapped);
    auto received = co_await receive_datagram(peer, 2s);
    EXPECT_TRUE(received && received->bytes == text_bytes("host to peer, by indication"));
    if (received) {
      EXPECT_EQ(received->from, relay);
    }
    co_await client.run_for(300ms);  // the channel binding goes through meanwhile

    wrapped = client.allocation().send_to_peer(peer_address, text_bytes("host to peer, on the channel"), client.now());
    EXPECT_EQ(wrapped->at(0), 0x40);
    client.send(*wrapped);
    received = co_await receive_datagram(peer, 2s);
    EXPECT_TRUE(received && received->bytes == text_bytes("host to peer, on the channel"));
    peer.send_to(asio::buffer(text_bytes("peer to host, on the channel")), relay_endpoint);
    event = co_await client.next_event(2s);
    data = event ? std::get_if<PeerData>(&*event) : nullptr;
    EXPECT_TRUE(data && data->data == text_bytes("peer to host, on the channel"));
    EXPECT_EQ(client.channel_data_received(), 1u);

    // Release: answered at once, and the relay forwards nothing afterwards.
    const auto releasing = std::chrono::steady_clock::now();
    client.allocation().release(client.now());
    event = co_await client.next_event(3s);
    EXPECT_TRUE(event && std::holds_alternative<Released>(*event));
    EXPECT_LT(std::chrono::steady_clock::now() - releasing, 1500ms);
    const auto release = requests_of(client.sent(), rtc::stun::codec::method::kRefresh);
    EXPECT_EQ(rtc::stun::codec::u32_attribute(*rtc::stun::codec::parse_message(*release.back()), rtc::stun::codec::attr::kLifetime), 0u);
    peer.send_to(asio::buffer(text_bytes("too late")), relay_endpoint);
    EXPECT_FALSE(co_await client.next_event(500ms));
  });
}

INSTANTIATE_TEST_SUITE_P(Transports, AgainstCoturn,
                         ::testing::Values(Scenario{TurnTransport::Udp, Kind::StaticUser},
                                           Scenario{TurnTransport::Tcp, Kind::StaticUser},
                                           Scenario{TurnTransport::Tls, Kind::StaticUser},
                                           Scenario{TurnTransport::Udp, Kind::RestSecret},
                                           Scenario{TurnTransport::Tcp, Kind::RestSecret},
                                           Scenario{TurnTransport::Tls, Kind::RestSecret}),
                         scenario_name);

class CoturnRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  }
};

TEST_F(CoturnRefusals, WrongOrExpiredCredentialsFailTheAllocation) {
  for (const auto kind : {Kind::StaticUser, Kind::RestSecret}) {
    CoturnLab lab(CoturnOptions{.credentials = kind});
    ASSERT_TRUE(lab.ready());
    const auto credentials = kind == Kind::StaticUser ? Credentials{kStaticUser, "not the password"}
                                                      : rest_credentials(kRestSecret, -60);
    run([&](asio::io_context&) -> asio::awaitable<void> {
      auto opened = co_await TurnClient::open(server_for(TurnTransport::Udp), kClientIp, credentials.username,
                                              credentials.password);
      EXPECT_TRUE(opened);
      if (!opened) co_return;
      auto& client = **opened;
      client.allocation().start(client.now());
      const auto event = co_await client.next_event(5s);
      const auto* failed = event ? std::get_if<AllocationFailed>(&*event) : nullptr;
      EXPECT_TRUE(failed);
      if (!failed) co_return;
      EXPECT_EQ(failed->message, "refused by the TURN server");
      EXPECT_EQ(failed->code, 401);
    });
  }
}

TEST_F(CoturnRefusals, TlsToAServerOutsideTheTrustStoreIsUnreachable) {
  CoturnLab lab(CoturnOptions{});
  ASSERT_TRUE(lab.ready());
  ASSERT_TRUE(make_certificate(lab.dir().path(), "stranger", kServerIp));
  setenv("SSL_CERT_FILE", (lab.dir().path() / "stranger.pem").c_str(), 1);
  run([&](asio::io_context&) -> asio::awaitable<void> {
    const auto opened = co_await TurnClient::open(server_for(TurnTransport::Tls), kClientIp, "u", "p");
    EXPECT_FALSE(opened);
    if (!opened) {
      EXPECT_NE(opened.error().detail().find("certificate"), std::string::npos) << opened.error().detail();
    }
  });
}

}  // namespace
}  // namespace ovindra::webrtc::turn::lab
