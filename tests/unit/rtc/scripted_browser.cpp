/*
 * Plays the browser's end of a session in simulated time and steps it against the stack without
 * sockets. Link::step polls the stack, collects the browser's outbox, advances the clock and
 * delivers what is due; receive sorts datagrams into STUN or DTLS, and tick moves the handshake
 * and SCTP on. Outgoing datagrams are views into storage_, which is not trimmed here, so they stay
 * valid while the browser lives. answer() must run before send_check, as it reads the stack's ICE
 * credentials from the offer.
 */
#include "unit/rtc/scripted_browser.hpp"

#include <openssl/err.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "rtc/dtls/certificate.hpp"
#include "rtc/sdp/text.hpp"
#include "rtc/stun/crypto.hpp"

namespace ovindra::rtc::testing {

namespace codec = rtc::stun::codec;
using rtc::stun::crypto::short_term_key;

// Throws with the text itself, so a mistyped literal in a test names itself.
SocketAddress address(const char* text) {
  auto parsed = SocketAddress::parse(text);
  if (!parsed) throw std::invalid_argument(text);
  return *parsed;
}

ScriptedBrowser::ScriptedBrowser(Options options)
    : options_(std::move(options)), ufrag_("brws"), pwd_("browserpasswordbrowserpw") {
  identity_ = *CryptoProvider::create(std::chrono::system_clock::now());
  context_.reset(SSL_CTX_new(DTLS_method()));
  SSL_CTX_use_certificate(context_.get(), identity_->identity().certificate.get());
  SSL_CTX_use_PrivateKey(context_.get(), identity_->identity().key.get());
  // SSL_VERIFY_PEER makes a passive browser request the stack's certificate too; the callback
  // accepts whatever chain arrives.
  SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  // A memory BIO has no path MTU to query, so the fixed 1200 set below is used instead.
  SSL_CTX_set_options(context_.get(), SSL_OP_NO_QUERY_MTU);
  SSL_CTX_set_tlsext_use_srtp(context_.get(), srtp::openssl_profile_list());
  ssl_.reset(SSL_new(context_.get()));
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  // An empty input buffer has to mean "retry later"; read as end of stream, it would fail the
  // handshake between two datagrams.
  BIO_set_mem_eof_return(in_, -1);
  // The SSL object takes ownership of both BIOs, so in_ and out_ are plain views and must not be
  // freed separately.
  SSL_set_bio(ssl_.get(), in_, out_);
  SSL_set_mtu(ssl_.get(), 1200);
  if (options_.setup == "passive") SSL_set_accept_state(ssl_.get());
  else SSL_set_connect_state(ssl_.get());
  // Port 5000 and 262144 are the same values answer() announces as a=sctp-port and
  // a=max-message-size; change them together.
  sctp_ = *sctp::Association::create(options_.setup == "passive", 5000, 262144);
}

ScriptedBrowser::~ScriptedBrowser() = default;

std::string ScriptedBrowser::answer(const std::string& offer_sdp) {
  std::vector<std::pair<std::string, std::string>> sections;  // media, mid
  for (const auto line : sdp::split_lines(offer_sdp)) {
    // Keeps the media name alone: "m=video 9 ..." gives "video". Sections stay in offer order,
    // which the answer's BUNDLE group and m= lines repeat.
    if (line.starts_with("m=")) sections.emplace_back(std::string(line.substr(2, line.find(' ') - 2)), "");
    if (line.starts_with("a=mid:")) sections.back().second = std::string(line.substr(6));
    if (line.starts_with("a=ice-ufrag:")) stack_ufrag_ = std::string(line.substr(12));
    if (line.starts_with("a=ice-pwd:")) stack_pwd_ = std::string(line.substr(10));
  }
  auto fingerprint = dtls::fingerprint_text(identity_->identity().fingerprint);
  // Changes the first hex pair to a value it did not have, so the fingerprint is still well formed
  // but cannot match the certificate.
  if (options_.wrong_fingerprint) fingerprint.replace(0, 2, fingerprint.starts_with("00") ? "11" : "00");
  std::string out = "v=0\r\no=- 42 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE";
  for (const auto& section : sections) out += " " + section.second;
  out += "\r\n";
  for (const auto& [media, mid] : sections) {
    out += media == "video" ? "m=video 9 UDP/TLS/RTP/SAVPF 108 109\r\n" : "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
    out += "c=IN IP4 0.0.0.0\r\na=ice-ufrag:" + ufrag_ + "\r\na=ice-pwd:" + pwd_ + "\r\na=ice-options:trickle\r\n";
    out += "a=fingerprint:sha-256 " + fingerprint + "\r\na=setup:" + options_.setup + "\r\na=mid:" + mid + "\r\n";
    if (media == "video") {
      out += "a=recvonly\r\na=rtcp-mux\r\na=rtpmap:108 H264/90000\r\na=rtpmap:109 rtx/90000\r\n";
      // The .local candidate is always written; options_.address appears just when
      // candidates_in_answer is set.
      out += "a=candidate:1 1 udp 2122260223 0f3b1c2d-aaaa-bbbb-cccc-1234567890ab.local 50000 typ host generation 0\r\n";
      if (options_.candidates_in_answer) {
        out += "a=candidate:2 1 udp 2122260223 " + options_.address.ip.to_string() + " " +
               std::to_string(options_.address.port) + " typ host generation 0 ufrag " + ufrag_ + "\r\n";
      }
    } else {
      out += "a=sctp-port:5000\r\na=max-message-size:262144\r\n";
    }
  }
  return out;
}

// One earlier password is remembered, so a second restart forgets the first. The stack learns the
// new credentials from the next answer().
void ScriptedBrowser::restart_ice() {
  // Like Chromium, it keeps answering the old session's consent checks meanwhile.
  previous_pwd_ = pwd_;
  ufrag_ = "brw2";
  pwd_ = "restartedpasswordrestar";
}

void ScriptedBrowser::send_check(const SocketAddress& stack_address, Instant now, bool controlling,
                                 std::optional<std::string> pwd) {
  auto message = codec::start_message(codec::message_type(codec::method::kBinding, codec::MessageClass::Request),
                                      rtc::stun::crypto::random_transaction_id());
  // The receiver's fragment comes first in the username, and the request is keyed with the
  // receiver's password, both taken from the offer.
  codec::append_string_attribute(message, codec::attr::kUsername, stack_ufrag_ + ":" + ufrag_);
  codec::append_u32_attribute(message, codec::attr::kPriority, 1853824767);
  const std::array<std::uint8_t, 8> tie_breaker{1, 2, 3, 4, 5, 6, 7, 8};
  codec::append_attribute(message, controlling ? codec::attr::kIceControlling : codec::attr::kIceControlled, tie_breaker);
  codec::append_message_integrity(message, short_term_key(pwd.value_or(stack_pwd_)));
  // FINGERPRINT must be the last attribute, after the integrity it also covers.
  codec::append_fingerprint(message);
  storage_.push_back(std::move(message));
  // The entry views storage_.back(), so the message has to be stored first.
  outbox_.push_back({now, Protocol::Udp, options_.address, stack_address, storage_.back()});
}

void ScriptedBrowser::receive(const Transmit& transmit, Instant now) {
  if (transmit.destination != options_.address || transmit.bytes.empty()) return;
  stack_address_ = transmit.source;
  // The first byte tells the protocols apart: 0 to 3 is STUN, 20 to 63 DTLS. Other datagrams, such
  // as SRTP, are dropped, though they still update stack_address_, where flush sends its output.
  if (transmit.bytes[0] < 4) handle_stun(transmit, now);
  else if (transmit.bytes[0] >= 20 && transmit.bytes[0] <= 63) handle_dtls(transmit, now);
}

void ScriptedBrowser::handle_stun(const Transmit& transmit, Instant now) {
  const auto message = codec::parse_message(transmit.bytes);
  if (!message) return;
  if (message->message_class() == codec::MessageClass::SuccessResponse) {
    // A response is keyed like the request it answers, hence the stack's password here and the
    // browser's own for requests below.
    if (!codec::verify_integrity(*message, short_term_key(stack_pwd_))) return;
    last_mapped = codec::mapped_address(*message);
    own_check_succeeded_ = true;
    tick(now);
    return;
  }
  if (message->message_class() == codec::MessageClass::ErrorResponse) {
    ++error_responses;
    return;
  }
  std::string_view pwd = pwd_;
  // After a restart both passwords are tried, and the response uses whichever verified the
  // request, so the sender can check it.
  if (!codec::verify_integrity(*message, short_term_key(pwd))) {
    if (previous_pwd_.empty() || !codec::verify_integrity(*message, short_term_key(previous_pwd_))) return;
    pwd = previous_pwd_;
  }
  // A muted browser returns before the counters, so checks_seen and nominations_seen cover
  // answered checks alone.
  if (!answers_checks) return;
  ++checks_seen;
  if (message->find(codec::attr::kUseCandidate)) ++nominations_seen;
  auto response = codec::start_message(codec::message_type(codec::method::kBinding, codec::MessageClass::SuccessResponse),
                                       message->transaction_id());
  codec::append_xor_address(response, codec::attr::kXorMappedAddress, transmit.source);
  codec::append_message_integrity(response, short_term_key(pwd));
  codec::append_fingerprint(response);
  storage_.push_back(std::move(response));
  outbox_.push_back({now, Protocol::Udp, options_.address, transmit.source, storage_.back()});
  tick(now);
}

void ScriptedBrowser::handle_dtls(const Transmit& transmit, Instant now) {
  // Bytes that arrive before the handshake may start wait in in_ until a later tick reads them.
  BIO_write(in_, transmit.bytes.data(), static_cast<int>(transmit.bytes.size()));
  tick(now);
}

void ScriptedBrowser::tick(Instant now) {
  auto* ssl = ssl_.get();
  // An active browser waits for a nomination, or with dtls_on_first_response for its own
  // successful check; a passive one is ready at once.
  const bool may_start = nominations_seen > 0 || options_.setup == "passive" ||
                         (options_.dtls_on_first_response && own_check_succeeded_);
  if (!dtls_established_ && may_start) {
    // Resumed on each tick until it returns 1. The error queue is cleared afterwards because
    // leftovers would mislead a later SSL_get_error.
    if (SSL_do_handshake(ssl) == 1) {
      dtls_established_ = true;
      (void)sctp_->connect();
    }
    ERR_clear_error();
  }
  while (dtls_established_ && !got_close_notify_) {
    std::uint8_t buffer[16384];
    const int length = SSL_read(ssl, buffer, sizeof buffer);
    if (length <= 0) {
      // Zero return means the peer's close_notify; other results below 1 end the loop until more
      // data arrives.
      if (SSL_get_error(ssl, length) == SSL_ERROR_ZERO_RETURN) got_close_notify_ = true;
      ERR_clear_error();
      break;
    }
    sctp_->handle_packet({buffer, static_cast<std::size_t>(length)});
  }
  sctp_->handle_timeout(now);
  flush(now);
}

void ScriptedBrowser::flush(Instant now) {
  while (auto event = sctp_->poll_event()) events.push_back(std::move(*event));
  const auto drain = [&] {
    char* data = nullptr;
    const long length = BIO_get_mem_data(out_, &data);
    if (length <= 0) return;
    // Copied before the reset, which discards the memory data points into.
    storage_.emplace_back(data, data + length);
    (void)BIO_reset(out_);
    outbox_.push_back({now, Protocol::Udp, options_.address, stack_address_, storage_.back()});
  };
  drain();
  while (auto packet = sctp_->poll_packet()) {
    // Draining after each write gives each SCTP packet its own datagram; otherwise records would
    // pile up into one larger than the MTU. Packets polled before DTLS is up are discarded.
    if (dtls_established_) SSL_write(ssl_.get(), packet->data(), static_cast<int>(packet->size()));
    drain();
  }
}

void ScriptedBrowser::close_dtls() {
  // The close_notify is left in out_ and goes out with the next flush.
  SSL_shutdown(ssl_.get());
}

bool ScriptedBrowser::send_text(std::uint16_t stream, std::string_view text) {
  const auto sent = sctp_->send(stream, false, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return sent && *sent;
}

std::vector<Receive> ScriptedBrowser::take_outbox() { return std::exchange(outbox_, {}); }

void Link::step() {
  Instant stack_deadline = Instant::max();
  for (;;) {
    auto output = stack_.poll_output();
    if (!output) throw std::runtime_error("poll_output: " + output.error());
    if (auto* transmit = std::get_if<Transmit>(&*output)) {
      sent.push_back(*transmit);
      // With delivery off the datagram is lost, yet sent has already recorded it.
      if (deliver_to_browser) in_flight_.push_back({now_ + delay, false, std::move(*transmit), {}});
    } else if (auto* event = std::get_if<Event>(&*output)) {
      events.push_back(std::move(*event));
    } else {
      stack_deadline = std::get<Instant>(*output);
      break;
    }
  }
  for (auto& datagram : browser_.take_outbox()) {
    // The outbox entry is just a view, so the bytes are copied to last through the flight.
    Bytes owned(datagram.bytes.begin(), datagram.bytes.end());
    in_flight_.push_back({now_ + delay, true, {datagram.source, datagram.destination, {}}, std::move(owned)});
  }

  // Time moves at most 10 ms a step: with a stack deadline 50 ms away and a datagram due in 1 ms,
  // it moves 1 ms.
  Instant next = std::min(stack_deadline, now_ + std::chrono::milliseconds(10));
  // A deadline that stays in the past would spin its caller.
  stuck_steps_ = stack_deadline <= now_ ? stuck_steps_ + 1 : 0;
  if (stuck_steps_ > 10000) throw std::runtime_error("the stack's deadline stays in the past");
  for (const auto& flight : in_flight_) next = std::min(next, flight.at);
  now_ = std::max(now_, next);

  // The stable partition keeps datagrams that are due together in the order they were queued.
  auto due = std::stable_partition(in_flight_.begin(), in_flight_.end(), [&](const InFlight& f) { return f.at <= now_; });
  std::vector<InFlight> arriving(std::make_move_iterator(in_flight_.begin()), std::make_move_iterator(due));
  in_flight_.erase(in_flight_.begin(), due);
  for (auto& flight : arriving) {
    if (flight.to_stack) {
      const Receive input{now_, Protocol::Udp, flight.transmit.source, flight.transmit.destination, flight.owned};
      if (stack_.accepts(input)) (void)stack_.handle_input(input);
    } else {
      browser_.receive(flight.transmit, now_);
    }
  }
  // Input is delivered before the timeout runs, so a datagram due at the deadline still counts.
  // What tick queues leaves in the next step.
  if (now_ >= stack_deadline) (void)stack_.handle_timeout(now_);
  browser_.tick(now_);
}

}  // namespace ovindra::rtc::testing
