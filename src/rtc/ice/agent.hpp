#pragma once
// A full, controlling ICE agent (RFC 8445) with consent freshness (RFC 7675), one component,
// one data stream, regular nomination with USE-CANDIDATE. No I/O: STUN in, STUN out.

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "rtc/ice/credentials.hpp"
#include "rtc/ice/messages.hpp"
#include "rtc/types.hpp"

namespace ovindra::rtc::ice {

using std::chrono::milliseconds;

struct Timing {
  milliseconds pacing{50};                // Ta between two new checks
  milliseconds nomination_wait{200};      // for a better pair after the first success
  milliseconds consent_interval{2000};    // RFC 7675 allows more often than its 5 s; loss shows sooner
  milliseconds disconnected_after{5000};  // without a consent response
  milliseconds consent_lifetime{30000};   // RFC 7675 section 5.1
};

// Where a pair's packets go: from a local socket (or relay) to the remote address.
struct Path {
  SocketAddress local;
  SocketAddress remote;
  bool operator==(const Path&) const = default;
};

class Agent {
 public:
  Agent(Credentials local, std::uint64_t tie_breaker, Instant now, Timing timing = {});

  const Credentials& local_credentials() const { return local_; }
  const std::vector<Candidate>& local_candidates() const { return locals_; }
  bool add_local_candidate(const Candidate& candidate);
  void invalidate_local_candidate(const Candidate& candidate);
  // Kept for the current remote credentials; one with another ufrag is dropped.
  void add_remote_candidate(const Candidate& candidate);

  // At an ICE restart's offer. The previous credentials are still answered, and the selected
  // pair keeps carrying data, until the new session nominates.
  void restart(Credentials local, bool keep_local_candidates);
  // From an accepted answer; new credentials start a new check list.
  void set_remote_credentials(const Credentials& remote);

  // A Binding request for one of our ufrags, or the response to one of our checks.
  bool accepts(const codec::StunMessage& message) const;
  void handle_stun(const Receive& input, const codec::StunMessage& message);
  void handle_timeout(Instant now);
  void close();

  std::optional<Transmit> poll_transmit();
  std::optional<IceState> poll_state();
  // Instant::max() when nothing is due.
  Instant next_timeout() const;

  IceState state() const { return state_; }
  const std::optional<Path>& selected() const { return selected_path_; }
  // The selected pair, else the best pair that answered a check.
  std::optional<Path> data_path() const;
  bool knows_remote(const SocketAddress& address) const;
  std::optional<std::chrono::nanoseconds> rtt() const { return rtt_; }

 private:
  enum class PairState { Waiting, InProgress, Succeeded, Failed };
  enum class Purpose { Check, Nomination, Consent };
  struct Pair {
    Path path;
    SocketAddress local_addr;  // the local candidate's own address
    std::uint32_t local_priority = 0;
    std::uint32_t remote_priority = 0;
    PairState state = PairState::Waiting;
    std::uint64_t priority() const;
  };
  struct Transaction {
    TransactionId id;
    Purpose purpose;
    Path path;
    Bytes bytes;
    std::string remote_pwd;
    Instant first_sent;
    Instant retransmit_at;
    int sends = 1;
  };
  struct Selected {
    Path path;
    Credentials local;
    Credentials remote;
    Instant last_consent;
    Instant next_consent;
  };

  void drive();
  void answer_request(const Receive& input, const codec::StunMessage& message);
  void handle_response(const Receive& input, const codec::StunMessage& message);
  void on_transaction_timeout(const Transaction& transaction);
  void form_pairs();
  void add_pair(const Candidate& local, const Candidate& remote);
  Pair* find_pair(const Path& path);
  void send_check(Pair& pair, Purpose purpose);
  void send_consent();
  bool has_transaction(Purpose purpose) const;
  void maybe_nominate();
  void update_state();
  void set_state(IceState state);

  Credentials local_;
  std::optional<Credentials> previous_local_;
  std::optional<Credentials> remote_;
  std::uint64_t tie_breaker_;
  Timing timing_;
  Instant now_;

  std::vector<Candidate> locals_;
  std::vector<Candidate> remotes_;
  std::vector<Pair> pairs_;
  std::deque<Path> triggered_;
  std::vector<Transaction> transactions_;
  Instant next_check_;
  std::optional<Instant> first_success_;

  std::optional<Selected> selected_;
  std::optional<Path> selected_path_;
  bool selected_in_this_session_ = false;
  bool consent_lost_ = false;
  std::optional<std::chrono::nanoseconds> rtt_;

  IceState state_ = IceState::New;
  std::deque<IceState> state_changes_;
  std::deque<Transmit> transmits_;
};

}  // namespace ovindra::rtc::ice
