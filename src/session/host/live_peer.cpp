/*
 * Joins a HostPeer and the receiving end of its network inputs into one object behind the Peer
 * interface. create_live_peer builds both halves, moves them into a LivePeer and returns it
 * together with the offer and the first events. From then on try_next_input and input_readable go
 * to inputs_, and the other calls go straight to peer_ with results and errors unchanged.
 */
#include "session/host/live_peer.hpp"

namespace ovindra::session::host {

namespace {

using webrtc::host::HostPeer;
using webrtc::host::PeerInputs;

class LivePeer final : public Peer {
 public:
  LivePeer(HostPeer peer, PeerInputs inputs) : peer_(std::move(peer)), inputs_(std::move(inputs)) {}

  // Events come back unprocessed; the caller must act on them, as
  // HostSession::handle_pipeline_event does after send_video_frame.
  Result<PeerEvents> apply_answer(std::string_view sdp) override { return peer_.apply_answer(sdp); }
  Result<Restarted> restart_ice(bool new_relays) override { return peer_.restart_ice(new_relays); }
  Result<PeerEvents> send_video_frame(encoder::EncodedFrame frame) override {
    return peer_.send_video_frame(std::move(frame));
  }
  Result<InputSent> send_input(std::span<const std::uint8_t> bytes) override { return peer_.send_input(bytes); }
  Result<PeerEvents> set_desired_bitrate(std::uint64_t desired_bps, std::uint64_t current_bps) override {
    return peer_.set_desired_bitrate(desired_bps, current_bps);
  }
  bool uses_relay() const override { return peer_.uses_relay(); }
  void close() override { peer_.close(); }
  void start_gathering(std::vector<signaling::IceServer> servers) override { peer_.start_gathering(std::move(servers)); }
  void update_ice_servers(std::vector<signaling::IceServer> servers) override {
    peer_.update_ice_servers(std::move(servers));
  }
  Result<PeerEvents> add_remote_candidate(std::string_view text) override { return peer_.add_remote_candidate(text); }
  Result<PeerEvents> handle_network_input(NetworkInput input) override {
    return peer_.handle_network_input(std::move(input));
  }
  Result<PeerEvents> handle_timeout() override { return peer_.handle_timeout(); }
  // time_point::max() means no timer: next_event then waits without one, unless another time is
  // set.
  std::chrono::steady_clock::time_point next_deadline() const override { return peer_.next_deadline(); }
  Result<PeerEvents> drain_output() override { return peer_.drain_output(); }
  std::optional<NetworkInput> try_next_input() override { return inputs_.try_next(); }
  signaling::Wakeup& input_readable() override { return inputs_.readable(); }

 private:
  // Members are destroyed in reverse order, so inputs_ goes before peer_.
  HostPeer peer_;
  PeerInputs inputs_;
};

}  // namespace

Result<CreatedPeer> create_live_peer(const boost::asio::any_io_executor& executor,
                                     const std::vector<std::string>& addresses, bool relay_only) {
  // On failure the error returns from here and no LivePeer is made.
  auto created = OVINDRA_TRY(HostPeer::create(executor, addresses, relay_only));
  return CreatedPeer{std::make_unique<LivePeer>(std::move(created.peer), std::move(created.inputs)),
                     std::move(created.offer), std::move(created.events)};
}

}  // namespace ovindra::session::host
