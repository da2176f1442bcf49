#include "session/session_record.hpp"

#include "session/refusal.hpp"

#include <gtest/gtest.h>

#include <boost/uuid/string_generator.hpp>

namespace ovindra::session {
namespace {

TEST(SessionRecord, AFreshViewerSessionWritesAllSeventeenKeysInOrder) {
  SessionSnapshot snapshot{.id = boost::uuids::string_generator()("0f8fad5b-d9cb-469f-a165-70867728950e"),
                           .role = SessionRole::viewer,
                           .phase = SessionPhase::connecting,
                           .peer = {.address = "192.168.1.20:47800"},
                           .created_at_ms = 1700000000000};
  EXPECT_EQ(to_json(snapshot).dump(),
            R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","role":"viewer","phase":"connecting",)"
            R"("peer":{"remoteId":null,"name":null,"address":"192.168.1.20:47800"},"createdAtMs":1700000000000,)"
            R"("connectedAtMs":null,"decisionDeadlineMs":null,"offerSdp":null,"offerRevision":0,"relayOnly":false,)"
            R"("viaServer":false,"iceServers":null,"controlAllowed":false,"verificationCode":null,)"
            R"("approvalInWindow":false,"peerAppVersion":null,"end":null})");

  snapshot.peer = {.remote_id = *device::RemoteId::from_number(123456789), .name = "Desk"};
  snapshot.phase = SessionPhase::awaiting_approval;
  EXPECT_EQ(to_json(snapshot)["peer"].dump(), R"({"remoteId":"123456789","name":"Desk","address":null})");
  EXPECT_EQ(to_json(snapshot)["phase"], "awaitingApproval");
}

TEST(SessionRecord, OnlyAnErrorEndCarriesAMessage) {
  EXPECT_EQ(to_json(end_reason(EndKind::no_direct_path)).dump(), R"({"kind":"noDirectPath"})");
  EXPECT_EQ(to_json(end_reason(EndKind::discovery_unavailable)).dump(), R"({"kind":"discoveryUnavailable"})");
  EXPECT_EQ(to_json(error_end("")).dump(), R"({"kind":"error","message":""})");
  EXPECT_EQ(to_json(error_end("the other computer refused the request")).dump(),
            R"({"kind":"error","message":"the other computer refused the request"})");

  EXPECT_EQ(end_log_form(end_reason(EndKind::local_ended)), "LocalEnded");
  // A message from outside cannot start a forged log line.
  EXPECT_EQ(end_log_form(error_end("bad\nline")), R"(Error { message: "bad line" })");
}

TEST(SessionRecord, ARemoteCandidateEventWritesTheCandidateWithAllFourKeys) {
  RemoteCandidateEvent event{.session_id = boost::uuids::string_generator()("0f8fad5b-d9cb-469f-a165-70867728950e"),
                             .candidate = {.candidate = "candidate:1 1 udp 2122260223 192.168.1.20 50000 typ host",
                                           .sdp_m_line_index = 0}};
  EXPECT_EQ(to_json(event).dump(),
            R"({"sessionId":"0f8fad5b-d9cb-469f-a165-70867728950e","candidate":{"candidate":)"
            R"("candidate:1 1 udp 2122260223 192.168.1.20 50000 typ host","sdpMid":null,"sdpMLineIndex":0,)"
            R"("usernameFragment":null}})");
}

TEST(SessionRecord, AHostsRefusalReadsAsTheMatchingEnd) {
  using signaling::RejectReason;
  const std::pair<RejectReason, SessionEndReason> cases[] = {
      {RejectReason::declined, end_reason(EndKind::declined)},
      {RejectReason::timeout, end_reason(EndKind::timeout)},
      {RejectReason::busy, end_reason(EndKind::busy)},
      {RejectReason::wrong_id, end_reason(EndKind::wrong_id)},
      {RejectReason::incompatible, end_reason(EndKind::incompatible)},
      {RejectReason::bad_request, error_end("the other computer refused the request")},
      {RejectReason::disabled, end_reason(EndKind::incoming_disabled)},
  };
  for (const auto& [reason, end] : cases) EXPECT_EQ(refusal_end_reason(reason), end) << end_log_form(end);
}

}  // namespace
}  // namespace ovindra::session
