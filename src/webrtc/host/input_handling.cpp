/*
 * Routes everything the I/O tasks report to the part that must handle it, and runs the timers of
 * those parts. Datagrams are sorted by receiving socket and leading bytes among TURN allocations,
 * STUN Binding requests and the WebRTC stack, while stream frames find their allocation by
 * connection id. The caller sleeps until next_deadline, calls handle_timeout, and asks again,
 * since any input can move the deadline. Allocations are addressed by their position in a vector,
 * so an index is good only until something is erased.
 */
#include <algorithm>

#include "utils/logging/log.hpp"
#include "webrtc/host/peer_state.hpp"
#include "rtc/stun/codec.hpp"

namespace ovindra::webrtc::host {

namespace {

namespace logging = utils::logging;
namespace codec = rtc::stun::codec;
using namespace std::chrono_literals;
constexpr std::string_view kLog = "ovindra_lib::webrtc::host";

// TURN ChannelData has a 4-byte header that starts with the channel number, and a first byte of
// 0x40 to 0x4F sets it apart from STUN, whose first byte is below 0x40.
bool is_channel_data(std::span<const std::uint8_t> bytes) { return bytes.size() > 3 && bytes[0] >= 0x40 && bytes[0] <= 0x4F; }

// A STUN header is 20 bytes long, begins with two zero bits, and holds the magic cookie 0x2112A442
// in bytes 4 to 7.
bool is_stun_formatted(std::span<const std::uint8_t> bytes) {
  return bytes.size() > 19 && bytes[0] < 64 && bytes[4] == 0x21 && bytes[5] == 0x12 && bytes[6] == 0xA4 && bytes[7] == 0x42;
}

// Binding is not in this list, so ICE connectivity checks arriving on the same socket go on to the
// stack.
bool is_turn_method(std::uint16_t method) {
  return method == codec::method::kAllocate || method == codec::method::kRefresh || method == codec::method::kData ||
         method == codec::method::kCreatePermission || method == codec::method::kChannelBind;
}

}  // namespace

Result<PeerEvents> HostPeer::handle_network_input(NetworkInput input) {
  auto& peer = *impl_;
  // Returns directly because handle_datagram drains the output itself where needed; the other
  // kinds share the drain at the end.
  if (auto* datagram = std::get_if<Datagram>(&input)) return peer.handle_datagram(std::move(*datagram));
  if (const auto* stream = std::get_if<turn::transport::TurnStream>(&input)) {
    peer.handle_turn_stream(*stream);
  } else if (const auto* resolved = std::get_if<StunResolved>(&input)) {
    peer.on_stun_resolved(*resolved);
    peer.check_gathering_done(peer.io->now());
  } else if (const auto* udp = std::get_if<turn::transport::TurnUdp>(&input)) {
    peer.turn_connect_reported();
    peer.on_turn_udp(*udp);
    peer.check_gathering_done(peer.io->now());
  } else if (const auto* connected = std::get_if<turn::transport::TurnStreamConnected>(&input)) {
    peer.turn_connect_reported();
    peer.on_turn_stream(*connected);
    peer.check_gathering_done(peer.io->now());
  } else if (const auto* unreachable = std::get_if<turn::transport::TurnUnreachable>(&input)) {
    // A failed connection attempt counts as reported just like a successful one, and the count
    // drops before gathering is checked.
    peer.turn_connect_reported();
    logging::warn(kLog, "cannot reach the TURN server: " + logging::untrusted(unreachable->message),
                  {{"transport", turn::transport_name(unreachable->transport)}});
    peer.check_gathering_done(peer.io->now());
  }
  return drain_output();
}

// Reports that arrive before gathering has started, or beyond the expected number, leave the count
// alone, so it cannot fall below zero.
void HostPeer::Impl::turn_connect_reported() {
  if (gathering_started && turn_connects_pending > 0) --turn_connects_pending;
}

// The order of the tests matters, since one socket can carry TURN, STUN and peer traffic.
// ChannelData is recognised first, then replies to our own Binding requests, then TURN methods;
// whatever remains, including STUN that does not parse, is offered to the stack.
Result<PeerEvents> HostPeer::Impl::handle_datagram(Datagram datagram) {
  const auto socket = socket_index(datagram.local);
  if (!socket) return to_stack(datagram.data, datagram.received_at, datagram.source, datagram.local);
  const auto bytes = std::span<const std::uint8_t>(datagram.data);
  const auto to_allocation = [&]() {
    // When no allocation uses this socket, the TURN message is dropped without an error.
    if (const auto slot = slot_of_socket(*socket)) {
      allocations[*slot].allocation.handle_message(bytes, io->now());
      handle_turn_events(*slot);
    }
    return drain_output();
  };
  if (is_channel_data(bytes)) return to_allocation();
  if (is_stun_formatted(bytes)) {
    if (handle_binding_reply(bytes)) return drain_output();
    const auto message = codec::parse_message(bytes);
    if (message && is_turn_method(message->method())) return to_allocation();
  }
  return to_stack(bytes, datagram.received_at, datagram.source, datagram.local);
}

Result<PeerEvents> HostPeer::Impl::to_stack(std::span<const std::uint8_t> bytes, Instant at, const SocketAddress& source,
                                            const SocketAddress& destination) {
  // Packets the stack cannot classify or does not accept give an empty batch, not an error, so
  // stray traffic on an open port does not fail the operation.
  if (!rtc::Stack::classify(bytes)) return PeerEvents{};
  const rtc::Receive input{at, rtc::Protocol::Udp, source, destination, bytes};
  if (!stack.accepts(input)) return PeerEvents{};
  if (auto handled = stack.handle_input(input); !handled) return unexpected(base::AppError::platform("WebRTC: " + handled.error()));
  return drain_output();
}

void HostPeer::Impl::handle_turn_stream(const turn::transport::TurnStream& stream) {
  const auto slot = slot_of_stream(stream.connection_id);
  if (const auto* frame = std::get_if<turn::transport::Frame>(&stream.payload)) {
    if (!slot) return;
    allocations[*slot].allocation.handle_message(*frame, io->now());
    handle_turn_events(*slot);
    return;
  }
  if (!slot) return;
  // The slot is moved out and erased before the relay is withdrawn, so code running from here on
  // no longer finds the dead allocation. Later slots shift down by one, which makes the old index
  // invalid.
  auto lost = std::move(allocations[*slot]);
  allocations.erase(allocations.begin() + static_cast<std::ptrdiff_t>(*slot));
  logging::warn(kLog, "TURN connection lost: " + std::get<turn::transport::StreamLost>(stream.payload).reason,
                {{"transport", lost.transport_name()}});
  withdraw_relay(lost);
  check_gathering_done(io->now());
}

// The position in local_addresses() is also the number a UDP allocation stores as its path, which
// lets slot_of_socket compare the two.
std::optional<std::size_t> HostPeer::Impl::socket_index(const SocketAddress& local) const {
  const auto& locals = io->local_addresses();
  const auto found = std::find(locals.begin(), locals.end(), local);
  if (found == locals.end()) return std::nullopt;
  return static_cast<std::size_t>(found - locals.begin());
}

// Stream allocations are passed over: with a stream in slot 0 and socket 1 in slot 1, asking for
// socket 1 gives 1 and asking for socket 0 gives nullopt.
std::optional<std::size_t> HostPeer::Impl::slot_of_socket(std::size_t socket) const {
  for (std::size_t index = 0; index < allocations.size(); ++index) {
    const auto* on = std::get_if<std::size_t>(&allocations[index].path);
    if (on && *on == socket) return index;
  }
  return std::nullopt;
}

std::optional<std::size_t> HostPeer::Impl::slot_of_stream(std::uint64_t connection_id) const {
  for (std::size_t index = 0; index < allocations.size(); ++index) {
    const auto* stream = std::get_if<Stream>(&allocations[index].path);
    if (stream && (*stream)->id() == connection_id) return index;
  }
  return std::nullopt;
}

Result<PeerEvents> HostPeer::handle_timeout() {
  auto& peer = *impl_;
  const auto now = peer.io->now();
  if (peer.gathering_started) {
    for (auto& [socket, client] : peer.binding_requests) {
      client.handle_timeout(now);
      peer.handle_binding_output(socket);
    }
  }
  for (std::size_t index = 0; index < peer.allocations.size(); ++index) {
    peer.allocations[index].allocation.handle_timeout(now);
    peer.handle_turn_events(index);
  }
  // Finished allocations are removed after the loop, because erasing inside it would shift the
  // indexes that handle_turn_events is given.
  std::erase_if(peer.allocations, [](const AllocationSlot& slot) { return slot.allocation.is_final(); });
  peer.check_gathering_done(now);
  if (auto handled = peer.stack.handle_timeout(now); !handled) return unexpected(base::AppError::platform("WebRTC: " + handled.error()));
  return drain_output();
}

// Takes the earliest of all running timers; with the stack due in 900 ms and a Binding request in
// 400 ms, the result is 400 ms away. It may already have passed, which means handle_timeout is due
// now.
Instant HostPeer::next_deadline() const {
  const auto& peer = *impl_;
  auto next = peer.stack_deadline;
  if (peer.gathering_started) {
    for (const auto& [socket, client] : peer.binding_requests) {
      if (const auto due = client.next_deadline()) next = std::min(next, *due);
    }
    // The gathering limit counts as a timer of its own, so handle_timeout gets to
    // check_gathering_done even when no client has anything due.
    if (!peer.gathering_done) next = std::min(next, *peer.gathering_started + kGatheringLimit);
  }
  for (const auto& slot : peer.allocations) {
    if (const auto due = slot.allocation.next_deadline()) next = std::min(next, *due);
  }
  return next;
}

}  // namespace ovindra::webrtc::host
