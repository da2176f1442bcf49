#include "unit/webrtc/host/peer_sim.hpp"

#include <algorithm>

namespace ovindra::webrtc::host::testing {

namespace codec = rtc::stun::codec;

std::optional<Bytes> SimTurnServer::answer(std::span<const std::uint8_t> request, const SocketAddress& from) {
  const auto message = codec::parse_message(request);
  if (!message || message->message_class() != codec::MessageClass::Request) return std::nullopt;
  methods.push_back(message->method());
  const auto reply = [&](codec::MessageClass kind, auto attributes) {
    auto out = codec::start_message(codec::message_type(message->method(), kind), message->transaction_id());
    attributes(out);
    if (kind == codec::MessageClass::SuccessResponse) codec::append_message_integrity(out, key_);
    codec::append_fingerprint(out);
    return out;
  };
  if (message->method() == codec::method::kAllocate && !message->find(codec::attr::kMessageIntegrity)) {
    return reply(codec::MessageClass::ErrorResponse, [](Bytes& out) {
      const std::uint8_t unauthorized[] = {0, 0, 4, 1};
      codec::append_attribute(out, codec::attr::kErrorCode, unauthorized);
      codec::append_string_attribute(out, codec::attr::kRealm, "realm");
      codec::append_string_attribute(out, codec::attr::kNonce, "nonce");
    });
  }
  return reply(codec::MessageClass::SuccessResponse, [&](Bytes& out) {
    if (message->method() == codec::method::kAllocate) {
      ++allocations;
      codec::append_xor_address(out, codec::attr::kXorRelayedAddress, {relay_.ip, static_cast<std::uint16_t>(relay_.port + allocations - 1)});
      codec::append_xor_address(out, codec::attr::kXorMappedAddress, {addr("203.0.114.1:1").ip, from.port});
      codec::append_u32_attribute(out, codec::attr::kLifetime, 600);
    } else if (message->method() == codec::method::kRefresh) {
      const auto lifetime = codec::u32_attribute(*message, codec::attr::kLifetime).value_or(600);
      refresh_lifetimes.push_back(lifetime);
      codec::append_u32_attribute(out, codec::attr::kLifetime, lifetime);
    }
  });
}

PeerSim::PeerSim(bool relay_only, std::vector<SocketAddress> locals) {
  world_->locals = std::move(locals);
  auto [senders, receiving] = make_peer_inputs(context.get_executor());
  auto created = HostPeer::create_on(std::make_unique<SimIo>(world_), std::move(receiving), relay_only);
  if (!created) {
    ADD_FAILURE() << created.error().text();
    return;
  }
  peer_.emplace(std::move(created->peer));
  offer = created->offer;
  inputs.emplace(std::move(created->inputs));
  events = std::move(created->events);
}

void PeerSim::take(Result<PeerEvents> batch) {
  if (!batch) {
    ADD_FAILURE() << batch.error().text();
    return;
  }
  for (auto& event : *batch) events.push_back(std::move(event));
}

void PeerSim::step_clock(std::chrono::milliseconds by) {
  world_->now += by;
  if (world_->now >= peer_->next_deadline()) take(peer_->handle_timeout());
  if (browser) browser->tick(world_->now);
}

void PeerSim::advance(std::chrono::milliseconds by) {
  const auto end = world_->now + by;
  for (int guard = 0; guard < 100000; ++guard) {
    const auto due = peer_->next_deadline();
    if (due > end) break;
    world_->now = std::max(world_->now, due);
    take(peer_->handle_timeout());
    exchange();
  }
  world_->now = end;
  take(peer_->handle_timeout());
  exchange();
}

void PeerSim::exchange() {
  for (int round = 0; round < 100; ++round) {
    std::vector<std::pair<std::size_t, Datagram>> replies;
    auto sent = std::exchange(world_->sent, {});
    for (auto& datagram : sent) {
      const auto& local = world_->locals.at(datagram.socket);
      if (browser && datagram.to == browser_address) {
        browser->receive({local, datagram.to, datagram.bytes}, world_->now);
      } else if (turn_server && datagram.to == turn_server->address()) {
        if (auto reply = turn_server->answer(datagram.bytes, local))
          replies.push_back({datagram.socket, Datagram{std::move(*reply), world_->now, turn_server->address(), local}});
      } else {
        world_->sent.push_back(std::move(datagram));  // left for the test to look at
      }
    }
    if (browser) {
      for (const auto& from_browser : browser->take_outbox())
        replies.push_back({0, Datagram{{from_browser.bytes.begin(), from_browser.bytes.end()}, world_->now, from_browser.source,
                                       from_browser.destination}});
    }
    if (replies.empty()) return;
    for (auto& [socket, reply] : replies) input(std::move(reply));
  }
}

void PeerSim::connect(rtc::testing::ScriptedBrowser::Options options) {
  browser_address = options.address;
  browser.emplace(std::move(options));
  take(peer_->apply_answer(browser->answer(offer)));
  browser->send_check(world_->locals.at(0), world_->now);
  ASSERT_TRUE(run_until([&] { return count<peer_event::InputOpen>() > 0; }, 10s)) << "the input channel did not open";
}

std::vector<Sent> PeerSim::take_sent_to(const SocketAddress& to) {
  std::vector<Sent> taken;
  std::erase_if(world_->sent, [&](Sent& sent) {
    if (sent.to != to) return false;
    taken.push_back(std::move(sent));
    return true;
  });
  return taken;
}

codec::TransactionId transaction_of(const Bytes& stun) {
  codec::TransactionId id{};
  std::copy(stun.begin() + 8, stun.begin() + 20, id.begin());
  return id;
}

Bytes binding_success(const Bytes& request, const SocketAddress& mapped) {
  auto out = codec::start_message(codec::message_type(codec::method::kBinding, codec::MessageClass::SuccessResponse), transaction_of(request));
  codec::append_xor_address(out, codec::attr::kXorMappedAddress, mapped);
  return out;
}

}  // namespace ovindra::webrtc::host::testing
