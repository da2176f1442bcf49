#pragma once
// DTLS 1.2 through OpenSSL on datagrams handed in and out, as a server (the peer answered
// "active") or as a client ("passive"). The peer's certificate is accepted only when its
// SHA-256 fingerprint is the one the answer announced.
//
// OpenSSL times its retransmissions on the system clock, and checks that clock inside every
// read. Here its timer is set to an hour, so it never fires; the retransmission deadline is
// our own, on the injected time, and when it passes the last flight's datagrams are sent again
// as they were. A copy that the peer had already received is dropped by its replay check, and
// the peer's own timer then resends what was lost. OpenSSL still reads its clock to arm that
// idle timer, which is the one place it does, and the reading changes nothing.

#include <deque>
#include <memory>
#include <optional>

#include "rtc/dtls/certificate.hpp"
#include "rtc/dtls/datagram_bio.hpp"
#include "rtc/dtls/openssl.hpp"
#include "rtc/srtp/profile.hpp"
#include "rtc/types.hpp"

namespace ovindra::rtc::dtls {

enum class Role { Server, Client };

// The SRTP profile a finished handshake agreed on and the keys of both directions (RFC 5764
// section 4.2, "EXTRACTOR-dtls_srtp").
Result<std::pair<srtp::Profile, Bytes>> export_srtp_keying(SSL* ssl);

class Transport {
 public:
  static constexpr int kMtu = 1200;

  static Result<std::unique_ptr<Transport>> create(const CryptoProvider::Identity& identity, Role role,
                                                   const Fingerprint& peer_fingerprint);
  ~Transport();

  Role role() const { return role_; }
  // A client sends its ClientHello; a server waits for one.
  Result<void> start(Instant now);
  bool started() const { return started_; }
  Result<void> handle_datagram(std::span<const std::uint8_t> datagram, Instant now);
  Result<void> handle_timeout(Instant now);
  // One record of application data; only once established.
  Result<void> send(std::span<const std::uint8_t> data);
  // close_notify.
  void close();

  std::optional<Bytes> poll_datagram();
  std::optional<Bytes> poll_application_data();
  Instant next_timeout() const;

  bool established() const { return established_; }
  // The negotiated SRTP profile and the keys of both directions (RFC 5764 section 4.2); only
  // once established.
  Result<std::pair<srtp::Profile, Bytes>> srtp_keying() const;
  // The peer sent close_notify.
  bool closed_by_peer() const { return closed_by_peer_; }
  bool failed() const { return failed_; }

 private:
  Transport(Role role, const Fingerprint& peer_fingerprint) : role_(role), peer_fingerprint_(peer_fingerprint) {}
  static int verify_peer(int preverified, X509_STORE_CTX* store);
  static unsigned int timer_callback(SSL* ssl, unsigned int previous_us);

  Result<void> advance(Instant now);
  // Keeps the datagrams of a new flight, to send them again.
  void note_flight(std::size_t written_before);
  Result<void> fail(std::string reason);
  void follow_timer(Instant now);

  Role role_;
  Fingerprint peer_fingerprint_;
  DatagramQueues queues_;
  SslCtxPtr context_;
  SslPtr ssl_;
  std::deque<Bytes> application_data_;

  bool started_ = false;
  bool established_ = false;
  bool closed_by_peer_ = false;
  bool closed_ = false;
  bool failed_ = false;
  std::optional<std::string> verify_failure_;
  bool timer_restarted_ = false;
  std::vector<Bytes> last_flight_;
  std::optional<Instant> retransmit_at_;
  std::chrono::milliseconds retransmit_wait_{1000};
  std::optional<Instant> give_up_at_;
};

}  // namespace ovindra::rtc::dtls
