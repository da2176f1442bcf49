/*
 * Runs one DTLS 1.2 connection over in-memory queues, with the time passed in by the caller.
 * Received datagrams go to the inbound queue, and advance() lets OpenSSL handshake or read them;
 * its output waits for poll_datagram, and decrypted data for poll_application_data. Lost handshake
 * flights are resent from a copy kept here, on deadlines the caller learns from next_timeout and
 * serves with handle_timeout. After a failure, further datagrams and timeouts have no effect.
 */
#include "rtc/dtls/transport.hpp"

#include <openssl/err.h>
#include <openssl/srtp.h>

namespace ovindra::rtc::dtls {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kFirstRetransmit{1000};  // RFC 6347 section 4.2.4.1
constexpr milliseconds kLongestRetransmit{8000};
constexpr seconds kHandshakeLimit{30};  // OpenSSL itself never gives up

// One index serves all connections; it is the slot through which the static callbacks get from an
// SSL back to its Transport.
int transport_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

Transport* transport_of(SSL* ssl) { return static_cast<Transport*>(SSL_get_ex_data(ssl, transport_index())); }

// After the handshake every record of the peer is protected (epoch 1). A plaintext one can only
// be stale or forged, and so can one too short for its cipher's nonce and tag; OpenSSL would
// take either as the end of the connection, so they are dropped before it sees them.
Bytes protected_records(std::span<const std::uint8_t> datagram, std::size_t shortest) {
  // The DTLS record header: type, version, epoch in bytes 3 and 4, sequence number, and the body's
  // length in bytes 11 and 12.
  constexpr std::size_t kHeader = 13;
  Bytes kept;
  while (datagram.size() >= kHeader) {
    // Length bytes 0x01 0x2C give a body of 300 and a record of 313 bytes.
    const std::size_t length = kHeader + (static_cast<std::size_t>(datagram[11]) << 8 | datagram[12]);
    // A record that claims more than is left ends the walk; those kept before it still count.
    if (length > datagram.size()) break;
    const bool plaintext = datagram[3] == 0 && datagram[4] == 0;
    if (!plaintext && length >= kHeader + shortest) kept.insert(kept.end(), datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(length));
    datagram = datagram.subspan(length);
  }
  return kept;
}

}  // namespace

Result<std::unique_ptr<Transport>> Transport::create(const CryptoProvider::Identity& identity, Role role,
                                                     const Fingerprint& peer_fingerprint) {
  std::unique_ptr<Transport> transport(new Transport(role, peer_fingerprint));
  ERR_clear_error();
  transport->context_.reset(SSL_CTX_new(DTLS_method()));
  auto* context = transport->context_.get();
  const bool configured =
      context && SSL_CTX_set_min_proto_version(context, DTLS1_2_VERSION) == 1 &&
      SSL_CTX_set_max_proto_version(context, DTLS1_2_VERSION) == 1 &&
      SSL_CTX_set_cipher_list(context, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                                       "ECDHE-ECDSA-CHACHA20-POLY1305") == 1 &&
      SSL_CTX_set1_groups_list(context, "X25519:P-256:P-384") == 1 &&
      // Returns 0 on success, unlike its neighbours.
      SSL_CTX_set_tlsext_use_srtp(context, srtp::openssl_profile_list()) == 0 &&
      SSL_CTX_use_certificate(context, identity.certificate.get()) == 1 &&
      SSL_CTX_use_PrivateKey(context, identity.key.get()) == 1;
  if (!configured) return unexpected(openssl_error("cannot set up DTLS"));
  // OpenSSL then uses the MTU set below instead of asking the BIO, which answers no such query.
  SSL_CTX_set_options(context, SSL_OP_NO_QUERY_MTU);
  // The BIO drops whatever part of a datagram a read does not take, so OpenSSL has to read as much
  // as its buffer holds, not just a header.
  SSL_CTX_set_read_ahead(context, 1);
  // Any chain will do: the fingerprint from the signalling is what vouches for the peer.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, verify_peer);

  transport->ssl_.reset(SSL_new(context));
  auto* ssl = transport->ssl_.get();
  BIO* bio = new_datagram_bio(transport->queues_);
  if (!ssl || !bio) {
    // Until SSL_set_bio the BIO belongs to no one else. BIO_free accepts null.
    BIO_free(bio);
    return unexpected(openssl_error("cannot set up DTLS"));
  }
  // The same BIO serves both directions, and the SSL now owns it.
  SSL_set_bio(ssl, bio, bio);
  // Must be set before the handshake runs: without it verify_peer refuses the certificate and
  // timer_callback cannot note a new flight.
  SSL_set_ex_data(ssl, transport_index(), transport.get());
  SSL_set_mtu(ssl, kMtu);
  DTLS_set_link_mtu(ssl, kMtu);
  DTLS_set_timer_cb(ssl, timer_callback);
  if (role == Role::Server) SSL_set_accept_state(ssl);
  else SSL_set_connect_state(ssl);
  return transport;
}

Transport::~Transport() = default;

int Transport::verify_peer(int, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* transport = ssl ? transport_of(ssl) : nullptr;
  if (!transport) return 0;
  // Certificates above the peer's own are passed over; the decision falls at depth 0.
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  auto* certificate = X509_STORE_CTX_get_current_cert(store);
  if (certificate && sha256_fingerprint(certificate) == transport->peer_fingerprint_) return 1;
  // Kept so that advance() can report this reason instead of OpenSSL's general one.
  transport->verify_failure_ = "the peer's certificate does not match the fingerprint of the answer";
  return 0;
}

unsigned int Transport::timer_callback(SSL* ssl, unsigned int previous_us) {
  // 0 means a new flight went out: our deadline starts over.
  if (auto* transport = transport_of(ssl); transport && previous_us == 0) transport->timer_restarted_ = true;
  return 3'600'000'000u;  // an hour: OpenSSL's own timer never fires
}

// Starts the 30 s limit for both roles, but only the client sends first; a server waits for a
// datagram. Calling it again changes nothing.
Result<void> Transport::start(Instant now) {
  if (started_) return {};
  started_ = true;
  give_up_at_ = now + kHandshakeLimit;
  return role_ == Role::Client ? advance(now) : Result<void>{};
}

Result<void> Transport::handle_datagram(std::span<const std::uint8_t> datagram, Instant now) {
  if (failed_ || closed_by_peer_) return {};
  if (!started_) OVINDRA_TRY(start(now));
  if (established_) {
    const auto* cipher = SSL_get_current_cipher(ssl_.get());
    const bool chacha = cipher && std::string_view(SSL_CIPHER_get_name(cipher)).find("CHACHA20") != std::string_view::npos;
    // An AES-GCM record carries an 8-byte explicit nonce and a 16-byte tag, so 24 bytes at least;
    // ChaCha20-Poly1305 sends only the 16-byte tag.
    auto records = protected_records(datagram, chacha ? 16 : 24);
    if (records.empty()) return {};
    queues_.inbound.push_back(std::move(records));
  } else {
    // Handshake records are plaintext at first, so the filter cannot apply yet.
    queues_.inbound.emplace_back(datagram.begin(), datagram.end());
  }
  return advance(now);
}

Result<void> Transport::advance(Instant now) {
  ERR_clear_error();
  auto* ssl = ssl_.get();
  // Remembered so that note_flight can tell the datagrams this call adds from those still waiting
  // to be polled.
  const auto written_before = queues_.outbound.size();
  if (!established_) {
    const int result = SSL_do_handshake(ssl);
    if (result == 1) {
      established_ = true;
      give_up_at_.reset();
    } else {
      const int error = SSL_get_error(ssl, result);
      // Wanting to read is the normal result while the peer's next flight is awaited.
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        if (verify_failure_) {
          ERR_clear_error();
          return fail(*verify_failure_);
        }
        return fail(openssl_error("DTLS handshake failed"));
      }
    }
  }
  // Also runs in the call that completes the handshake, so data that came along with the last
  // flight is read at once. It reads until OpenSSL has no more to give.
  while (established_ && !closed_by_peer_) {
    std::uint8_t buffer[16384 + 256];
    const int length = SSL_read(ssl, buffer, sizeof buffer);
    if (length > 0) {
      application_data_.emplace_back(buffer, buffer + length);
      continue;
    }
    const int error = SSL_get_error(ssl, length);
    if (error == SSL_ERROR_ZERO_RETURN) {
      closed_by_peer_ = true;
    } else if (error == SSL_ERROR_SSL) {
      return fail(openssl_error("DTLS failed"));
    }
    // Anything else, such as a record too short to decrypt, leaves the connection as it was.
    break;
  }
  // Input OpenSSL did not take is not carried over to the next call.
  queues_.inbound.clear();
  // The order matters: note_flight needs timer_restarted_, which follow_timer clears.
  note_flight(written_before);
  follow_timer(now);
  return {};
}

void Transport::note_flight(std::size_t written_before) {
  if (!timer_restarted_) return;
  // With 2 datagrams waiting before and 5 now, the flight is the last 3.
  last_flight_.assign(queues_.outbound.begin() + static_cast<std::ptrdiff_t>(std::min(written_before, queues_.outbound.size())),
                      queues_.outbound.end());
}

void Transport::follow_timer(Instant now) {
  // Only whether OpenSSL has a timer running is of interest, not the time it has left, which comes
  // from the hour set in timer_callback.
  timeval left{};
  // Once established, a lost final flight is resent by OpenSSL when the peer repeats its own.
  if (established_ || DTLSv1_get_timeout(ssl_.get(), &left) != 1) {
    retransmit_at_.reset();
  } else if (timer_restarted_ || !retransmit_at_) {
    // A new flight begins again at 1 s. Without one, a deadline already running is left alone.
    retransmit_wait_ = kFirstRetransmit;
    retransmit_at_ = now + retransmit_wait_;
  }
  timer_restarted_ = false;
}

Result<void> Transport::handle_timeout(Instant now) {
  if (failed_ || !started_) return {};
  // Checked before the resend, so a flight due at the same moment as the limit is not sent again.
  if (give_up_at_ && now >= *give_up_at_) return fail("the DTLS handshake did not finish within 30 s");
  if (!retransmit_at_ || now < *retransmit_at_) return {};
  timeval left{};
  if (DTLSv1_get_timeout(ssl_.get(), &left) != 1) {
    retransmit_at_.reset();
    return {};
  }
  // Copied, not moved, because the same flight may have to go out again.
  for (const auto& datagram : last_flight_) queues_.outbound.push_back(datagram);
  // The waits are 1, 2, 4, 8 and then 8 s. A flight sent at the start is repeated after 1, 3, 7,
  // 15 and 23 s if timeouts are served on time, and the limit comes before the next.
  retransmit_wait_ = std::min(retransmit_wait_ * 2, kLongestRetransmit);
  retransmit_at_ = now + retransmit_wait_;
  return {};
}

Result<void> Transport::send(std::span<const std::uint8_t> data) {
  if (!established_ || failed_ || closed_) return unexpected(std::string("the DTLS connection is not open"));
  ERR_clear_error();
  timer_restarted_ = false;
  // The encrypted record lands in the outbound queue, so the caller still has to poll it.
  const int written = SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size()));
  if (written <= 0) return unexpected(openssl_error("DTLS write failed"));
  return {};
}

void Transport::close() {
  if (closed_ || failed_) return;
  closed_ = true;
  if (established_) {
    ERR_clear_error();
    // Queues the closing alert without waiting for the peer's, so datagrams must still be polled
    // after close().
    SSL_shutdown(ssl_.get());
  }
  retransmit_at_.reset();
  give_up_at_.reset();
}

// Stops both deadlines and drops pending input. The outbound queue is kept, so an alert OpenSSL
// wrote about the failure can still be sent.
Result<void> Transport::fail(std::string reason) {
  failed_ = true;
  retransmit_at_.reset();
  give_up_at_.reset();
  queues_.inbound.clear();
  return unexpected(std::move(reason));
}

std::optional<Bytes> Transport::poll_datagram() {
  if (queues_.outbound.empty()) return std::nullopt;
  auto datagram = std::move(queues_.outbound.front());
  queues_.outbound.pop_front();
  return datagram;
}

std::optional<Bytes> Transport::poll_application_data() {
  if (application_data_.empty()) return std::nullopt;
  auto data = std::move(application_data_.front());
  application_data_.pop_front();
  return data;
}

Instant Transport::next_timeout() const {
  // The largest instant means that no deadline is running.
  Instant next = Instant::max();
  if (retransmit_at_) next = std::min(next, *retransmit_at_);
  if (give_up_at_) next = std::min(next, *give_up_at_);
  return next;
}

Result<std::pair<srtp::Profile, Bytes>> export_srtp_keying(SSL* ssl) {
  const auto* selected = SSL_get_selected_srtp_profile(ssl);
  const auto profile = selected ? srtp::profile_from_id(static_cast<std::uint16_t>(selected->id)) : std::nullopt;
  if (!profile) return unexpected(std::string("the peer agreed on no SRTP profile"));
  Bytes material(srtp::keying_material_length(*profile));
  static constexpr char kLabel[] = "EXTRACTOR-dtls_srtp";
  // The label goes in without its terminating zero, since both ends must derive from the same
  // bytes. The profile decides how much material is asked for.
  if (SSL_export_keying_material(ssl, material.data(), material.size(), kLabel, sizeof kLabel - 1, nullptr, 0, 0) != 1)
    return unexpected(openssl_error("cannot export the SRTP keys"));
  return std::pair{*profile, std::move(material)};
}

Result<std::pair<srtp::Profile, Bytes>> Transport::srtp_keying() const {
  if (!established_) return unexpected(std::string("the DTLS connection is not established"));
  return export_srtp_keying(ssl_.get());
}

}  // namespace ovindra::rtc::dtls
