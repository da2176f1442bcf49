#pragma once
// STUN Binding (RFC 5389) from one local socket or stream, as a state machine without I/O:
// start requests, hand it received messages and the time, drain poll_output() until a Timeout.

#include <chrono>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "rtc/stun/address.hpp"
#include "rtc/stun/codec.hpp"
#include "webrtc/turn/allocation.hpp"

namespace ovindra::webrtc::turn {

// The bare 20-byte request: no attribute, no integrity, no fingerprint.
rtc::stun::codec::Bytes binding_request(const rtc::stun::codec::TransactionId& transaction_id);

// The IPv4 address of a Binding success for that transaction: XOR-MAPPED-ADDRESS, else
// MAPPED-ADDRESS. Deliberately lenient: the length need not be a multiple of 4.
std::optional<rtc::SocketAddress> parse_binding_response(std::span<const std::uint8_t> bytes,
                                                    const rtc::stun::codec::TransactionId& transaction_id);

class BindingClient {
 public:
  struct Succeeded {
    rtc::SocketAddress server;
    rtc::SocketAddress mapped;
  };
  struct TimedOut {
    rtc::SocketAddress server;
  };
  using Event = std::variant<Succeeded, TimedOut>;
  struct Send {
    rtc::SocketAddress server;
    rtc::stun::codec::Bytes bytes;
  };
  using Output = std::variant<Send, Event, Timeout>;

  // Over UDP a request is sent at 0, 0.5, 1.5 and 3.5 s; over a stream once. Either way it is
  // given up `give_up_after` its first send.
  explicit BindingClient(bool stream = false, std::chrono::milliseconds give_up_after = std::chrono::seconds(4));

  void start(const rtc::SocketAddress& server, Instant now);
  // True when the bytes answered one of the pending requests.
  bool handle_message(std::span<const std::uint8_t> bytes);
  void handle_timeout(Instant now);
  std::optional<Instant> next_deadline() const;
  Output poll_output();
  // Forgets every pending request, e.g. once one server answered for this socket.
  void cancel_all() { requests_.clear(); }
  bool pending() const { return !requests_.empty(); }

 private:
  struct Request {
    rtc::stun::codec::TransactionId id;
    rtc::SocketAddress server;
    Instant next_send;
    Instant final;
    int sends;
  };

  bool stream_;
  std::chrono::milliseconds give_up_after_;
  std::vector<Request> requests_;
  std::vector<Send> outgoing_;
  std::vector<Event> events_;
};

}  // namespace ovindra::webrtc::turn
