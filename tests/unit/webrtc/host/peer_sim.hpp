#pragma once
// The host peer in simulated time: its I/O is a script of the test's own (a clock that only
// moves when the test says so, sockets that record what they send), the viewer is the rtc
// tests' scripted browser, and a small TURN server answers allocations by hand.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "unit/rtc/scripted_browser.hpp"
#include "webrtc/host/host_peer.hpp"
#include "rtc/stun/codec.hpp"
#include "rtc/stun/crypto.hpp"

namespace ovindra::webrtc::host::testing {

using namespace std::chrono_literals;
using rtc::SocketAddress;
using Bytes = std::vector<std::uint8_t>;

inline SocketAddress addr(const char* text) { return *SocketAddress::parse(text); }

struct Sent {
  std::size_t socket;
  Bytes bytes;
  SocketAddress to;
};

// What the peer's I/O did, readable by the test after the peer took the I/O object.
struct SimWorld {
  Instant now = Instant{} + 1000s;
  std::vector<SocketAddress> locals;
  std::vector<Sent> sent;     // not yet delivered by PeerSim::exchange
  std::vector<Sent> history;  // everything
  std::vector<std::vector<signaling::IceServer>> stun_resolutions;
  std::vector<std::pair<turn::TurnServer, std::uint64_t>> turn_connects;
  SendResult::Outcome outcome = SendResult::Outcome::Sent;
};

class SimIo final : public PeerIo {
 public:
  explicit SimIo(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}
  std::chrono::steady_clock::time_point now() override { return world_->now; }
  std::chrono::system_clock::time_point wall_now() override {
    return std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50) + (world_->now - Instant{});
  }
  const std::vector<SocketAddress>& local_addresses() const override { return world_->locals; }
  SendResult try_send(std::size_t socket, std::span<const std::uint8_t> bytes, const SocketAddress& to) override {
    if (world_->outcome != SendResult::Outcome::Sent) return {world_->outcome, "No buffer space available (errno 105)"};
    record(socket, bytes, to);
    return {};
  }
  void send_datagram(std::size_t socket, std::span<const std::uint8_t> bytes, const SocketAddress& to) override {
    record(socket, bytes, to);
  }
  void resolve_stun_servers(std::vector<signaling::IceServer> servers) override {
    world_->stun_resolutions.push_back(std::move(servers));
  }
  void connect_turn(turn::TurnServer server, std::uint64_t connection_id) override {
    world_->turn_connects.emplace_back(std::move(server), connection_id);
  }

 private:
  void record(std::size_t socket, std::span<const std::uint8_t> bytes, const SocketAddress& to) {
    world_->sent.push_back({socket, {bytes.begin(), bytes.end()}, to});
    world_->history.push_back(world_->sent.back());
  }
  std::shared_ptr<SimWorld> world_;
};

// Answers Allocate (after one 401), Refresh, CreatePermission and ChannelBind with success.
class SimTurnServer {
 public:
  explicit SimTurnServer(SocketAddress address, SocketAddress relay) : address_(address), relay_(relay) {}
  const SocketAddress& address() const { return address_; }
  // The reply to one request from `from`; nothing for what is no request.
  std::optional<Bytes> answer(std::span<const std::uint8_t> request, const SocketAddress& from);
  std::vector<std::uint16_t> methods;  // of the requests seen, in order
  std::vector<std::uint32_t> refresh_lifetimes;
  int allocations = 0;

 private:
  SocketAddress address_;
  SocketAddress relay_;
  rtc::stun::crypto::LongTermKey key_ = rtc::stun::crypto::long_term_key("user", "realm", "secret");
};

inline const signaling::IceServer kTurnEntry{{"turn:192.0.0.1:3478"}, "user", "secret"};
inline const signaling::IceServer kStunEntry{{"stun:192.0.0.1:3478"}, std::nullopt, std::nullopt};

// One peer over SimIo, optionally connected to the scripted browser.
class PeerSim {
 public:
  explicit PeerSim(bool relay_only = false, std::vector<SocketAddress> locals = {addr("10.0.0.1:4000")});

  HostPeer& peer() { return *peer_; }
  SimWorld& world() { return *world_; }

  // Appends a batch to `events`; fails the test on an error.
  void take(Result<PeerEvents> batch);
  void input(NetworkInput input) { take(peer_->handle_network_input(std::move(input))); }
  void datagram(const Bytes& bytes, const SocketAddress& from, std::size_t socket = 0) {
    input(Datagram{bytes, world_->now, from, world_->locals.at(socket)});
  }
  // Moves the clock, running every deadline on the way.
  void advance(std::chrono::milliseconds by);

  // Answers with the browser and runs until ICE, DTLS and the "input" channel are up.
  void connect(rtc::testing::ScriptedBrowser::Options options = {addr("10.0.0.2:5000"), false, "active", false, false});
  // One step: the peer's sends reach the browser (and the TURN server), their replies come back.
  void exchange();
  template <class Done>
  bool run_until(Done done, std::chrono::milliseconds limit) {
    const auto end = world_->now + limit;
    while (world_->now < end) {
      exchange();
      if (done()) return true;
      step_clock(1ms);
    }
    return false;
  }

  template <class E>
  std::vector<E> events_of() const {
    std::vector<E> found;
    for (const auto& event : events)
      if (const auto* typed = std::get_if<E>(&event)) found.push_back(*typed);
    return found;
  }
  template <class E>
  std::size_t count() const {
    return events_of<E>().size();
  }
  std::vector<Sent> take_sent_to(const SocketAddress& to);

  boost::asio::io_context context;
  std::shared_ptr<SimWorld> world_ = std::make_shared<SimWorld>();
  std::optional<HostPeer> peer_;
  std::string offer;
  PeerEvents events;
  std::optional<PeerInputs> inputs;
  std::optional<rtc::testing::ScriptedBrowser> browser;
  std::optional<SimTurnServer> turn_server;
  SocketAddress browser_address;

 private:
  void step_clock(std::chrono::milliseconds by);
};

// The transaction id of a STUN message.
rtc::stun::codec::TransactionId transaction_of(const Bytes& stun);
// A Binding success for that request, mapping to `mapped`.
Bytes binding_success(const Bytes& request, const SocketAddress& mapped);

}  // namespace ovindra::webrtc::host::testing
