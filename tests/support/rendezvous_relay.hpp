#pragma once
// A small rendezvous server on the double, for tests in which two programs meet: it signs each
// client in by the access token the account desk gave it, registers it under that device's
// Remote ID and relays sessions between registered devices the way the real server does
// (request, incoming, accept with ICE servers for both sides, the negotiation, the end). A device
// that signs in again is told the sessions it still takes part in. The ICE servers handed out
// are a list of {urls, username?, credential?}.

#include <memory>

#include "support/rendezvous_double.hpp"
#include "support/rendezvous_script.hpp"

namespace ovindra::testing {

// A STUN server on 127.0.0.1: what the relay hands out unless told otherwise.
Json loopback_stun_servers();

class RendezvousRelay {
 public:
  RendezvousRelay(RendezvousDouble& server, AccountDesk& desk, Json ice_servers = loopback_stun_servers());
  ~RendezvousRelay();
  RendezvousRelay(const RendezvousRelay&) = delete;
  RendezvousRelay& operator=(const RendezvousRelay&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ovindra::testing
