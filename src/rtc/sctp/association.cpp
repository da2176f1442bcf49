/*
 * Runs one SCTP association with its data channels on usrsctp, without touching the network
 * itself. Incoming packets and time enter through handle_packet and handle_timeout, which then
 * drain the socket in read_all; notifications and messages found there change the channel table
 * and queue events for poll_event. Outgoing packets are collected from queue_ with poll_packet.
 * create must succeed before connect, and channels can be opened only once the association is up.
 * Once lost_ is set it stays set, and reading, opening and sending stop.
 */
#include "rtc/sctp/association.hpp"

#include <arpa/inet.h>
#include <usrsctp.h>

#include <cerrno>
#include <cstring>

#include "rtc/sctp/dcep.hpp"

namespace ovindra::rtc::sctp {

namespace {

// The SCTP packet must fit a DTLS record in a 1200-byte datagram (RFC 8261 section 5).
constexpr std::uint32_t kPathMtu = 1160;
// Bounds how much unsent data usrsctp holds; when it is full, send returns false rather than
// blocking.
constexpr int kSocketBuffer = 1024 * 1024;
constexpr std::uint16_t kStreams = 1024;

// AF_CONN addresses carry an opaque pointer instead of an IP address. Both the local and the
// remote end use this association's token, so only the ports tell them apart.
sockaddr_conn conn_address(void* token, std::uint16_t port) {
  sockaddr_conn address{};
  address.sconn_family = AF_CONN;
  address.sconn_port = htons(port);
  address.sconn_addr = token;
  return address;
}

template <class T>
bool set_option(struct socket* socket, int level, int name, const T& value) {
  return usrsctp_setsockopt(socket, level, name, &value, sizeof value) == 0;
}

std::string errno_reason(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

Association::Association(bool dtls_server, std::uint16_t remote_port, std::size_t remote_max_message_size)
    : dtls_server_(dtls_server),
      remote_port_(remote_port),
      remote_max_message_size_(remote_max_message_size),
      next_stream_(dtls_server ? 1 : 0),
      buffer_(kMaxMessageSize + 1024) {}

Result<std::unique_ptr<Association>> Association::create(bool dtls_server, std::uint16_t remote_port,
                                                         std::size_t remote_max_message_size) {
  auto& instance = UsrsctpInstance::get();
  std::unique_ptr<Association> association(new Association(dtls_server, remote_port, remote_max_message_size));
  // The instance gets a pointer to a member, so the association must stay at one place in memory
  // until the destructor unregisters it; holding it by unique_ptr ensures that even when the
  // result is moved.
  association->address_ = instance.register_queue(&association->queue_);

  auto* socket = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  if (!socket) return unexpected(errno_reason("cannot make the SCTP socket"));
  association->socket_ = socket;
  // The rest of the class depends on this: connect expects EINPROGRESS, read_all stops when a read
  // would block, and send reports a full buffer as false.
  usrsctp_set_non_blocking(socket, 1);

  // SCTP_FUTURE_ASSOC applies these settings to the association that connect will make, so they
  // have to be in place before it is called.
  sctp_assoc_value reset{SCTP_FUTURE_ASSOC, SCTP_ENABLE_RESET_STREAM_REQ};
  sctp_initmsg init{kStreams, kStreams, 0, 0};
  sctp_paddrparams path{};
  path.spp_assoc_id = SCTP_FUTURE_ASSOC;
  // Path MTU discovery is turned off so that the fixed value below holds; probing could otherwise
  // settle on packets too large for the datagram.
  path.spp_flags = SPP_PMTUD_DISABLE;
  path.spp_pathmtu = kPathMtu;
  // The chain stops at the first option that fails, and the event loop below makes no further
  // calls after a failure, so errno still belongs to the failing option when the error text is
  // made.
  bool configured = set_option(socket, IPPROTO_SCTP, SCTP_RECVRCVINFO, 1) &&
                    set_option(socket, IPPROTO_SCTP, SCTP_NODELAY, 1) &&
                    set_option(socket, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, reset) &&
                    set_option(socket, IPPROTO_SCTP, SCTP_INITMSG, init) &&
                    set_option(socket, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, path) &&
                    set_option(socket, SOL_SOCKET, SO_SNDBUF, kSocketBuffer) &&
                    set_option(socket, SOL_SOCKET, SO_RCVBUF, kSocketBuffer);
  for (const std::uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT}) {
    sctp_event event{SCTP_FUTURE_ASSOC, type, 1};
    configured = configured && set_option(socket, IPPROTO_SCTP, SCTP_EVENT, event);
  }
  if (!configured) return unexpected(errno_reason("cannot configure the SCTP socket"));

  auto local = conn_address(association->address_, kPort);
  if (usrsctp_bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    return unexpected(errno_reason("cannot bind the SCTP socket"));
  return association;
}

Association::~Association() {
  // The socket is closed before the queue is unregistered, because closing can still produce a
  // packet addressed to this token.
  abort();
  UsrsctpInstance::get().unregister_queue(address_);
}

// Only starts the handshake. Success here does not mean the association is up; that is reported
// later by an AssociationUp event.
Result<void> Association::connect() {
  auto remote = conn_address(address_, remote_port_);
  if (usrsctp_connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS)
    return unexpected(errno_reason("cannot start the SCTP association"));
  return {};
}

void Association::handle_packet(std::span<const std::uint8_t> packet) {
  if (!socket_ || lost_) return;
  usrsctp_conninput(address_, packet.data(), packet.size(), 0);
  read_all();
}

void Association::handle_timeout(Instant now) {
  if (!socket_) return;
  UsrsctpInstance::get().tick(now);
  read_all();
}

// Reads until the socket has nothing more to give. The loop condition is checked again each time
// because a notification handled inside can mark the association lost.
void Association::read_all() {
  while (socket_ && !lost_) {
    sctp_rcvinfo info{};
    socklen_t info_length = sizeof info;
    unsigned int info_type = SCTP_RECVV_NOINFO;
    int flags = 0;
    sockaddr_conn from{};
    socklen_t from_length = sizeof from;
    const auto length = usrsctp_recvv(socket_, buffer_.data(), buffer_.size(), reinterpret_cast<sockaddr*>(&from),
                                      &from_length, &info, &info_length, &info_type, &flags);
    if (length < 0) break;
    if (length == 0) {
      lose();  // the peer shut the association down
      break;
    }
    const std::span chunk(buffer_.data(), static_cast<std::size_t>(length));
    // Notifications share the read path with messages and may also arrive in pieces, so they are
    // gathered until MSG_EOR marks the end.
    if (flags & MSG_NOTIFICATION) {
      notification_.insert(notification_.end(), chunk.begin(), chunk.end());
      if (flags & MSG_EOR) {
        const auto notification = std::move(notification_);
        notification_.clear();
        handle_notification(notification);
      }
      continue;
    }
    if (info_type != SCTP_RECVV_RCVINFO) continue;
    // Pieces are gathered per stream, so a message on one stream can be completed while another is
    // still partial.
    auto& partial = partial_[info.rcv_sid];
    // Larger than we announced: read to its end and drop it.
    if (partial.data.size() + chunk.size() > kMaxMessageSize) partial.oversized = true;
    if (!partial.oversized) partial.data.insert(partial.data.end(), chunk.begin(), chunk.end());
    if (flags & MSG_EOR) {
      auto message = std::move(partial);
      // Removing the entry lets the next message on this stream start empty and without the
      // oversized mark.
      partial_.erase(info.rcv_sid);
      if (!message.oversized) handle_message(info.rcv_sid, ntohl(info.rcv_ppid), std::move(message.data));
    }
  }
}

void Association::handle_notification(std::span<const std::uint8_t> bytes) {
  std::uint16_t type = 0;
  if (bytes.size() < 8) return;
  // The bytes are copied into local structs rather than cast, since the buffer need not be aligned
  // for them.
  std::memcpy(&type, bytes.data(), sizeof type);
  if (type == SCTP_ASSOC_CHANGE && bytes.size() >= sizeof(sctp_assoc_change)) {
    sctp_assoc_change change{};
    std::memcpy(&change, bytes.data(), sizeof change);
    if (change.sac_state == SCTP_COMM_UP && !up_) {
      up_ = true;
      events_.push_back(AssociationUp{});
    } else if (change.sac_state == SCTP_COMM_LOST || change.sac_state == SCTP_SHUTDOWN_COMP ||
               change.sac_state == SCTP_CANT_STR_ASSOC) {
      lose();
    }
  } else if (type == SCTP_STREAM_RESET_EVENT && bytes.size() >= sizeof(sctp_stream_reset_event)) {
    sctp_stream_reset_event reset{};
    std::memcpy(&reset, bytes.data(), sizeof reset);
    // Only a reset of the peer's sending direction closes a channel here; the notice about our own
    // outgoing reset is ignored.
    if (!(reset.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN)) return;
    const auto count = (std::min<std::size_t>(bytes.size(), reset.strreset_length) - sizeof reset) / sizeof(std::uint16_t);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint16_t stream = 0;
      std::memcpy(&stream, bytes.data() + sizeof reset + i * sizeof stream, sizeof stream);
      // RFC 8831 section 6.7: the peer closed the channel; close our direction too.
      const auto channel = channels_.find(stream);
      if (channel == channels_.end()) continue;
      // If close_channel already reset our direction, this is the peer's reply and no second reset
      // is sent. Either way the entry goes, and ChannelClosed is queued only for a channel that
      // had been open.
      if (!channel->second.reset_sent) reset_outgoing(stream);
      const bool was_open = channel->second.open;
      channels_.erase(channel);
      if (was_open) events_.push_back(ChannelClosed{stream});
    }
  }
}

// Splits on the payload identifier: DCEP messages open channels or confirm ours, while the others
// are user data for a channel already open.
void Association::handle_message(std::uint16_t stream, std::uint32_t ppid, Bytes data) {
  auto channel = channels_.find(stream);
  if (ppid == ppid::kDcep) {
    if (auto open = parse_open(data)) {
      // The peer's streams have the other parity; an OPEN on one of ours is a protocol error.
      const bool peer_parity = (stream % 2 == 1) != dtls_server_;
      if (channel != channels_.end() || !peer_parity) return;
      // The high bit of the channel type means unordered. The peer's channel counts as open at
      // once, whereas one of ours waits for the acknowledgement.
      channels_[stream] = {open->label, (open->channel_type & 0x80) == 0, true, false};
      int error = 0;
      send_raw(stream, ppid::kDcep, true, encode_ack(), error);
      events_.push_back(ChannelOpened{stream, open->label});
    } else if (is_ack(data) && channel != channels_.end() && !channel->second.open) {
      channel->second.open = true;
      events_.push_back(ChannelOpened{stream, channel->second.label});
    }
    return;
  }
  if (channel == channels_.end() || !channel->second.open) return;
  switch (ppid) {
    case ppid::kString: events_.push_back(ChannelMessage{stream, false, std::move(data)}); break;
    case ppid::kBinary: events_.push_back(ChannelMessage{stream, true, std::move(data)}); break;
    // The sender had to put a filler byte in the message, so the received data is discarded and an
    // empty message is delivered.
    case ppid::kStringEmpty: events_.push_back(ChannelMessage{stream, false, {}}); break;
    case ppid::kBinaryEmpty: events_.push_back(ChannelMessage{stream, true, {}}); break;
    default: break;  // the deprecated partial-message identifiers and unknown ones
  }
}

// Returns the stream number as soon as the OPEN is queued; the channel cannot carry data until
// ChannelOpened is reported. Numbers go up by two to keep our parity and are not reused, so a
// client gets 0 to 1022, 512 channels at most.
Result<std::uint16_t> Association::open_channel(const ChannelConfig& config) {
  if (!up_ || lost_) return unexpected(std::string("the SCTP association is not up"));
  if (next_stream_ >= kStreams) return unexpected(std::string("no free SCTP stream"));
  const auto stream = next_stream_;
  next_stream_ = static_cast<std::uint16_t>(next_stream_ + 2);
  DcepOpen open{static_cast<std::uint8_t>(config.ordered ? 0x00 : 0x80), 0, 0, config.label, config.protocol};
  int error = 0;
  if (!send_raw(stream, ppid::kDcep, true, encode_open(open), error)) {
    return unexpected("cannot open the data channel: " + std::string(std::strerror(error)));
  }
  channels_[stream] = {config.label, config.ordered, false, false};
  return stream;
}

// True means usrsctp took the message. False means it was not taken: the channel is unknown, not
// yet open or closing, the association is lost, or the buffer is full. An error is kept for a
// message over the peer's limit and for other send failures.
Result<bool> Association::send(std::uint16_t stream, bool binary, std::span<const std::uint8_t> data) {
  const auto channel = channels_.find(stream);
  if (lost_ || channel == channels_.end() || !channel->second.open || channel->second.reset_sent) return false;
  if (data.size() > remote_max_message_size_) {
    return unexpected("a message of " + std::to_string(data.size()) + " bytes is larger than the peer accepts (" +
                      std::to_string(remote_max_message_size_) + ")");
  }
  // RFC 8831 section 6.6: an empty message is one byte under its own identifier.
  static constexpr std::uint8_t kEmpty[] = {0};
  const auto ppid = data.empty() ? (binary ? ppid::kBinaryEmpty : ppid::kStringEmpty) : (binary ? ppid::kBinary : ppid::kString);
  int error = 0;
  if (send_raw(stream, ppid, channel->second.ordered, data.empty() ? std::span<const std::uint8_t>(kEmpty) : data, error)) return true;
  if (error == EWOULDBLOCK || error == EAGAIN) return false;
  return unexpected("SCTP send failed: " + std::string(std::strerror(error)));
}

bool Association::send_raw(std::uint16_t stream, std::uint32_t ppid, bool ordered, std::span<const std::uint8_t> data,
                           int& error) {
  sctp_sndinfo info{};
  info.snd_sid = stream;
  // The payload identifier travels in network byte order; read_all converts it back with ntohl.
  info.snd_ppid = htonl(ppid);
  info.snd_flags = ordered ? 0 : SCTP_UNORDERED;
  if (usrsctp_sendv(socket_, data.data(), data.size(), nullptr, 0, &info, sizeof info, SCTP_SENDV_SNDINFO, 0) >= 0) return true;
  error = errno;
  return false;
}

// Resets only our sending direction. The channel stays in the table, refusing further sends, until
// the peer resets its own side and handle_notification removes it.
void Association::close_channel(std::uint16_t stream) {
  const auto channel = channels_.find(stream);
  if (channel == channels_.end() || channel->second.reset_sent || lost_) return;
  reset_outgoing(stream);
}

void Association::reset_outgoing(std::uint16_t stream) {
  // The request struct is followed directly by its list of stream numbers, so the buffer has room
  // for exactly one.
  std::uint8_t buffer[sizeof(sctp_reset_streams) + sizeof(std::uint16_t)] = {};
  sctp_reset_streams request{};
  request.srs_flags = SCTP_STREAM_RESET_OUTGOING;
  request.srs_number_streams = 1;
  std::memcpy(buffer, &request, sizeof request);
  std::memcpy(buffer + sizeof request, &stream, sizeof stream);
  usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS, buffer, sizeof buffer);
  if (const auto channel = channels_.find(stream); channel != channels_.end()) channel->second.reset_sent = true;
}

void Association::abort() {
  if (!socket_) return;
  // A zero linger time makes the close abort the association at once instead of going through the
  // SCTP shutdown exchange.
  linger immediately{1, 0};
  set_option(socket_, SOL_SOCKET, SO_LINGER, immediately);
  usrsctp_close(socket_);
  socket_ = nullptr;
  up_ = false;
  // Set directly rather than through lose, so a local abort queues no AssociationLost event.
  lost_ = true;
}

// Both a shutdown read and a notification can lead here; the check keeps the loss to a single
// event. The socket stays allocated until abort closes it.
void Association::lose() {
  if (lost_) return;
  lost_ = true;
  up_ = false;
  events_.push_back(AssociationLost{});
}

std::optional<Bytes> Association::poll_packet() {
  // Guards queue_, which is also registered with the usrsctp instance; events_ below is touched
  // only by this class's own methods and takes no lock.
  std::lock_guard guard(queue_.lock);
  if (queue_.packets.empty()) return std::nullopt;
  auto packet = std::move(queue_.packets.front());
  queue_.packets.pop_front();
  return packet;
}

std::optional<AssociationEvent> Association::poll_event() {
  if (events_.empty()) return std::nullopt;
  auto event = std::move(events_.front());
  events_.pop_front();
  return event;
}

}  // namespace ovindra::rtc::sctp
