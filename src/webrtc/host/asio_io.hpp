#pragma once
// The host peer's I/O on the async runtime: its local UDP sockets with one reader task each,
// sends that wait for room when a socket would block, and the STUN resolution and TURN
// connection tasks. Every task reports through the peer's input queues.

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <vector>

#include "base/error.hpp"
#include "webrtc/host/peer_inputs.hpp"
#include "webrtc/host/peer_io.hpp"

namespace ovindra::webrtc::host {

class AsioPeerIo final : public PeerIo {
 public:
  // One socket per address on a port the system chooses; an address that cannot be bound is
  // skipped with a warning. Platform error when none could be opened; Io when the address of
  // one cannot be read.
  static Result<std::unique_ptr<AsioPeerIo>> open(const boost::asio::any_io_executor& executor,
                                                  const std::vector<rtc::IpAddress>& addresses, InputSenders senders);
  // Aborts the reader, STUN and TURN tasks; a socket closes once its last task has ended.
  ~AsioPeerIo() override;

  std::chrono::steady_clock::time_point now() override;
  std::chrono::system_clock::time_point wall_now() override;
  const std::vector<rtc::SocketAddress>& local_addresses() const override { return local_addresses_; }
  SendResult try_send(std::size_t socket, std::span<const std::uint8_t> bytes, const rtc::SocketAddress& to) override;
  void send_datagram(std::size_t socket, std::span<const std::uint8_t> bytes, const rtc::SocketAddress& to) override;
  void resolve_stun_servers(std::vector<signaling::IceServer> servers) override;
  void connect_turn(turn::TurnServer server, std::uint64_t connection_id) override;

  struct LocalSocket;
  struct Tasks;

 private:
  AsioPeerIo(boost::asio::any_io_executor executor, InputSenders senders);

  boost::asio::any_io_executor executor_;
  InputSenders senders_;
  std::vector<std::shared_ptr<LocalSocket>> sockets_;
  std::vector<rtc::SocketAddress> local_addresses_;
  std::shared_ptr<Tasks> tasks_;
};

}  // namespace ovindra::webrtc::host
