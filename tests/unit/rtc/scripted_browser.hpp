#pragma once
// The far end for the stack's tests in simulated time: a controlled ICE agent written as a
// script, OpenSSL's own DTLS client and an SCTP association of the other DTLS role.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc/dtls/openssl.hpp"
#include "rtc/dtls/transport.hpp"
#include "rtc/sctp/association.hpp"
#include "rtc/stack.hpp"
#include "rtc/stun/codec.hpp"

namespace ovindra::rtc::testing {

SocketAddress address(const char* text);

class ScriptedBrowser {
 public:
  struct Options {
    SocketAddress address;
    bool candidates_in_answer = false;  // like the viewer, which strips its mDNS ones
    std::string setup = "active";
    bool wrong_fingerprint = false;
    // Like Chromium: the handshake starts once a check of its own succeeds, even unnominated.
    bool dtls_on_first_response = false;
  };
  explicit ScriptedBrowser(Options options);
  ~ScriptedBrowser();

  // Mirrors the offer the way Chromium's answer does.
  std::string answer(const std::string& offer_sdp);
  const std::string& ufrag() const { return ufrag_; }

  // A connectivity check towards the stack, as Chromium sends before it knows anything else;
  // `pwd` other than the stack's makes it one the stack must ignore.
  void send_check(const SocketAddress& stack_address, Instant now, bool controlling = false,
                  std::optional<std::string> pwd = std::nullopt);
  // New ICE credentials, as after an ICE restart.
  void restart_ice();
  // What the stack sent to this browser; replies queue up in outbox().
  void receive(const Transmit& transmit, Instant now);
  void tick(Instant now);
  std::vector<Receive> take_outbox();

  bool answers_checks = true;
  int checks_seen = 0;
  int nominations_seen = 0;
  std::optional<rtc::SocketAddress> last_mapped;  // XOR-MAPPED-ADDRESS of the stack's responses
  int error_responses = 0;

  bool dtls_established() const { return dtls_established_; }
  // For reading the stack's SRTP.
  Result<std::pair<srtp::Profile, Bytes>> srtp_keying() const { return dtls::export_srtp_keying(ssl_.get()); }
  bool got_close_notify() const { return got_close_notify_; }
  sctp::Association& sctp() { return *sctp_; }
  std::vector<sctp::AssociationEvent> events;
  // DTLS close_notify from this side.
  void close_dtls();
  // Writes on the browser's channel (the stream the stack opened).
  bool send_text(std::uint16_t stream, std::string_view text);

 private:
  void handle_stun(const Transmit& transmit, Instant now);
  void handle_dtls(const Transmit& transmit, Instant now);
  void flush(Instant now);

  Options options_;
  std::string ufrag_;
  std::string pwd_;
  std::string previous_pwd_;
  std::string stack_pwd_;
  std::string stack_ufrag_;
  std::shared_ptr<CryptoProvider> identity_;
  dtls::SslCtxPtr context_;
  dtls::SslPtr ssl_;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
  SocketAddress stack_address_{};
  bool own_check_succeeded_ = false;
  bool dtls_established_ = false;
  bool got_close_notify_ = false;
  std::unique_ptr<sctp::Association> sctp_;
  std::vector<Receive> outbox_;
  std::vector<Bytes> storage_;  // owns the bytes the outbox spans point at
};

// Drives the stack and the browser against each other: every datagram is delivered after
// `delay`, time jumps to the earliest deadline.
class Link {
 public:
  Link(Stack& stack, ScriptedBrowser& browser, Instant start) : stack_(stack), browser_(browser), now_(start) {}

  // Runs until `done` is true or `limit` of simulated time passed; false on a time-out.
  template <class Done>
  bool run_until(Done done, std::chrono::milliseconds limit);
  // Runs for that long.
  void run_for(std::chrono::milliseconds duration) {
    run_until([] { return false; }, duration);
  }
  Instant now() const { return now_; }
  std::vector<Event> events;
  std::vector<Transmit> sent;  // everything the stack sent
  bool deliver_to_browser = true;
  std::chrono::milliseconds delay{1};

  void step();

 private:
  Stack& stack_;
  ScriptedBrowser& browser_;
  Instant now_;
  struct InFlight {
    Instant at;
    bool to_stack;
    Transmit transmit;
    Bytes owned;
  };
  std::vector<InFlight> in_flight_;
  int stuck_steps_ = 0;
};

template <class Done>
bool Link::run_until(Done done, std::chrono::milliseconds limit) {
  const auto end = now_ + limit;
  while (now_ < end) {
    step();
    if (done()) return true;
  }
  return false;
}

}  // namespace ovindra::rtc::testing
