#include "session/host/hello_check.hpp"

namespace ovindra::session::host {

std::optional<HelloRefusal> check_hello(const signaling::Hello& hello, device::RemoteId own_id) {
  if (hello.protocol != kLanProtocol) return HelloRefusal::incompatible;
  // A hello without a target comes from a connection by address, which may reach any computer.
  if (hello.target_id && *hello.target_id != own_id) return HelloRefusal::wrong_id;
  if (hello.remote_id == own_id) return HelloRefusal::own_id;
  return std::nullopt;
}

signaling::RejectReason reject_reason(HelloRefusal refusal) {
  switch (refusal) {
    case HelloRefusal::incompatible: return signaling::RejectReason::incompatible;
    case HelloRefusal::wrong_id: return signaling::RejectReason::wrong_id;
    case HelloRefusal::own_id: break;
  }
  return signaling::RejectReason::bad_request;
}

}  // namespace ovindra::session::host
