#pragma once
// A small rendezvous server on the double, for tests in which two programs meet: it signs each
// client in by the access token the account desk gave it, registers it under that device's
// Remote ID and relays sessions between registered devices the way the real server does
// (request, incoming, accept with ICE servers for both sides, the negotiation, the end).

#include <memory>

#include "support/rendezvous_double.hpp"
#include "support/rendezvous_script.hpp"

namespace ovindra::testing {

class RendezvousRelay {
 public:
  RendezvousRelay(RendezvousDouble& server, AccountDesk& desk);
  ~RendezvousRelay();
  RendezvousRelay(const RendezvousRelay&) = delete;
  RendezvousRelay& operator=(const RendezvousRelay&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ovindra::testing
