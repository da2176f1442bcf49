// What the host session does with its pipeline's messages on the frame channel.

#include "session/host/host_session.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::session::host {

namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::session::host";

// Stopped and SinkClosed both count as a local end; only Error carries its message on. The return
// after the switch covers a kind outside the enumerators.
SessionEndReason session_end(const media::EndReason& ended) {
  switch (ended.kind) {
    case media::EndReason::Kind::Stopped:
    case media::EndReason::Kind::SinkClosed: return end_reason(EndKind::local_ended);
    case media::EndReason::Kind::MonitorDisconnected: return end_reason(EndKind::display_disconnected);
    case media::EndReason::Kind::Error: return error_end(ended.message);
  }
  return error_end(ended.message);
}

}  // namespace

// An empty result lets the session go on, a reason ends it. Sending a frame can end it too,
// through the events handed to handle_event.
EndOrNot HostSession::handle_pipeline_event(media::PipelineMessage message) {
  if (auto* frame = std::get_if<encoder::EncodedFrame>(&message)) {
    auto events = peer_->send_video_frame(std::move(*frame));
    if (!events) {
      // The frame is lost; the viewer asks for a key frame when it misses it.
      logging::debug(kLog, "frame not sent: " + events.error().detail());
      return std::nullopt;
    }
    return handle_event(std::move(*events));
  }
  if (auto* info = std::get_if<media::PreviewStreamInfo>(&message)) return stream_configured(std::move(*info));
  if (const auto* sample = std::get_if<media::PreviewStats>(&message)) {
    statistics_sample(*sample);
    return std::nullopt;
  }
  return session_end(std::get<media::EndReason>(message));
}

// A failed peer update is only logged and the rest still applies, but an end from handle_event
// returns before the stream and the control target change.
EndOrNot HostSession::stream_configured(media::PreviewStreamInfo info) {
  const auto ceiling = stream_ceiling(info.fps, info.width, info.height, pipeline_config_.quality);
  bitrate_.set_cap(ceiling);
  auto events = peer_->set_desired_bitrate(ceiling, estimator_start_bps(ceiling));
  if (!events) {
    logging::debug(kLog, "cannot update the desired bitrate: " + events.error().detail());
  } else if (auto end = handle_event(std::move(*events))) {
    return end;
  }
  // Read after set_cap, so the pipeline is asked for a target chosen with the new ceiling in
  // place.
  if (pipeline_) pipeline_->control().requested_bitrate.store(bitrate_.target());
  logging::info(kLog, "sharing stream configured", {{"width", info.width}, {"height", info.height}, {"ceiling", ceiling}});
  remote_control_.set_target({info.monitor.x, info.monitor.y, info.monitor.width, info.monitor.height});
  // Moved last, because the log line and set_target still read info.
  stream_ = std::move(info);
  return std::nullopt;
}

// Without sessions_ nothing is emitted, but the accumulator still takes the sample; a summary is
// logged only when this sample makes it return one.
void HostSession::statistics_sample(const media::PreviewStats& sample) {
  if (sessions_)
    sessions_->emit_host_stats(host_stats(session_id_, sample, peer_statistics_, bitrate_.target(), stream_).serialize());
  if (auto summary = accumulator_.add(sample, peer_statistics_)) log_minute_summary(*summary, peer_statistics_.path);
}

}  // namespace ovindra::session::host
