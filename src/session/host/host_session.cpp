#include "session/host/host_session.hpp"

#include <chrono>
#include <span>

#include "utils/logging/log.hpp"

namespace ovindra::session::host {

namespace {

namespace logging = utils::logging;
using namespace std::chrono_literals;
constexpr std::string_view kLog = "ovindra_lib::session::host";

constexpr auto kInterruptionGrace = 10s;
constexpr auto kRestartAnswerWait = 10s;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string features_log_form(const std::vector<std::string>& features) {
  std::string text = "[";
  for (const auto& feature : features) text += (text.size() > 1 ? ", \"" : "\"") + logging::untrusted(feature) + "\"";
  return text + "]";
}

}  // namespace

HostSession::HostSession(base::AppHandle& app, const RunSeams& seams, Start start)
    : sessions_(app.state().get<SessionManager>()),
      clock_(seams.clock),
      start_pipeline_(seams.start_pipeline),
      peer_(std::move(start.peer)),
      pipeline_config_(std::move(start.pipeline)),
      session_id_(start.session_id),
      remote_control_(start.control_allowed, seams.start_injector),
      trickle_candidates_(start.trickle_candidates) {
  auto [sender, receiver] = media::make_frame_channel(media::kFrameChannelCapacity);
  receiver->set_on_message([wakeup = std::move(start.frames_wakeup)] { wakeup->ring(); });
  sink_.emplace(std::move(sender), keyframe_wanted_);
  frames_.emplace(std::move(receiver));
}

EndOrNot HostSession::handle_event(PeerEvents events) {
  // The first event that ends the session drops the rest of the batch.
  for (auto& event : events) {
    if (auto end = handle_one(std::move(event))) return end;
  }
  return std::nullopt;
}

EndOrNot HostSession::handle_one(PeerEvent event) {
  using namespace peer_event;
  if (std::holds_alternative<Connected>(event)) return connected_first_time();
  if (std::holds_alternative<Interrupted>(event)) {
    remote_control_.release_held("the connection was interrupted");
    set_pending_deadline(now() + kInterruptionGrace, end_reason(EndKind::connection_lost));
  } else if (std::holds_alternative<Reconnected>(event)) {
    pending_.reset();
  } else if (std::holds_alternative<KeyframeRequest>(event)) {
    if (pipeline_) pipeline_->control().keyframe_requested.store(true);
  } else if (const auto* estimate = std::get_if<BitrateEstimate>(&event)) {
    adapt_bitrate(estimate->bps);
  } else if (auto* stats = std::get_if<Stats>(&event)) {
    // The peer reports an estimate only when it changes: a raise that the hold refused would
    // never come while the estimate stays put. The statistics carry it once a second.
    if (stats->estimate_bps) adapt_bitrate(*stats->estimate_bps);
    peer_statistics_ = std::move(*stats);
  } else if (auto* local = std::get_if<LocalCandidate>(&event)) {
    // On the LAN the offer carried the host candidates already.
    if (!trickle_candidates_) return std::nullopt;
    logging::info(kLog, "local candidate sent", {{"kind", local->kind}, {"candidate", local->candidate}});
    outgoing_.emplace_back(signaling::Candidate{
        WebCandidate{std::move(local->candidate), std::move(local->mid), 0u, std::move(local->ufrag)}});
  } else if (std::holds_alternative<CandidatesDone>(event)) {
    if (trickle_candidates_) outgoing_.emplace_back(signaling::CandidatesDone{});
  } else if (std::holds_alternative<InputOpen>(event)) {
    if (auto end = send_to_viewer(control::host_hello())) return end;
    return send_to_viewer(control::ControlMessage{remote_control_.allowed()});
  } else if (const auto* message = std::get_if<InputMessage>(&event)) {
    return input_message(message->bytes);
  } else if (std::holds_alternative<InputClosed>(event)) {
    remote_control_.release_held("the input channel closed");
  } else if (std::holds_alternative<Closed>(event)) {
    return end_reason(EndKind::remote_ended);
  }
  return std::nullopt;
}

void HostSession::adapt_bitrate(std::uint64_t estimate_bps) {
  const auto step = bitrate_.step(estimate_bps, now());
  if (!step.changed || !pipeline_) return;
  logging::debug(kLog, "encoder bitrate adapted", {{"estimate", estimate_bps}, {"bitrate", step.candidate}});
  pipeline_->control().requested_bitrate.store(step.candidate);
}

EndOrNot HostSession::connected_first_time() {
  // Later connected reports (after a restart) find the sink gone and change nothing.
  if (!sink_) return std::nullopt;
  media::FrameSink sink = std::move(*sink_);
  sink_.reset();
  auto started = start_pipeline_(pipeline_config_, std::move(sink));
  if (!started) return error_end(started.error().detail());
  logging::info(kLog, "viewer connected; screen capture started");
  pipeline_ = std::move(*started);
  pending_.reset();
  if (sessions_) sessions_->mark_active(session_id_);
  return std::nullopt;
}

EndOrNot HostSession::input_message(const std::vector<std::uint8_t>& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto hello = remote_control_.handle_message(text, pipeline_ != nullptr, now())) {
    logging::info(kLog, "viewer version",
                  {{"app", logging::untrusted(hello->app)}, {"features", features_log_form(hello->features)}});
    if (sessions_) sessions_->set_peer_app_version(session_id_, std::move(hello->app));
  }
  if (remote_control_.take_refusal_notice(now())) return send_to_viewer(control::InputRefusedMessage{});
  return std::nullopt;
}

EndOrNot HostSession::send_to_viewer(const control::HostControlMessage& message) {
  const std::string text = control::serialize(message);
  auto sent = peer_->send_input(bytes_of(text));
  if (!sent) {
    logging::debug(kLog, "not sent: " + sent.error().detail(), {{"message", control::log_form(message)}});
    return std::nullopt;
  }
  if (!sent->sent) logging::debug(kLog, "not sent: the input channel is not ready", {{"message", control::log_form(message)}});
  return handle_event(std::move(sent->events));
}

EndOrNot HostSession::set_control(bool allowed) {
  if (!remote_control_.set_allowed(allowed)) return std::nullopt;
  if (sessions_) sessions_->set_control_allowed(session_id_, allowed);
  return send_to_viewer(control::ControlMessage{allowed});
}

EndOrNot HostSession::add_remote_candidate(std::string_view candidate) {
  if (candidate.empty()) return std::nullopt;
  auto events = peer_->add_remote_candidate(candidate);
  if (!events) return error_end(events.error().detail());
  return handle_event(std::move(*events));
}

EndOrNot HostSession::add_pending_candidates(EndOrNot before, std::vector<std::string>& pending) {
  auto candidates = std::exchange(pending, {});
  if (before) return before;
  for (const auto& candidate : candidates) {
    if (auto end = add_remote_candidate(candidate)) return end;
  }
  return std::nullopt;
}

EndOrNot HostSession::restart_ice(bool new_relays, bool& answered, std::vector<std::string>& pending) {
  auto restarted = peer_->restart_ice(new_relays);
  if (!restarted) return error_end(restarted.error().detail());
  outgoing_.emplace_back(signaling::Offer{std::move(restarted->offer)});
  answered = false;
  pending.clear();
  set_pending_deadline(now() + kRestartAnswerWait, end_reason(EndKind::viewer_no_response));
  return handle_event(std::move(restarted->events));
}

void HostSession::request_wanted_key_frame() {
  if (!keyframe_wanted_->exchange(false)) return;
  if (pipeline_) pipeline_->control().keyframe_requested.store(true);
}

}  // namespace ovindra::session::host
