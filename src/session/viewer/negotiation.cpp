#include "session/viewer/negotiation.hpp"

#include <algorithm>
#include <string_view>

#include "session/candidate_summary.hpp"
#include "session/ice_servers.hpp"
#include "signaling/ice_server_text.hpp"
#include "session/refusal.hpp"
#include "session/web_records.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::session::viewer {

namespace {

namespace logging = utils::logging;
using namespace std::chrono_literals;
using signaling::ByeReason;
constexpr std::string_view kLog = "ovindra_lib::session::viewer";

constexpr auto kDecisionWait = 40s;
constexpr auto kOfferWait = 20s;
constexpr auto kAnswerWait = 15s;
constexpr auto kConnectionViaServer = 46s;  // counted from the acceptance
constexpr auto kConnectionOnLan = 25s;      // counted from the answer
constexpr auto kRenewalRetry = 60s;

void log_sdp(std::string_view message, std::string_view sdp) {
  const auto summaries = candidate_summaries(sdp);
  logging::info(kLog, message, {{"count", summaries.size()}, {"candidates", log_form(summaries)}});
}

std::string summary_of(const WebCandidate& candidate) {
  return logging::untrusted(candidate_summary(candidate.candidate).value_or(""));
}

}  // namespace

Negotiation::Negotiation(Setup setup, Moment now) : setup_(setup), deadline_(now.monotonic + kDecisionWait) {}

void Negotiation::on_message(signaling::SignalMessage message, Moment now) {
  if (finished_) return;
  if (accepted_) {
    session_message(message, now);
  } else {
    awaiting_message(message, now);
  }
}

void Negotiation::awaiting_message(signaling::SignalMessage& message, Moment now) {
  auto& body = message.body;
  if (const auto* accept = std::get_if<signaling::Accept>(&body)) {
    if (setup_.wanted && accept->remote_id != *setup_.wanted) {
      logging::warn(kLog, "the host has another Remote ID than the one asked for",
                    {{"remote_id", accept->remote_id.plain()}});
      return finish(end_reason(EndKind::wrong_id), ByeReason::error);
    }
    return accepted(*accept, now);
  }
  if (const auto* reject = std::get_if<signaling::Reject>(&body)) return finish(refusal_end_reason(reject->reason));
  if (std::holds_alternative<signaling::Bye>(body)) return finish(end_reason(EndKind::remote_ended));
  if (auto* ended = std::get_if<signaling::Ended>(&body)) return finish(std::move(ended->reason));
  if (auto* servers = std::get_if<signaling::IceServers>(&body)) {
    logging::info(kLog, "ICE servers for this session", {{"ice_servers", signaling::log_text(servers->servers)}});
    ice_servers_ = servers->servers;
    actions_.push_back(action::PublishIceServers{std::move(servers->servers)});
    return;
  }
  logging::debug(kLog, "ignoring message before acceptance", {{"kind", message.kind_name()}});
}

void Negotiation::accepted(const signaling::Accept& accept, Moment now) {
  accepted_ = true;
  acceptance_ = now.monotonic;
  actions_.push_back(action::Accepted{accept.remote_id, accept.name});
  deadline_ = now.monotonic + kOfferWait;
  if (setup_.via_server) renewal_ = turn_renewal_deadline(ice_servers_, 0s, now.monotonic, now.wall);
}

void Negotiation::session_message(signaling::SignalMessage& message, Moment now) {
  auto& body = message.body;
  if (auto* offer = std::get_if<signaling::Offer>(&body)) return offered(std::move(offer->sdp), now);
  if (auto* candidate = std::get_if<signaling::Candidate>(&body)) {
    logging::info(kLog, "host candidate received", {{"candidate", summary_of(candidate->candidate)}});
    actions_.push_back(action::PassCandidate{std::move(candidate->candidate)});
    return;
  }
  if (std::holds_alternative<signaling::CandidatesDone>(body)) {
    logging::info(kLog, "the host finished gathering candidates");
    return;
  }
  if (const auto* bye = std::get_if<signaling::Bye>(&body)) {
    if (bye->reason == ByeReason::ended) return finish(end_reason(EndKind::remote_ended));
    return finish(end_reason(connected_ ? EndKind::connection_lost : EndKind::host_start_failed));
  }
  if (auto* ended = std::get_if<signaling::Ended>(&body)) return finish(std::move(ended->reason));
  logging::debug(kLog, "ignoring message during the session", {{"kind", message.kind_name()}});
}

void Negotiation::offered(std::string sdp, Moment now) {
  log_sdp(offer_seen_ ? "host restarted ICE: new offer" : "host offer received", sdp);
  offer_seen_ = true;
  answered_ = false;
  if (!first_offer_) first_offer_ = sdp;
  deadline_ = now.monotonic + kAnswerWait;
  actions_.push_back(action::PublishOffer{std::move(sdp)});
}

void Negotiation::on_host_gone() {
  if (!finished_) finish(end_reason(EndKind::connection_lost));
}

void Negotiation::on_commands_closed() {
  if (!finished_) finish(end_reason(accepted_ ? EndKind::local_ended : EndKind::cancelled), ByeReason::ended);
}

void Negotiation::on_command(SessionCommand command, Moment now) {
  if (finished_) return;
  if (std::holds_alternative<command::End>(command)) return on_commands_closed();
  // Before the decision only End counts; everything else is dropped.
  if (!accepted_) return;
  if (auto* answer = std::get_if<command::Answer>(&command)) return answered(std::move(answer->sdp), now);
  if (auto* candidate = std::get_if<command::Candidate>(&command)) {
    // The LAN frame has no candidate message: there the answer carries them all.
    if (!setup_.via_server) return;
    logging::info(kLog, "local candidate sent", {{"candidate", summary_of(candidate->candidate)}});
    actions_.push_back(action::Send{signaling::Candidate{std::move(candidate->candidate)}});
    return;
  }
  if (std::holds_alternative<command::CandidatesDone>(command)) {
    if (setup_.via_server) actions_.push_back(action::Send{signaling::CandidatesDone{}});
    return;
  }
  if (const auto* report = std::get_if<command::Report>(&command)) return reported(report->report);
  if (const auto* renewed = std::get_if<command::IceServersRenewed>(&command)) return this->renewed(*renewed, now);
}

void Negotiation::answered(std::string sdp, Moment now) {
  // An answer without an offer, or a second one to the same offer, fits no state.
  if (!offer_seen_ || answered_) return;
  answered_ = true;
  if (connected_) {
    deadline_.reset();
  } else {
    deadline_ = setup_.via_server ? acceptance_ + kConnectionViaServer : now.monotonic + kConnectionOnLan;
  }
  log_sdp("answer sent to the host", sdp);
  actions_.push_back(action::PublishCode{*first_offer_, sdp});
  actions_.push_back(action::Send{signaling::Answer{std::move(sdp)}});
}

void Negotiation::reported(const ViewerReport& report) {
  if (const auto* up = std::get_if<ViewerConnected>(&report)) {
    if (connected_) return;
    connected_ = true;
    deadline_.reset();
    logging::info(kLog, "video connection established",
                  {{"connection_type", connection_type_text(up->connection_type)}});
    actions_.push_back(action::MarkActive{});
    if (setup_.via_server) actions_.push_back(action::Send{signaling::Connected{up->connection_type}});
    return;
  }
  const auto& failed = std::get<ViewerFailed>(report);
  logging::warn(kLog, "viewer connection failed: " + logging::untrusted(failed.message),
                {{"reason", fail_reason_text(failed.reason)}});
  EndKind kind = EndKind::connection_lost;
  if (!connected_) {
    switch (failed.reason) {
      case ViewerFailReason::no_direct_path: kind = EndKind::no_direct_path; break;
      case ViewerFailReason::connection_lost: kind = EndKind::connection_lost; break;
      case ViewerFailReason::setup: kind = EndKind::answer_failed; break;
    }
  }
  finish(end_reason(kind), ByeReason::error);
}

void Negotiation::renewed(const command::IceServersRenewed& renewed, Moment now) {
  if (!renewed.servers) {
    logging::warn(kLog, "cannot renew the TURN credentials: " + logging::untrusted(renewed.servers.error()));
    renewal_ = now.monotonic + kRenewalRetry;
    return;
  }
  logging::info(kLog, "TURN credentials renewed", {{"ice_servers", signaling::log_text(*renewed.servers)}});
  ice_servers_ = *renewed.servers;
  renewal_ = turn_renewal_deadline(ice_servers_, 0s, now.monotonic, now.wall);
  actions_.push_back(action::PublishIceServers{ice_servers_});
}

void Negotiation::on_wake(Moment now) {
  if (finished_) return;
  if (renewal_ && now.monotonic >= *renewal_) {
    renewal_.reset();
    actions_.push_back(action::RenewTurn{});
    return;
  }
  if (!deadline_ || now.monotonic < *deadline_) return;
  if (!accepted_) return finish(end_reason(EndKind::timeout), ByeReason::ended);
  const EndKind kind = !offer_seen_ ? EndKind::no_offer : !answered_ ? EndKind::answer_failed : EndKind::no_direct_path;
  finish(end_reason(kind), ByeReason::error);
}

void Negotiation::finish(SessionEndReason reason, std::optional<ByeReason> bye) {
  finished_ = true;
  deadline_.reset();
  renewal_.reset();
  actions_.push_back(action::Finish{std::move(reason), bye});
}

std::optional<Action> Negotiation::next_action() {
  if (actions_.empty()) return std::nullopt;
  Action next = std::move(actions_.front());
  actions_.pop_front();
  return next;
}

std::optional<Instant> Negotiation::wake_at() const {
  if (deadline_ && renewal_) return std::min(*deadline_, *renewal_);
  return deadline_ ? deadline_ : renewal_;
}

bool viewer_relay_only(bool via_server, const char* variable) {
  return via_server && variable != nullptr && std::string_view(variable) == "1";
}

}  // namespace ovindra::session::viewer
