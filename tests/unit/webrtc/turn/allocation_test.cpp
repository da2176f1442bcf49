#include "webrtc/turn/allocation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace ovindra::webrtc::turn {
namespace {

using namespace std::chrono_literals;
using namespace rtc::stun::codec;

const rtc::SocketAddress kServer = *rtc::SocketAddress::parse("192.0.0.1:3478");
const rtc::SocketAddress kRelay = *rtc::SocketAddress::parse("192.0.0.1:50000");
const rtc::SocketAddress kMapped = *rtc::SocketAddress::parse("192.0.0.2:40000");
const rtc::SocketAddress kPeer = *rtc::SocketAddress::parse("203.0.114.9:6000");

std::vector<std::uint16_t> attribute_types(const Bytes& bytes) {
  std::vector<std::uint16_t> types;
  const auto message = parse_message(bytes);
  for (const auto& attribute : message->attributes()) types.push_back(attribute.type);
  return types;
}

std::uint16_t method_of(const Bytes& bytes) { return parse_message(bytes)->method(); }

// One allocation in simulated time, with the server's side of the exchange built by hand.
class Allocation : public ::testing::Test {
 public:
  void use(bool stream) { allocation = TurnAllocation(stream, kServer, "user", "secret"); }

  void drain() {
    for (;;) {
      auto output = allocation.poll_output();
      if (auto* transmit = std::get_if<Transmit>(&output)) {
        sent.push_back(std::move(transmit->bytes));
      } else if (auto* event = std::get_if<TurnEvent>(&output)) {
        events.push_back(std::move(*event));
      } else {
        const auto at = std::get<Timeout>(output).at;
        EXPECT_GE(at, now);  // a deadline is never in the past
        return;
      }
    }
  }
  void start() {
    allocation.start(now);
    drain();
  }
  // Steps through every deadline on the way, as the owner's timer would.
  void advance(std::chrono::milliseconds by) {
    const auto end = now + by;
    int stalled = 0;
    while (const auto due = allocation.next_deadline()) {
      if (*due > end) break;
      if (*due > now) stalled = 0;
      if (++stalled > 100) {
        ADD_FAILURE() << "a deadline that has passed keeps coming back";
        break;
      }
      now = std::max(now, *due);
      allocation.handle_timeout(now);
      drain();
    }
    now = end;
    allocation.handle_timeout(now);
    drain();
  }
  void receive(const Bytes& bytes) {
    allocation.handle_message(bytes, now);
    drain();
  }

  Bytes reply(const Bytes& request, MessageClass message_class, const std::function<void(Bytes&)>& attributes = {},
              bool sign = true) const {
    const auto parsed = parse_message(request);
    auto out = start_message(message_type(parsed->method(), message_class), parsed->transaction_id());
    if (attributes) attributes(out);
    if (sign) append_message_integrity(out, key);
    append_fingerprint(out);
    return out;
  }
  Bytes error(const Bytes& request, int code, const char* realm = "realm", const char* nonce = "nonce-1") const {
    return reply(
        request, MessageClass::ErrorResponse,
        [&](Bytes& out) {
          const std::uint8_t value[] = {0, 0, static_cast<std::uint8_t>(code / 100), static_cast<std::uint8_t>(code % 100),
                                        'n', 'o'};
          append_attribute(out, attr::kErrorCode, value);
          if (realm) append_string_attribute(out, attr::kRealm, realm);
          if (nonce) append_string_attribute(out, attr::kNonce, nonce);
        },
        false);
  }
  Bytes allocate_success(const Bytes& request, std::optional<std::uint32_t> lifetime) const {
    return reply(request, MessageClass::SuccessResponse, [&](Bytes& out) {
      append_xor_address(out, attr::kXorRelayedAddress, kRelay);
      append_xor_address(out, attr::kXorMappedAddress, kMapped);
      if (lifetime) append_u32_attribute(out, attr::kLifetime, *lifetime);
    });
  }
  Bytes success(const Bytes& request) const { return reply(request, MessageClass::SuccessResponse); }

  void make_ready(std::optional<std::uint32_t> lifetime = 600) {
    start();
    receive(error(sent.back(), 401));
    receive(allocate_success(sent.back(), lifetime));
    ASSERT_EQ(allocation.state(), AllocationState::Ready);
    sent.clear();
    events.clear();
  }

  template <class E>
  std::vector<E> events_of() const {
    std::vector<E> out;
    for (const auto& event : events)
      if (const auto* e = std::get_if<E>(&event)) out.push_back(*e);
    return out;
  }

  const rtc::stun::crypto::LongTermKey key = rtc::stun::crypto::long_term_key("user", "realm", "secret");
  TurnAllocation allocation{false, kServer, "user", "secret"};
  Instant now = Instant{} + 1000s;
  std::vector<Bytes> sent;
  std::vector<TurnEvent> events;
};

TEST_F(Allocation, FirstAllocateIsBareThenAuthenticatedAfterTheChallenge) {
  start();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 36u);
  EXPECT_EQ((sent[0][2] << 8) | sent[0][3], 16);
  EXPECT_EQ(attribute_types(sent[0]), (std::vector<std::uint16_t>{attr::kRequestedTransport, attr::kFingerprint}));
  const auto transport = *parse_message(sent[0])->value_of(attr::kRequestedTransport);
  EXPECT_EQ(Bytes(transport.begin(), transport.end()), (Bytes{17, 0, 0, 0}));

  receive(error(sent[0], 401));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(attribute_types(sent[1]),
            (std::vector<std::uint16_t>{attr::kRequestedTransport, attr::kUsername, attr::kRealm, attr::kNonce,
                                        attr::kMessageIntegrity, attr::kFingerprint}));
  const auto second = parse_message(sent[1]);
  EXPECT_NE(second->transaction_id(), parse_message(sent[0])->transaction_id());
  EXPECT_TRUE(verify_integrity(*second, key));
  EXPECT_TRUE(verify_fingerprint(*second));
  EXPECT_EQ(allocation.state(), AllocationState::Allocating);

  receive(allocate_success(sent[1], std::nullopt));
  ASSERT_EQ(events.size(), 1u);
  const auto ready = std::get<RelayReady>(events[0]);
  EXPECT_EQ(ready.relay, kRelay);
  EXPECT_EQ(ready.mapped, kMapped);
  EXPECT_EQ(ready.lifetime_s, 600u);
  EXPECT_EQ(allocation.next_deadline(), now + 540s);
}

TEST_F(Allocation, RefreshComesBeforeTheLifetimeEnds) {
  const std::pair<std::uint32_t, std::chrono::milliseconds> cases[] = {{600, 540s}, {60, 30s}, {119, 59500ms}};
  for (const auto& [lifetime, refresh_after] : cases) {
    SCOPED_TRACE(lifetime);
    allocation = TurnAllocation(false, kServer, "user", "secret");
    sent.clear();
    make_ready(lifetime);
    EXPECT_EQ(allocation.next_deadline(), now + refresh_after);
    advance(refresh_after - 1ms);
    EXPECT_TRUE(sent.empty());
    advance(1ms);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(method_of(sent[0]), method::kRefresh);
    EXPECT_EQ(u32_attribute(*parse_message(sent[0]), attr::kLifetime), 600u);
    EXPECT_TRUE(verify_integrity(*parse_message(sent[0]), key));
    receive(reply(sent[0], MessageClass::SuccessResponse, [](Bytes& out) { append_u32_attribute(out, attr::kLifetime, 600); }));
    EXPECT_EQ(allocation.next_deadline(), now + 540s);
  }
}

TEST_F(Allocation, RefusalsFailTheAllocation) {
  struct Case {
    const char* what;
    std::function<Bytes(Allocation&, const Bytes&)> second_answer;  // to the authenticated Allocate
    std::optional<Bytes> (*first_answer)(Allocation&, const Bytes&);
    std::string message;
    std::optional<int> code;
  };
  const auto challenge = [](Allocation& t, const Bytes& request) -> std::optional<Bytes> { return t.error(request, 401); };
  const Case cases[] = {
      {"a second 401", [](Allocation& t, const Bytes& r) { return t.error(r, 401); }, challenge,
       "refused by the TURN server", 401},
      {"a 401 without a realm", nullptr,
       [](Allocation& t, const Bytes& r) -> std::optional<Bytes> { return t.error(r, 401, nullptr); },
       "401 without realm", 401},
      {"a quota refusal", [](Allocation& t, const Bytes& r) { return t.error(r, 486); }, challenge,
       "refused by the TURN server", 486},
      {"a success without a relay address", [](Allocation& t, const Bytes& r) { return t.success(r); }, challenge,
       "the TURN server sent no relay address", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    allocation = TurnAllocation(false, kServer, "user", "secret");
    sent.clear();
    events.clear();
    start();
    receive(*c.first_answer(*this, sent.back()));
    if (c.second_answer) receive(c.second_answer(*this, sent.back()));
    EXPECT_EQ(allocation.state(), AllocationState::Failed);
    ASSERT_EQ(events.size(), 1u);
    const auto failed = std::get<AllocationFailed>(events[0]);
    EXPECT_EQ(failed.message, c.message);
    EXPECT_EQ(failed.code, c.code);
    EXPECT_FALSE(allocation.next_deadline());
  }
}

TEST_F(Allocation, StaleNonceIsRetriedThreeTimes) {
  start();
  receive(error(sent.back(), 401));
  for (int retry = 1; retry <= 3; ++retry) {
    const auto nonce = "nonce-" + std::to_string(retry + 1);
    receive(error(sent.back(), 438, nullptr, nonce.c_str()));
    ASSERT_EQ(sent.size(), 2u + retry);
    EXPECT_EQ(string_attribute(*parse_message(sent.back()), attr::kNonce), nonce);
    EXPECT_TRUE(verify_integrity(*parse_message(sent.back()), key));
  }
  receive(error(sent.back(), 438, nullptr, "nonce-5"));
  EXPECT_EQ(allocation.state(), AllocationState::Failed);
  EXPECT_EQ(std::get<AllocationFailed>(events.at(0)).code, 438);
}

TEST_F(Allocation, OnlyValidAnswersEndATransaction) {
  start();
  receive(error(sent.back(), 401));
  const auto request = sent.back();
  receive(reply(request, MessageClass::SuccessResponse, {}, false));  // unsigned
  auto forged = allocate_success(request, 600);
  forged[forged.size() - 10] ^= 1;  // inside MESSAGE-INTEGRITY; FINGERPRINT recomputed below
  forged.resize(forged.size() - 8);
  append_fingerprint(forged);
  receive(forged);
  auto broken_fingerprint = allocate_success(request, 600);
  broken_fingerprint.back() ^= 1;
  receive(broken_fingerprint);
  receive(reply(request, MessageClass::Request));  // our transaction id on a request is no answer
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(allocation.state(), AllocationState::Allocating);

  advance(500ms);  // still retransmitted, same bytes
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], request);
  receive(allocate_success(request, 600));
  EXPECT_EQ(allocation.state(), AllocationState::Ready);
  receive(allocate_success(request, 600));  // a duplicate answer changes nothing
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(Allocation, UnansweredRequestsAreRetransmittedThenGivenUp) {
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "udp");
    use(stream);
    sent.clear();
    events.clear();
    const auto started = now;
    start();
    std::vector<std::chrono::milliseconds> sends;
    while (events.empty()) {
      const auto before = sent.size();
      now = *allocation.next_deadline();
      allocation.handle_timeout(now);
      drain();
      if (sent.size() > before) sends.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - started));
    }
    const auto failed_at = std::chrono::duration_cast<std::chrono::milliseconds>(now - started);
    if (stream) {
      EXPECT_TRUE(sends.empty());
      EXPECT_EQ(failed_at, 10s);
    } else {
      EXPECT_EQ(sends, (std::vector<std::chrono::milliseconds>{500ms, 1500ms, 3500ms, 7500ms, 15500ms}));
      EXPECT_EQ(failed_at, 31500ms);
    }
    EXPECT_EQ(std::get<AllocationFailed>(events[0]).message, "no answer from the TURN server");
    EXPECT_FALSE(std::get<AllocationFailed>(events[0]).code);
  }
}

TEST_F(Allocation, UnansweredRefreshIsRetriedButARefusedOneFails) {
  make_ready(600);
  advance(540s);
  ASSERT_EQ(sent.size(), 1u);
  advance(31500ms);  // five retransmissions, then given up
  EXPECT_EQ(sent.size(), 6u);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(allocation.state(), AllocationState::Ready);
  EXPECT_EQ(allocation.next_deadline(), now + 5s);
  advance(5s);
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(method_of(sent.back()), method::kRefresh);

  receive(error(sent.back(), 437));
  EXPECT_EQ(allocation.state(), AllocationState::Failed);
  const auto failed = std::get<AllocationFailed>(events.at(0));
  EXPECT_EQ(failed.message, "the TURN server refused to extend the relay");
  EXPECT_EQ(failed.code, 437);
}

TEST_F(Allocation, DataGoesBySendIndicationUntilTheChannelIsBound) {
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "udp");
    use(stream);
    sent.clear();
    make_ready();
    const Bytes data(100, 0xAB);
    const auto first = allocation.send_to_peer(kPeer, data, now);
    drain();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 144u);
    EXPECT_EQ((*first)[0] << 8 | (*first)[1], 0x0016);
    EXPECT_EQ(attribute_types(*first), (std::vector<std::uint16_t>{attr::kXorPeerAddress, attr::kData, attr::kFingerprint}));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(method_of(sent[0]), method::kCreatePermission);
    EXPECT_EQ(xor_address_attribute(*parse_message(sent[0]), attr::kXorPeerAddress), (rtc::SocketAddress{kPeer.ip, 0}));
    EXPECT_EQ(method_of(sent[1]), method::kChannelBind);
    const auto number = *parse_message(sent[1])->value_of(attr::kChannelNumber);
    EXPECT_EQ(Bytes(number.begin(), number.end()), (Bytes{0x40, 0x00, 0, 0}));
    EXPECT_EQ(xor_address_attribute(*parse_message(sent[1]), attr::kXorPeerAddress), kPeer);

    // Before the channel is bound the peer's data still goes by indication.
    EXPECT_EQ(allocation.send_to_peer(kPeer, data, now)->size(), 144u);
    receive(success(sent[0]));
    receive(success(sent[1]));
    const auto bound = allocation.send_to_peer(kPeer, data, now);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->size(), 104u);
    EXPECT_EQ(std::vector(bound->begin(), bound->begin() + 4), (Bytes{0x40, 0x00, 0x00, 100}));
    drain();
    EXPECT_EQ(sent.size(), 2u);  // nothing asked again
  }
}

TEST_F(Allocation, PermissionsAndChannelsAreKeptAlive) {
  make_ready();
  allocation.send_to_peer(kPeer, Bytes{1}, now);
  drain();
  receive(success(sent[0]));
  receive(success(sent[1]));
  sent.clear();
  advance(240s);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(method_of(sent[0]), method::kCreatePermission);
  receive(success(sent[0]));
  sent.clear();
  advance(300s);  // to 540 s after the bind, also the allocation's refresh
  std::set<std::uint16_t> methods;
  for (const auto& message : sent) methods.insert(method_of(message));
  EXPECT_EQ(methods, (std::set<std::uint16_t>{method::kRefresh, method::kCreatePermission, method::kChannelBind}));
  // The channel stays usable while it is being refreshed.
  EXPECT_EQ(allocation.send_to_peer(kPeer, Bytes{1}, now)->size(), 5u);
}

TEST_F(Allocation, PermissionOutcomes) {
  const auto other = *rtc::SocketAddress::parse("203.0.114.10:7000");
  make_ready();
  allocation.add_permission(kPeer.ip, now);
  allocation.add_permission(other.ip, now);
  allocation.add_permission(kPeer.ip, now);                                // once only
  allocation.add_permission(kServer.ip, now);                              // the server itself
  allocation.add_permission(*rtc::IpAddress::parse("10.0.0.7"), now);           // private
  allocation.add_permission(*rtc::IpAddress::parse("2001:db8::7"), now);        // IPv6
  drain();
  ASSERT_EQ(sent.size(), 2u);
  const auto for_peer = xor_address_attribute(*parse_message(sent[0]), attr::kXorPeerAddress)->ip == kPeer.ip ? 0 : 1;
  receive(error(sent[for_peer], 403));
  ASSERT_EQ(events_of<PermissionRefused>().size(), 1u);
  EXPECT_EQ(events_of<PermissionRefused>()[0].peer, kPeer.ip);
  EXPECT_EQ(events_of<PermissionRefused>()[0].code, 403);
  sent.clear();

  // The unanswered one is forgotten and asked for again with the next data; the refused one is not.
  advance(31500ms);
  EXPECT_EQ(sent.size(), 5u);
  sent.clear();
  allocation.send_to_peer(kPeer, Bytes{1}, now);
  allocation.send_to_peer(other, Bytes{1}, now);
  drain();
  std::vector<std::uint16_t> methods;
  for (const auto& message : sent) methods.push_back(method_of(message));
  EXPECT_EQ(std::count(methods.begin(), methods.end(), method::kCreatePermission), 1);
  EXPECT_EQ(std::count(methods.begin(), methods.end(), method::kChannelBind), 2);

  // A private peer gets a channel but no permission.
  sent.clear();
  allocation.send_to_peer(*rtc::SocketAddress::parse("10.0.0.7:5000"), Bytes{1}, now);
  drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(method_of(sent[0]), method::kChannelBind);
}

TEST_F(Allocation, PermissionsAskedBeforeTheRelayAreSentWhenItIsReady) {
  start();
  allocation.add_permission(kPeer.ip, now);
  drain();
  EXPECT_EQ(sent.size(), 1u);
  receive(error(sent.back(), 401));
  receive(allocate_success(sent.back(), 600));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(method_of(sent[2]), method::kCreatePermission);
}

TEST_F(Allocation, ChannelNumbersRunOut) {
  make_ready();
  for (std::uint32_t i = 0; i < 4097; ++i) {
    const rtc::SocketAddress peer{kPeer.ip, static_cast<std::uint16_t>(1000 + i)};
    allocation.send_to_peer(peer, Bytes{1}, now);
  }
  drain();
  std::size_t binds = 0;
  std::uint16_t highest = 0;
  for (const auto& message : sent) {
    if (method_of(message) != method::kChannelBind) continue;
    ++binds;
    const auto number = *parse_message(message)->value_of(attr::kChannelNumber);
    highest = std::max<std::uint16_t>(highest, static_cast<std::uint16_t>(number[0] << 8 | number[1]));
  }
  EXPECT_EQ(binds, 4096u);
  EXPECT_EQ(highest, 0x4FFF);
}

TEST_F(Allocation, DataFromThePeer) {
  make_ready();
  allocation.send_to_peer(kPeer, Bytes{1}, now);
  drain();
  receive(success(sent[1]));  // channel 0x4000 bound to the peer

  receive(channel_data(0x4000, Bytes{9, 8, 7}, true));  // padding ignored
  receive(channel_data(0x4001, Bytes{1}, false));       // never assigned
  receive(Bytes{0x40, 0x00, 0x00, 0x09, 1, 2});          // shorter than it claims
  auto indication = start_message(0x0017, rtc::stun::crypto::random_transaction_id());
  append_xor_address(indication, attr::kXorPeerAddress, kPeer);
  auto without_data = indication;
  append_fingerprint(without_data);
  receive(without_data);
  append_attribute(indication, attr::kData, Bytes{5, 5});
  append_fingerprint(indication);
  receive(indication);

  const auto data = events_of<PeerData>();
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].peer, kPeer);
  EXPECT_EQ(data[0].data, (Bytes{9, 8, 7}));
  EXPECT_EQ(data[1].peer, kPeer);
  EXPECT_EQ(data[1].data, (Bytes{5, 5}));
}

TEST_F(Allocation, Release) {
  // Answered.
  make_ready();
  allocation.release(now);
  drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(u32_attribute(*parse_message(sent[0]), attr::kLifetime), 0u);
  EXPECT_EQ(allocation.state(), AllocationState::Releasing);
  EXPECT_FALSE(allocation.send_to_peer(kPeer, Bytes{1}, now));
  receive(success(sent[0]));
  EXPECT_EQ(allocation.state(), AllocationState::Released);
  EXPECT_EQ(events_of<Released>().size(), 1u);

  // Unanswered: released after 2 s, even with a channel falling due meanwhile.
  allocation = TurnAllocation(false, kServer, "user", "secret");
  events.clear();
  make_ready();
  allocation.send_to_peer(kPeer, Bytes{1}, now);
  drain();
  receive(success(sent.back()));
  advance(539s);
  events.clear();
  allocation.release(now);
  drain();
  advance(1999ms);
  EXPECT_TRUE(events.empty());
  advance(1ms);
  EXPECT_EQ(events_of<Released>().size(), 1u);
  EXPECT_FALSE(allocation.next_deadline());

  // Before the relay: at once.
  allocation = TurnAllocation(false, kServer, "user", "secret");
  events.clear();
  start();
  allocation.release(now);
  drain();
  EXPECT_EQ(events_of<Released>().size(), 1u);
  EXPECT_FALSE(allocation.next_deadline());
}

}  // namespace
}  // namespace ovindra::webrtc::turn
