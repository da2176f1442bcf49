#pragma once
// The client side of one TURN allocation (RFC 5766 with the long-term credentials of RFC 5389),
// as a state machine without I/O: the owner hands it the server's messages and the current time,
// then drains poll_output() until it returns a Timeout, sending every Transmit to the server
// (over UDP from the allocation's socket, or as one frame on its TCP or TLS stream).

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>

#include "rtc/stun/address.hpp"
#include "rtc/stun/codec.hpp"

namespace ovindra::webrtc::turn {

using Instant = std::chrono::steady_clock::time_point;

// Released and Failed are final: no timers, no deadline; the owner drops the allocation.
enum class AllocationState { New, Allocating, Ready, Releasing, Released, Failed };

struct RelayReady {
  rtc::SocketAddress relay;
  std::optional<rtc::SocketAddress> mapped;  // the server's view of our address, when it sent one
  std::uint32_t lifetime_s;
};
struct AllocationFailed {
  std::string message;
  std::optional<int> code;
};
struct PeerData {
  rtc::SocketAddress peer;
  rtc::stun::codec::Bytes data;
};
struct PermissionRefused {
  rtc::IpAddress peer;
  int code;
};
struct Released {};
using TurnEvent = std::variant<RelayReady, AllocationFailed, PeerData, PermissionRefused, Released>;

// A message for the server.
struct Transmit {
  rtc::stun::codec::Bytes bytes;
};
// When handle_timeout is next due; Instant::max() when nothing is.
struct Timeout {
  Instant at;
};
using AllocationOutput = std::variant<Transmit, TurnEvent, Timeout>;

class TurnAllocation {
 public:
  // stream: the allocation runs over TCP or TLS (no retransmissions, 10 s to answer).
  TurnAllocation(bool stream, rtc::SocketAddress server, std::string username, std::string credential);

  // From New: sends the first Allocate, without credentials.
  void start(Instant now);
  // One datagram or stream frame from the server; malformed, unexpected or unauthenticated
  // messages change nothing.
  void handle_message(std::span<const std::uint8_t> bytes, Instant now);
  // Harmless before next_deadline().
  void handle_timeout(Instant now);
  std::optional<Instant> next_deadline() const;
  AllocationOutput poll_output();

  // Public IPv4 peers other than the server itself, each asked for once.
  void add_permission(const rtc::IpAddress& peer, Instant now);
  // The bytes to send to the server for this data (ChannelData once the peer's channel is bound,
  // else a Send indication); nothing unless ready.
  std::optional<rtc::stun::codec::Bytes> send_to_peer(const rtc::SocketAddress& peer, std::span<const std::uint8_t> data,
                                           Instant now);
  // Refresh with lifetime 0 when ready; answered, refused or 2 s later the allocation is released.
  void release(Instant now);

  AllocationState state() const { return state_; }
  bool is_final() const { return state_ == AllocationState::Released || state_ == AllocationState::Failed; }
  const std::optional<rtc::SocketAddress>& relay_address() const { return relay_; }
  const rtc::SocketAddress& server() const { return server_; }
  bool stream() const { return stream_; }

 private:
  using Duration = std::chrono::milliseconds;

  struct Allocate {};
  struct Refresh {
    std::uint32_t lifetime_s;  // 0 is the release
  };
  struct CreatePermission {
    rtc::IpAddress peer;
  };
  struct ChannelBind {
    rtc::SocketAddress peer;
    std::uint16_t channel;
  };
  using Request = std::variant<Allocate, Refresh, CreatePermission, ChannelBind>;

  struct Transaction {
    rtc::stun::codec::Bytes message;  // kept for retransmission
    Duration rto;
    Instant deadline;
    int sends;
    int stale_nonce_retries;
    Request request;
  };
  struct TransactionIdHash {
    std::size_t operator()(const rtc::stun::codec::TransactionId& id) const noexcept;
  };

  enum class PermissionState { Pending, Installed, Refused };
  struct Permission {
    PermissionState state;
    Instant deadline;
  };
  struct Channel {
    std::uint16_t number;
    Instant deadline;
    bool bound = false;
    bool failed = false;
  };

  void send_request(Request request, int stale_nonce_retries, Instant now);
  rtc::stun::codec::Bytes encode_request(const Request& request) const;
  void on_success(const rtc::stun::codec::StunMessage& message, const Transaction& transaction, Instant now);
  void on_error_response(const rtc::stun::codec::StunMessage& message, Transaction transaction, Instant now);
  void fail_request(const Request& request, const std::string& message, std::optional<int> code, Instant now);
  void on_data_indication(const rtc::stun::codec::StunMessage& message);
  void on_channel_data(std::span<const std::uint8_t> bytes);
  void retransmit_or_fail(const rtc::stun::codec::TransactionId& id, Instant now);
  void refresh_due_records(Instant now);
  void set_refresh_deadline(std::uint32_t lifetime_s, Instant now);
  void fail(std::string message, std::optional<int> code);
  void finish_release();
  void remember_realm(const std::string& realm);

  bool stream_;
  rtc::SocketAddress server_;
  std::string username_;
  std::string credential_;

  AllocationState state_ = AllocationState::New;
  std::deque<rtc::stun::codec::Bytes> outgoing_;
  std::deque<TurnEvent> events_;
  std::optional<std::string> realm_;
  std::optional<std::string> nonce_;
  std::optional<rtc::stun::crypto::LongTermKey> key_;
  std::optional<Instant> refresh_deadline_;
  std::optional<Instant> release_deadline_;
  std::optional<rtc::SocketAddress> relay_;
  std::unordered_map<rtc::stun::codec::TransactionId, Transaction, TransactionIdHash> transactions_;
  std::unordered_map<rtc::IpAddress, Permission> permissions_;
  std::unordered_map<rtc::SocketAddress, Channel> channels_;
  std::unordered_map<std::uint16_t, rtc::SocketAddress> channel_peers_;
  std::uint16_t next_channel_ = 0x4000;
};

}  // namespace ovindra::webrtc::turn
