/*
 * Translates a session's signal messages into the server's "session." messages and back. On the
 * way out, server_form picks a type and payload by kind, and encode_session_message wraps them
 * with the session's id. On the way in, decode_session_message branches on the type and returns a
 * list, because an accept can give two messages and some types give none. Nothing is kept between
 * calls, so the caller passes in which side this computer is on.
 */
#include "server/sessions/session_messages.hpp"

#include "device/display_name.hpp"
#include "server/messages/payloads.hpp"
#include "utils/logging/log.hpp"
#include "utils/text/unicode.hpp"

namespace ovindra::server::sessions {

namespace {

namespace logging = utils::logging;
using namespace signaling;
using messages::Json;
constexpr std::string_view kLog = "ovindra_lib::server::sessions";

SignalMessage ended(SessionEndReason::Kind kind, std::optional<std::string> text = std::nullopt) {
  return Ended{SessionEndReason{kind, std::move(text)}};
}

SignalMessage error_end(std::string text) { return ended(SessionEndReason::Kind::error, std::move(text)); }

bool is_blank(const std::string& text) { return utils::text::trim_white_space(utils::text::decode_utf8(text)).empty(); }

// The type is only a view, so it must point to text that outlives the struct; server_form uses
// string literals.
struct ForServer {
  std::string_view type;
  Json payload;
};

std::optional<ForServer> server_form(const SignalMessage& message) {
  using messages::payload::empty;
  using messages::payload::reason;
  // The branches are chosen at compile time, and a kind without its own ends in the last one: a
  // new kind would be dropped without a log record until it gets a branch here.
  return std::visit(
      [](const auto& kind) -> std::optional<ForServer> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Accept>) {
          return ForServer{"session.accept", empty()};
        } else if constexpr (std::is_same_v<Kind, Reject>) {
          if (kind.reason == RejectReason::timeout) return std::nullopt;
          return ForServer{"session.reject", reason(kind.reason == RejectReason::busy ? "busy" : "rejected")};
        } else if constexpr (std::is_same_v<Kind, Offer>) {
          return ForServer{"session.offer", to_json(messages::Sdp{kind.sdp})};
        } else if constexpr (std::is_same_v<Kind, Answer>) {
          return ForServer{"session.answer", to_json(messages::Sdp{kind.sdp})};
        } else if constexpr (std::is_same_v<Kind, Bye>) {
          // Every reason except ended goes out as a failed connection; session_ended_message maps
          // that text back to Bye with ByeReason::error.
          return ForServer{"session.end", reason(kind.reason == ByeReason::ended ? "user_ended" : "connection_failed")};
        } else if constexpr (std::is_same_v<Kind, Candidate>) {
          const WebCandidate& c = kind.candidate;
          if (is_blank(c.candidate)) return std::nullopt;
          return ForServer{"session.ice_candidate",
                           to_json(messages::IceCandidate{c.candidate, c.sdp_mid, c.sdp_m_line_index, c.username_fragment})};
        } else if constexpr (std::is_same_v<Kind, CandidatesDone>) {
          return ForServer{"session.ice_complete", empty()};
        } else if constexpr (std::is_same_v<Kind, Connected>) {
          // The enum's number is the index, so the table must keep the enum's order and have an
          // entry for each value.
          const auto text = kConnectionTypeTexts[static_cast<std::size_t>(kind.connection_type)];
          return ForServer{"session.connected", messages::payload::connection_type(text)};
        } else {
          return std::nullopt;  // hello, iceServers and ended have no server form
        }
      },
      message.body);
}

std::optional<SignalMessage> read_sdp(const messages::Incoming& message, bool offer) {
  auto sdp = message.read_payload<messages::Sdp>();
  if (!sdp) {
    logging::warn(kLog, "malformed SDP message: " + sdp.error(), {{"kind", logging::untrusted(message.type)}});
    return std::nullopt;
  }
  if (offer) return SignalMessage(Offer{std::move(sdp->sdp)});
  return SignalMessage(Answer{std::move(sdp->sdp)});
}

// The ICE servers come first in the list. The side that started the session then gets an Accept
// or, for an unusable Remote ID, an error end; the hosting side gets the servers alone. An
// unreadable payload gives just an error end.
std::vector<SignalMessage> read_accept(const messages::Incoming& message, bool incoming) {
  auto accepted = message.read_payload<messages::SessionAccepted>();
  if (!accepted) return {error_end("malformed session.accept: " + accepted.error())};
  std::vector<SignalMessage> out{IceServers{std::move(accepted->ice_servers)}};
  if (incoming) return out;
  const auto remote_id = device::remote_id::parse(accepted->target.remote_id);
  if (!remote_id) {
    out.push_back(error_end("the server sent an invalid Remote ID"));
  } else {
    // A missing name and one with nothing left after sanitising both become empty text, so neither
    // stops the accept.
    const auto name = device::sanitize_display_name(accepted->target.device_name.value_or(""));
    out.push_back(Accept{*remote_id, name.value_or("")});
  }
  return out;
}

}  // namespace

std::optional<messages::Encoded> encode_session_message(const std::string& session_id, const SignalMessage& message) {
  const auto form = server_form(message);
  // Having no form is normal and goes unlogged, but the caller gets the same empty result as for
  // an encoding failure.
  if (!form) return std::nullopt;
  auto encoded = messages::Outgoing::encode(form->type, session_id, form->payload);
  if (!encoded) {
    logging::error(kLog, "cannot encode a session message: " + encoded.error(), {{"kind", message.kind_name()}});
    return std::nullopt;
  }
  return std::move(*encoded);
}

// Reasons are compared as exact text, and one that is not listed becomes an error end that quotes
// it.
SignalMessage session_ended_message(const std::string& reason, bool by_this_side) {
  using K = SessionEndReason::Kind;
  if (reason == "busy") return Reject{RejectReason::busy};
  if (reason == "rejected") return Reject{RejectReason::declined};
  if (reason == "accept_timeout") return Reject{RejectReason::timeout};
  if (reason == "cancelled" || reason == "user_ended") {
    if (by_this_side) return ended(K::local_ended);
    return Bye{ByeReason::ended};
  }
  if (reason == "connection_failed") return Bye{ByeReason::error};
  if (reason == "terminated" || reason == "max_duration" || reason == "device_revoked" || reason == "admin_terminated")
    return ended(K::terminated);
  if (reason == "peer_disconnected") return ended(K::connection_lost);
  if (reason == "target_unreachable") return ended(K::offline);
  if (reason == "negotiation_timeout") return ended(K::no_direct_path);
  return error_end("the server ended the session (" + logging::untrusted(reason) + ")");
}

std::vector<SignalMessage> decode_session_message(const messages::Incoming& message, bool incoming) {
  const std::string& type = message.type;
  if (type == "session.offer" || type == "session.answer") {
    auto sdp = read_sdp(message, type == "session.offer");
    if (!sdp) return {};
    return {std::move(*sdp)};
  }
  if (type == "session.accept") return read_accept(message, incoming);
  if (type == "session.ice_candidate") {
    auto candidate = message.read_payload<messages::IceCandidate>();
    if (!candidate) {
      logging::debug(kLog, "malformed ICE candidate: " + candidate.error());
      return {};
    }
    return {Candidate{WebCandidate{std::move(candidate->candidate), std::move(candidate->sdp_mid),
                                   candidate->sdp_m_line_index, std::move(candidate->username_fragment)}}};
  }
  if (type == "session.ice_complete") return {CandidatesDone{}};
  if (type == "session.connected") {
    // This message changes nothing in the session. The replace handler keeps dump from throwing on
    // text that is not valid UTF-8.
    logging::info(kLog, "the server confirmed the connection",
                  {{"payload", logging::untrusted(message.payload.dump(-1, ' ', false, Json::error_handler_t::replace))}});
    return {};
  }
  if (type == "session.ended") {
    auto ended_payload = message.read_payload<messages::SessionEnded>();
    // An unreadable payload is replaced by a default one, so the session still gets an end
    // message.
    const messages::SessionEnded end = ended_payload ? std::move(*ended_payload) : messages::SessionEnded{};
    logging::info(kLog, "the server ended the session",
                  {{"reason", logging::untrusted(end.reason)}, {"ended_by", logging::untrusted(end.ended_by.value_or("None"))}});
    // The hosting side is the "target". With incoming true and reason "user_ended", ended_by
    // "target" gives local_ended and "initiator" gives Bye. An absent ended_by equals neither name
    // and counts as the other side.
    const bool by_this_side = end.ended_by == (incoming ? "target" : "initiator");
    return {session_ended_message(end.reason, by_this_side)};
  }
  logging::debug(kLog, "session message not used", {{"kind", logging::untrusted(type)}});
  return {};
}

}  // namespace ovindra::server::sessions
