#pragma once
// A running host session as its run and the event handlers share it: the peer, the pipeline
// once the viewer connected, the remote control, the bitrate controller and statistics, the
// signals queued for the viewer and the one pending deadline. Every handler returns the end
// reason when the session is to end, nothing while it goes on. Used from the run's task only.

#include <boost/uuid/uuid.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.hpp"
#include "media/frame_channel.hpp"
#include "media/frame_sink.hpp"
#include "media/pipeline_config.hpp"
#include "session/control/host_control_message.hpp"
#include "session/control/remote_control.hpp"
#include "session/host/bitrate_controller.hpp"
#include "session/host/host_stats.hpp"
#include "session/host/peer.hpp"
#include "session/host/run_seams.hpp"
#include "session/host/stats_accumulator.hpp"
#include "session/session_manager.hpp"
#include "signaling/signal_message.hpp"
#include "signaling/wakeup.hpp"

namespace ovindra::session::host {

using EndOrNot = std::optional<SessionEndReason>;

struct PendingDeadline {
  Instant at;
  SessionEndReason reason;
};

class HostSession {
 public:
  struct Start {
    std::unique_ptr<Peer> peer;
    boost::uuids::uuid session_id{};
    media::PipelineConfig pipeline;  // the settings' rate and quality, no monitor
    bool control_allowed = false;
    bool trickle_candidates = false;  // only through the server
    std::shared_ptr<signaling::Wakeup> frames_wakeup;  // rung on every frame-channel message
  };

  HostSession(base::AppHandle& app, const RunSeams& seams, Start start);

  EndOrNot handle_event(PeerEvents events);
  EndOrNot handle_pipeline_event(media::PipelineMessage message);
  EndOrNot send_to_viewer(const control::HostControlMessage& message);
  EndOrNot set_control(bool allowed);
  EndOrNot add_remote_candidate(std::string_view candidate);
  // Nothing is added after an end; the list is emptied either way.
  EndOrNot add_pending_candidates(EndOrNot before, std::vector<std::string>& pending);
  // The new offer goes out with the next signals; the old offer's answer and candidates are dropped.
  EndOrNot restart_ice(bool new_relays, bool& answered, std::vector<std::string>& pending);

  Peer& peer() { return *peer_; }
  control::RemoteControl& remote_control() { return remote_control_; }
  media::FrameChannel& frames() { return **frames_; }
  bool connected() const { return pipeline_ != nullptr; }

  const std::optional<PendingDeadline>& pending_deadline() const { return pending_; }
  void set_pending_deadline(Instant at, SessionEndReason reason) { pending_ = PendingDeadline{at, std::move(reason)}; }
  std::optional<PendingDeadline> take_pending_deadline() { return std::exchange(pending_, std::nullopt); }

  std::vector<signaling::SignalMessage> take_outgoing() { return std::exchange(outgoing_, {}); }
  // Turns a raised key-frame wanted flag into a key-frame request of a running pipeline.
  void request_wanted_key_frame();
  // For the ending: the pipeline, to be stopped off the runtime.
  std::unique_ptr<Pipeline> take_pipeline() { return std::move(pipeline_); }

 private:
  EndOrNot handle_one(PeerEvent event);
  void adapt_bitrate(std::uint64_t estimate_bps);
  EndOrNot connected_first_time();
  EndOrNot input_message(const std::vector<std::uint8_t>& bytes);
  EndOrNot stream_configured(media::PreviewStreamInfo info);
  void statistics_sample(const media::PreviewStats& sample);
  Instant now() const { return clock_.now(); }

  std::shared_ptr<SessionManager> sessions_;
  SessionClock& clock_;
  RunSeams::PipelineStart start_pipeline_;
  std::unique_ptr<Peer> peer_;
  PeerStatistics peer_statistics_;
  media::PipelineConfig pipeline_config_;
  boost::uuids::uuid session_id_;
  std::unique_ptr<Pipeline> pipeline_;
  control::RemoteControl remote_control_;
  std::vector<signaling::SignalMessage> outgoing_;
  std::optional<media::PreviewStreamInfo> stream_;
  std::optional<PendingDeadline> pending_;
  HostStatsAccumulator accumulator_;
  BitrateController bitrate_;
  std::shared_ptr<std::atomic<bool>> keyframe_wanted_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<media::FrameSink> sink_;
  std::optional<media::FrameReceiver> frames_;
  bool trickle_candidates_;
};

}  // namespace ovindra::session::host
