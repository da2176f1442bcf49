#include <cmath>
#include <limits>

#include "base/clock.hpp"
#include "base/overloaded.hpp"
#include "utils/logging/log.hpp"
#include "webrtc/host/peer_state.hpp"
#include "webrtc/turn/public_ipv4.hpp"

namespace ovindra::webrtc::host {

namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::webrtc::host";
// A stack whose deadline keeps falling in the past cannot hold the session task longer.
constexpr int kTimeoutsPerDrain = 1024;

}  // namespace

std::uint64_t estimate_to_bps(double bps) {
  if (!(bps > 0)) return 0;
  const double up = std::ceil(bps);
  if (up >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(up);
}

Result<PeerEvents> HostPeer::drain_output() { return impl_->drain_output(); }

Result<PeerEvents> HostPeer::Impl::drain_output() {
  PeerEvents batch = std::exchange(pending_events, {});
  const auto now = io->now();
  int timeouts = 0;
  for (;;) {
    auto output = stack.poll_output();
    if (!output) return unexpected(base::AppError::platform("WebRTC: " + output.error()));
    if (auto* datagram = std::get_if<rtc::Transmit>(&*output)) {
      transmit(std::move(*datagram));
    } else if (auto* event = std::get_if<rtc::Event>(&*output)) {
      translate(std::move(*event), batch);
    } else {
      const auto due = std::get<Instant>(*output);
      if (now < due || timeouts >= kTimeoutsPerDrain) {
        stack_deadline = due;
        for (auto& queued : std::exchange(pending_events, {})) batch.push_back(std::move(queued));
        return batch;
      }
      ++timeouts;
      if (auto handled = stack.handle_timeout(now); !handled) return unexpected(base::AppError::platform("WebRTC: " + handled.error()));
    }
  }
}

void HostPeer::Impl::transmit(rtc::Transmit datagram) {
  if (logging::enabled(logging::Level::Trace, kLog)) {
    if (const auto sent = send_times.on_sent(datagram.bytes, video_pt, std::chrono::steady_clock::now()))
      logging::trace(kLog, "frame sent",
                     {{"rtp_time", sent->rtp_time},
                      {"packets", sent->packets},
                      {"first_us", base::monotonic_us(sent->first)},
                      {"last_us", base::monotonic_us(sent->last)}});
  }
  if (const auto socket = socket_index(datagram.source)) {
    count_send(io->try_send(*socket, datagram.bytes, datagram.destination), datagram.destination, true);
    return;
  }
  if (!turn::is_public_ipv4(datagram.destination.ip)) return;
  for (std::size_t index = 0; index < allocations.size(); ++index) {
    auto& slot = allocations[index];
    if (!slot.relay_candidate || slot.relay_candidate->addr() != datagram.source) continue;
    auto wrapped = slot.allocation.send_to_peer(datagram.destination, datagram.bytes, io->now());
    if (wrapped) {
      if (const auto* socket = std::get_if<std::size_t>(&slot.path)) {
        count_send(io->try_send(*socket, *wrapped, slot.allocation.server()), slot.allocation.server(), false);
      } else if (std::get<Stream>(slot.path)->send(std::move(*wrapped))) {
        ++datagrams_sent;
      } else {
        ++datagrams_failed;
      }
    }
    handle_turn_events(index);
    return;
  }
}

void HostPeer::Impl::count_send(const SendResult& result, const SocketAddress& to, bool log_failure) {
  if (result.outcome == SendResult::Outcome::Sent) {
    ++datagrams_sent;
    return;
  }
  ++datagrams_failed;
  if (log_failure && result.outcome == SendResult::Outcome::Failed)
    logging::debug(kLog, "UDP send failed: " + result.error, {{"to", to.to_string()}});
}

void HostPeer::Impl::translate(rtc::Event event, PeerEvents& batch) {
  std::visit(base::Overloaded{
                 [&](rtc::EvConnected&) {
                   connected = true;
                   batch.emplace_back(peer_event::Connected{});
                 },
                 [&](rtc::EvIceState& ice) {
                   logging::info(kLog, "ICE state", {{"state", rtc::state_text(ice.state)}});
                   if (ice.state == rtc::IceState::Disconnected) {
                     interrupted = true;
                     batch.emplace_back(peer_event::Interrupted{});
                   } else if ((ice.state == rtc::IceState::Connected || ice.state == rtc::IceState::Completed) && interrupted) {
                     interrupted = false;
                     batch.emplace_back(peer_event::Reconnected{});
                   }
                 },
                 [&](rtc::EvChannelOpen& open) {
                   logging::info(kLog, "data channel open", {{"label", logging::untrusted(open.label)}});
                   if (open.label != "input") return;
                   input_channel = open.id;
                   batch.emplace_back(peer_event::InputOpen{});
                 },
                 [&](rtc::EvChannelData& data) {
                   if (input_channel && data.id == *input_channel) batch.emplace_back(peer_event::InputMessage{std::move(data.data)});
                 },
                 [&](rtc::EvChannelClose& closed) {
                   if (!input_channel || closed.id != *input_channel) return;
                   logging::info(kLog, "input data channel closed");
                   input_channel.reset();
                   batch.emplace_back(peer_event::InputClosed{});
                 },
                 [&](rtc::EvPeerStats& stats) {
                   on_peer_stats(stats);
                   batch.emplace_back(stats_event());
                 },
                 [&](rtc::EvMediaEgressStats& egress) {
                   nacks = egress.nacks;
                   keyframe_requests = egress.plis + egress.firs;
                   if (egress.rtt) rtt_ms = static_cast<float>(std::chrono::duration<double, std::milli>(*egress.rtt).count());
                 },
                 [&](rtc::EvEgressBitrateEstimate& estimate) {
                   if (estimate.kind != rtc::EvEgressBitrateEstimate::Twcc) return;
                   estimate_bps = estimate_to_bps(estimate.bps);
                   batch.emplace_back(peer_event::BitrateEstimate{*estimate_bps});
                 },
                 [&](rtc::EvKeyframeRequest&) { batch.emplace_back(peer_event::KeyframeRequest{}); },
                 [&](rtc::EvClosed&) { batch.emplace_back(peer_event::Closed{}); },
             },
             event);
}

void HostPeer::Impl::on_peer_stats(const rtc::EvPeerStats& stats) {
  if (stats.rtt) rtt_ms = static_cast<float>(std::chrono::duration<double, std::milli>(*stats.rtt).count());
  if (stats.egress_loss_fraction) loss_percent = *stats.egress_loss_fraction * 100.0f;
  if (stats.bwe_bps) estimate_bps = estimate_to_bps(*stats.bwe_bps);
  bytes_sent = stats.bytes_tx;
  if (!stats.selected_pair) return;
  const auto& [local, remote] = *stats.selected_pair;
  const auto kind = remote_kinds.find(remote);
  path = local_candidate_kind(local) + " " + local.to_string() + " → " + (kind == remote_kinds.end() ? "prflx" : kind->second) + " " +
         remote.to_string();
  if (selected_pair != stats.selected_pair) logging::info(kLog, "selected candidate pair", {{"path", *path}});
  selected_pair = stats.selected_pair;
}

peer_event::Stats HostPeer::Impl::stats_event() const {
  return {estimate_bps, path, rtt_ms, loss_percent, bytes_sent, nacks, keyframe_requests, datagrams_sent, datagrams_failed};
}

}  // namespace ovindra::webrtc::host
