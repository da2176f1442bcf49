#include "session/host/session_run.hpp"

// GCC 12 misreads the frame allocation of the blocking pool's coroutine lambda (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstring>

#include "base/blocking.hpp"
#include "base/locks.hpp"
#include "base/overloaded.hpp"
#include "session/candidate_summary.hpp"
#include "session/host/host_session.hpp"
#include "session/host/next_event.hpp"
#include "session/host/verification_code.hpp"
#include "session/ice_servers.hpp"
#include "signaling/ice_server_text.hpp"
#include "state/app_state.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::session::host {

namespace {

namespace logging = utils::logging;
using namespace std::chrono_literals;
constexpr std::string_view kLog = "ovindra_lib::session::host";

constexpr auto kOfferAnswerWait = 20s;
constexpr auto kAfterAnswerViaServer = 13s;
constexpr auto kAfterAnswerOnLan = 20s;
constexpr auto kAfterRestartAnswer = 13s;
constexpr auto kBaseDeadline = 43s;
constexpr auto kRestartRoom = 8s;
constexpr auto kRenewalOffset = 30s;
constexpr auto kRenewalRetry = 60s;
constexpr int kRestartBudget = 2;

bool restartable(const SessionEndReason& reason) {
  return reason.kind == EndKind::connection_lost || reason.kind == EndKind::no_direct_path;
}

// Everything the run keeps beside its HostSession, and what it does with each source.
class Run {
 public:
  Run(base::AppHandle& app, RunSeams& seams, RunStart& start, HostSession& session, std::string offer,
      std::shared_ptr<signaling::Wakeup> bell, boost::asio::any_io_executor executor)
      : app_(app),
        seams_(seams),
        start_(start),
        session_(session),
        clock_(seams.clock),
        offer_(std::move(offer)),
        via_server_(!start.channel.peer()),
        base_deadline_(start.accepted_at + kBaseDeadline),
        restart_budget_(via_server_ ? kRestartBudget : 0),
        server_session_id_(via_server_ ? start.channel.label() : std::nullopt),
        renewal_time_(turn_renewal_deadline(start.ice_servers, kRenewalOffset, clock_.now(), clock_.wall_now())),
        bell_(std::move(bell)),
        executor_(std::move(executor)) {}

  RunSources sources() {
    const auto& pending = session_.pending_deadline();
    const bool renewal_takes_part = renewal_time_ && !renewal_ && server_session_id_;
    return RunSources{start_.commands,
                      start_.channel,
                      session_.peer(),
                      session_.frames(),
                      pending ? std::optional(pending->at) : std::nullopt,
                      renewal_takes_part ? renewal_time_ : std::nullopt,
                      renewal_ ? &*renewal_ : nullptr,
                      *bell_};
  }

  EndOrNot handle(RunEvent event) {
    return std::visit(
        base::Overloaded{
            [&](run_event::CommandsClosed) -> EndOrNot { return end_reason(EndKind::local_ended); },
            [&](run_event::Command& taken) { return command(std::move(taken.command)); },
            [&](run_event::SignalClosed) { return ended_without_bye(end_reason(EndKind::connection_lost)); },
            [&](run_event::Signal& taken) { return signal(std::move(taken.message)); },
            [&](run_event::Network& taken) {
              return peer_result(session_.peer().handle_network_input(std::move(taken.input)));
            },
            [&](run_event::PeerTimer) { return peer_result(session_.peer().handle_timeout()); },
            [&](run_event::Pipeline& taken) { return session_.handle_pipeline_event(std::move(taken.message)); },
            [&](run_event::DeadlinePassed) { return deadline_passed(); },
            [&](run_event::RenewalDue) -> EndOrNot {
              renewal_time_.reset();
              renewal_ = RenewalTask::spawn(executor_, seams_.renew_credentials(*server_session_id_), bell_);
              return std::nullopt;
            },
            [&](run_event::RenewalFinished& finished) { return renewal_finished(std::move(finished.outcome)); },
        },
        event);
  }

  EndOrNot ended_without_bye(SessionEndReason reason) {
    no_bye = true;
    return reason;
  }

  bool no_bye = false;

 private:
  EndOrNot command(SessionCommand command) {
    if (const auto* control = std::get_if<command::SetControl>(&command)) return session_.set_control(control->allowed);
    if (std::holds_alternative<command::End>(command)) return end_reason(EndKind::local_ended);
    // The approval is over, and the viewer's commands are not for a host.
    return std::nullopt;
  }

  EndOrNot signal(signaling::SignalMessage message) {
    if (auto* answer = std::get_if<signaling::Answer>(&message.body); answer && !answered_) return apply_answer(answer->sdp);
    if (auto* candidate = std::get_if<signaling::Candidate>(&message.body)) {
      logging::info(kLog, "viewer candidate received",
                    {{"candidate", log_form(candidate_summaries(candidate->candidate.candidate))}, {"answered", answered_}});
      if (answered_) return session_.add_remote_candidate(candidate->candidate.candidate);
      pending_candidates_.push_back(std::move(candidate->candidate.candidate));
      return std::nullopt;
    }
    if (std::holds_alternative<signaling::CandidatesDone>(message.body)) {
      logging::info(kLog, "the viewer finished gathering candidates");
      return std::nullopt;
    }
    if (std::holds_alternative<signaling::Bye>(message.body)) return ended_without_bye(end_reason(EndKind::remote_ended));
    if (auto* ended = std::get_if<signaling::Ended>(&message.body)) return ended_without_bye(std::move(ended->reason));
    logging::debug(kLog, "ignoring message during the session", {{"kind", message.kind_name()}});
    return std::nullopt;
  }

  EndOrNot apply_answer(const std::string& sdp) {
    answered_ = true;
    const auto summaries = candidate_summaries(sdp);
    logging::info(kLog, "viewer answer received", {{"count", summaries.size()}, {"candidates", log_form(summaries)}});
    publish_verification_code(app_, start_.session_id, offer_, sdp);
    const auto now = clock_.now();
    if (session_.connected())
      session_.set_pending_deadline(now + kAfterRestartAnswer, end_reason(EndKind::connection_lost));
    else if (via_server_)
      session_.set_pending_deadline(std::min(now + kAfterAnswerViaServer, base_deadline_), end_reason(EndKind::no_direct_path));
    else
      session_.set_pending_deadline(now + kAfterAnswerOnLan, end_reason(EndKind::no_direct_path));
    auto events = session_.peer().apply_answer(sdp);
    if (!events) return error_end(events.error().detail());
    return session_.add_pending_candidates(session_.handle_event(std::move(*events)), pending_candidates_);
  }

  EndOrNot peer_result(Result<PeerEvents> events) {
    if (!events) return error_end(events.error().detail());
    return session_.handle_event(std::move(*events));
  }

  EndOrNot deadline_passed() {
    auto passed = session_.take_pending_deadline();
    if (!passed) return std::nullopt;
    const auto now = clock_.now();
    const bool allowed = restartable(passed->reason) && restart_budget_ > 0 &&
                         (session_.connected() || now + kRestartRoom <= base_deadline_);
    if (!allowed) return passed->reason;
    --restart_budget_;
    logging::info(kLog, "ICE restart",
                  {{"attempt", kRestartBudget - restart_budget_}, {"of", kRestartBudget}, {"reason", end_log_form(passed->reason)}});
    return session_.restart_ice(false, answered_, pending_candidates_);
  }

  EndOrNot renewal_finished(RenewalOutcome outcome) {
    renewal_.reset();
    const auto now = clock_.now();
    if (const auto* refused = std::get_if<RenewalRefused>(&outcome)) {
      logging::warn(kLog, "cannot renew the TURN credentials: " + logging::untrusted(refused->text));
      renewal_time_ = now + kRenewalRetry;
      return std::nullopt;
    }
    if (const auto* fault = std::get_if<RenewalFault>(&outcome)) {
      logging::warn(kLog, "TURN renewal task failed: " + logging::untrusted(fault->text));
      renewal_time_ = now + kRenewalRetry;
      return std::nullopt;
    }
    auto servers = std::get<std::vector<IceServer>>(std::move(outcome));
    logging::info(kLog, "TURN credentials renewed", {{"ice_servers", signaling::log_text(servers)}});
    renewal_time_ = turn_renewal_deadline(servers, kRenewalOffset, now, clock_.wall_now());
    session_.peer().update_ice_servers(std::move(servers));
    if (!session_.peer().uses_relay()) return std::nullopt;
    // The relays hold the old credentials; a restart allocates new ones. It is not one of the
    // restarts that save a failing connection, so it costs nothing of their budget.
    logging::info(kLog, "the connection runs through a relay: ICE restart with new relays");
    return session_.restart_ice(true, answered_, pending_candidates_);
  }

  base::AppHandle& app_;
  RunSeams& seams_;
  RunStart& start_;
  HostSession& session_;
  SessionClock& clock_;
  const std::string offer_;
  const bool via_server_;
  bool answered_ = false;
  std::vector<std::string> pending_candidates_;
  const Instant base_deadline_;
  int restart_budget_;
  const std::optional<std::string> server_session_id_;
  std::optional<Instant> renewal_time_;
  std::optional<RenewalTask> renewal_;
  std::shared_ptr<signaling::Wakeup> bell_;
  boost::asio::any_io_executor executor_;
};

boost::asio::awaitable<void> say_bye(signaling::SignalChannel& channel, signaling::ByeReason reason) {
  auto closing = signaling::SignalChannel::close(std::move(channel), signaling::Bye{reason});
  co_await std::move(closing);
}

boost::asio::awaitable<SessionEndReason> setup_failed(signaling::SignalChannel& channel, std::string text) {
  logging::error(kLog, "cannot create the WebRTC peer: " + text);
  co_await say_bye(channel, signaling::ByeReason::error);
  co_return error_end(std::move(text));
}

Result<media::PipelineConfig> pipeline_settings(base::AppHandle& app) {
  auto state = app.state().get<state::AppState>();
  if (!state) return unexpected(base::poisoned_error());
  auto settings = OVINDRA_TRY(base::read(state->settings));
  return media::pipeline_config(std::nullopt, *settings);
}

// The loop until something ends the session: queued signals out, then the next source.
boost::asio::awaitable<SessionEndReason> serve(Run& run, HostSession& session, signaling::SignalChannel& channel,
                                               SessionClock& clock) {
  for (;;) {
    session.request_wanted_key_frame();
    for (auto& message : session.take_outgoing()) {
      auto sent = channel.send(std::move(message));  // apart from the co_await, for g++ 12
      if (!co_await std::move(sent)) {
        run.no_bye = true;
        co_return end_reason(EndKind::connection_lost);
      }
    }
    auto waited = next_event(run.sources(), clock);
    if (auto end = run.handle(co_await std::move(waited))) co_return std::move(*end);
  }
}

}  // namespace

bool relay_only_variable(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

boost::asio::awaitable<SessionEndReason> run_session(base::AppHandle& app, RunSeams seams, RunStart start) {
  auto& channel = start.channel;
  const bool via_server = !channel.peer();
  const bool relay_only = via_server && start.relay_only_requested;
  if (via_server)
    logging::info(kLog, "ICE servers for this session", {{"ice_servers", signaling::log_text(start.ice_servers)}});

  auto created = seams.create_peer(start.local_addresses, relay_only);
  if (!created) {
    auto failed = setup_failed(channel, created.error().detail());  // apart from the co_await, for g++ 12
    co_return co_await std::move(failed);
  }
  // Through the server the candidates are gathered and trickled; on the LAN the offer has them.
  if (via_server) created->peer->start_gathering(start.ice_servers);
  const std::string offer = created->offer;
  auto offered = channel.send(signaling::Offer{created->offer});  // apart, as above
  if (!co_await std::move(offered)) co_return end_reason(EndKind::connection_lost);

  auto pipeline = pipeline_settings(app);
  if (!pipeline) co_return error_end(pipeline.error().detail());
  const auto executor = co_await boost::asio::this_coro::executor;
  auto bell = std::make_shared<signaling::Wakeup>(executor);
  HostSession session(app, seams,
                      {.peer = std::move(created->peer),
                       .session_id = start.session_id,
                       .pipeline = std::move(*pipeline),
                       .control_allowed = start.control_allowed,
                       .trickle_candidates = via_server,
                       .frames_wakeup = bell});
  session.set_pending_deadline(seams.clock.now() + kOfferAnswerWait, end_reason(EndKind::viewer_no_response));
  Run run(app, seams, start, session, offer, bell, executor);

  EndOrNot first = session.handle_event(std::move(created->events));
  SessionEndReason reason;
  if (first) {
    reason = std::move(*first);
  } else {
    auto served = serve(run, session, channel, seams.clock);
    reason = co_await std::move(served);
  }

  session.remote_control().release_held("the session ended");
  session.peer().close();
  if (auto running = session.take_pipeline()) {
    auto stopping = base::run_blocking(app, [&running] {
      running->stop();
      return true;
    });
    co_await std::move(stopping);
    logging::info(kLog, "screen capture stopped");
  }
  if (!run.no_bye && reason.kind != EndKind::remote_ended)
    co_await say_bye(channel, reason.kind == EndKind::local_ended ? signaling::ByeReason::ended : signaling::ByeReason::error);
  co_return reason;
}

}  // namespace ovindra::session::host
