#pragma once
// One SCTP association over DTLS (RFC 8261) through usrsctp, with the data channels of
// RFC 8831 on it: packets in and out, channel events out, no I/O.

#include <map>
#include <memory>
#include <optional>
#include <variant>

#include "rtc/sctp/usrsctp_instance.hpp"
#include "rtc/types.hpp"

struct socket;

namespace ovindra::rtc::sctp {

inline constexpr std::uint16_t kPort = 5000;
inline constexpr std::size_t kMaxMessageSize = 262144;

struct AssociationUp {};
// The peer aborted or shut down the association, or it failed.
struct AssociationLost {};
struct ChannelOpened {
  std::uint16_t stream;
  std::string label;
};
struct ChannelMessage {
  std::uint16_t stream;
  bool binary;
  Bytes data;
};
struct ChannelClosed {
  std::uint16_t stream;
};
using AssociationEvent = std::variant<AssociationUp, AssociationLost, ChannelOpened, ChannelMessage, ChannelClosed>;

class Association {
 public:
  // The DTLS server uses odd stream ids, the client even ones (RFC 8832 section 6).
  static Result<std::unique_ptr<Association>> create(bool dtls_server, std::uint16_t remote_port,
                                                     std::size_t remote_max_message_size);
  ~Association();

  // Both ends send INIT once DTLS is up; SCTP resolves the collision.
  Result<void> connect();
  void handle_packet(std::span<const std::uint8_t> packet);
  void handle_timeout(Instant now);
  bool is_up() const { return up_; }

  // Sends DATA_CHANNEL_OPEN; the channel opens with the peer's ACK.
  Result<std::uint16_t> open_channel(const ChannelConfig& config);
  // true = taken; false = not open or the send buffer is full.
  Result<bool> send(std::uint16_t stream, bool binary, std::span<const std::uint8_t> data);
  void close_channel(std::uint16_t stream);
  // ABORT, and no more packets after it.
  void abort();

  std::optional<Bytes> poll_packet();
  std::optional<AssociationEvent> poll_event();

 private:
  struct ChannelState {
    std::string label;
    bool ordered = true;
    bool open = false;
    bool reset_sent = false;
  };
  struct Partial {
    Bytes data;
    bool oversized = false;
  };

  Association(bool dtls_server, std::uint16_t remote_port, std::size_t remote_max_message_size);
  void read_all();
  void handle_notification(std::span<const std::uint8_t> notification);
  void handle_message(std::uint16_t stream, std::uint32_t ppid, Bytes data);
  bool send_raw(std::uint16_t stream, std::uint32_t ppid, bool ordered, std::span<const std::uint8_t> data, int& error);
  void reset_outgoing(std::uint16_t stream);
  void lose();

  bool dtls_server_;
  std::uint16_t remote_port_;
  std::size_t remote_max_message_size_;
  PacketQueue queue_;
  void* address_ = nullptr;
  struct socket* socket_ = nullptr;
  bool up_ = false;
  bool lost_ = false;
  std::uint16_t next_stream_;
  std::map<std::uint16_t, ChannelState> channels_;
  std::map<std::uint16_t, Partial> partial_;
  Bytes notification_;
  std::vector<std::uint8_t> buffer_;
  std::deque<AssociationEvent> events_;
};

}  // namespace ovindra::rtc::sctp
