/*
 * Runs ICE checks, nomination and consent as a state machine with no socket or clock of its own:
 * candidates, STUN messages and times come in, and packets and state changes queue up for
 * poll_transmit() and poll_state(). Adding a candidate, handling a message and handling a timeout
 * end in drive(), which sends at most one paced check, tries to nominate, renews consent and
 * recomputes the state. Each request lives in transactions_ and finds its pair again by path, not
 * by pointer. The selected pair is kept apart from pairs_, so it outlives the clearing in
 * restart(). Checks wait until set_remote_credentials() has supplied the peer's password.
 */
#include "rtc/ice/agent.hpp"

#include <algorithm>

#include "rtc/stun/crypto.hpp"

namespace ovindra::rtc::ice {

namespace {

// RFC 5389 section 7.2.1: seven sends; the waits double from 250 ms, capped.
constexpr milliseconds kRetransmitWaits[] = {milliseconds(250),  milliseconds(500),  milliseconds(1000),
                                             milliseconds(1600), milliseconds(1600), milliseconds(1600)};
// With the waits above, sends fall at 0, 250, 750, 1750, 3350, 4950 and 6550 ms. The last wait is
// used once more, so an unanswered transaction ends at 8150 ms.
constexpr int kMaxSends = 7;
// Bounds on what a peer can make us remember.
constexpr std::size_t kMaxRemoteCandidates = 64;
// Signalled candidates and the sources of authenticated checks both grow the list, and every local
// candidate multiplies it.
constexpr std::size_t kMaxPairs = 128;

// RFC 8445 section 7.1.1: the priority a peer-reflexive candidate of ours would get.
std::uint32_t prflx_priority(std::uint32_t local_priority) { return (110u << 24) | (local_priority & 0x00FFFFFF); }

// Takes the number of sends already made, at least 1: after the first it gives 250 ms, after the
// second 500 ms, and from the fourth on 1600 ms. The clamp keeps the seventh send inside the
// six-entry table.
milliseconds retransmit_wait(int sends) {
  return kRetransmitWaits[std::min<std::size_t>(static_cast<std::size_t>(sends - 1), std::size(kRetransmitWaits) - 1)];
}

}  // namespace

std::uint64_t Agent::Pair::priority() const {
  // RFC 8445 section 6.1.2.3, we being controlling: G is ours, D theirs.
  const std::uint64_t g = local_priority, d = remote_priority;
  // The smaller priority dominates and the last bit breaks ties between mirrored pairs: G=5, D=3
  // gives 3 * 2^32 + 11, while G=3, D=5 gives 3 * 2^32 + 10. The operands are widened to 64 bits
  // first, since a 32-bit shift by 32 would be undefined.
  return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

// next_check_ starts at now, so the first check goes out without waiting for the pacing interval.
Agent::Agent(Credentials local, std::uint64_t tie_breaker, Instant now, Timing timing)
    : local_(std::move(local)), tie_breaker_(tie_breaker), timing_(timing), now_(now), next_check_(now) {}

// Returns false for a duplicate or once closed. The base is part of the comparison, so one public
// address seen from two sockets counts as two candidates.
bool Agent::add_local_candidate(const Candidate& candidate) {
  if (state_ == IceState::Closed) return false;
  const bool known = std::any_of(locals_.begin(), locals_.end(), [&](const Candidate& c) {
    return c.kind() == candidate.kind() && c.addr() == candidate.addr() && c.base() == candidate.base();
  });
  if (known) return false;
  locals_.push_back(candidate);
  form_pairs();
  drive();
  return true;
}

// Pairs go first, because the transaction filter then asks find_pair() which paths are left. Paths
// still in triggered_ need no cleanup: drive() skips those without a pair.
void Agent::invalidate_local_candidate(const Candidate& candidate) {
  const auto gone = [&](const Candidate& c) { return c.kind() == candidate.kind() && c.addr() == candidate.addr(); };
  locals_.erase(std::remove_if(locals_.begin(), locals_.end(), gone), locals_.end());
  const auto source = candidate.send_from();
  std::erase_if(pairs_, [&](const Pair& p) { return p.local_addr == candidate.addr() && p.path.local == source; });
  std::erase_if(transactions_, [&](const Transaction& t) { return t.path.local == source && !find_pair(t.path) && t.purpose != Purpose::Consent; });
  // A host candidate and a server-reflexive one can share a sending address. The selected pair is
  // dropped only when no remaining candidate sends from there, and clearing the session flag lets
  // maybe_nominate() choose again.
  if (selected_ && selected_->path.local == source &&
      std::none_of(locals_.begin(), locals_.end(), [&](const Candidate& c) { return c.send_from() == source; })) {
    std::erase_if(transactions_, [&](const Transaction& t) { return t.purpose == Purpose::Consent; });
    selected_.reset();
    selected_path_.reset();
    selected_in_this_session_ = false;
  }
  update_state();
}

void Agent::add_remote_candidate(const Candidate& candidate) {
  // Without the peer's credentials a candidate cannot be matched to a session, so it is dropped,
  // not queued: the answer has to be applied first.
  if (state_ == IceState::Closed || !remote_) return;
  if (candidate.ufrag() && *candidate.ufrag() != remote_->ufrag) return;
  if (remotes_.size() >= kMaxRemoteCandidates) return;
  const auto same = std::find_if(remotes_.begin(), remotes_.end(), [&](const Candidate& c) { return c.addr() == candidate.addr(); });
  if (same != remotes_.end()) {
    // A signalled candidate replaces the peer-reflexive one its checks made us learn.
    if (same->kind() != CandidateKind::PeerReflexive) return;
    *same = candidate;
  } else {
    remotes_.push_back(candidate);
  }
  // When a learned candidate was replaced, its pair already exists; add_pair() keeps that pair's
  // check state and raises its remote priority if the signalled one is higher.
  form_pairs();
  drive();
}

// Clears what belongs to the old session's checks but leaves selected_ and its consent
// transactions, so data and consent continue on the old pair. No check is sent until
// set_remote_credentials() is called, as remote_ is empty.
void Agent::restart(Credentials local, bool keep_local_candidates) {
  previous_local_ = std::exchange(local_, std::move(local));
  if (!keep_local_candidates) locals_.clear();
  remote_.reset();
  remotes_.clear();
  pairs_.clear();
  triggered_.clear();
  std::erase_if(transactions_, [](const Transaction& t) { return t.purpose != Purpose::Consent; });
  first_success_.reset();
  selected_in_this_session_ = false;
}

void Agent::set_remote_credentials(const Credentials& remote) {
  // Applying the same answer twice must not renew the consent time below, so equal credentials
  // return early.
  if (remote_ == remote || state_ == IceState::Closed) return;
  remote_ = remote;
  // Candidates and pairs learned from the new session's checks before its answer arrived are kept.
  if (selected_) {
    // The old pair's consent was given under the old session; give the new one time to nominate.
    selected_->last_consent = now_;
  }
  form_pairs();
  update_state();
  drive();
}

bool Agent::accepts(const codec::StunMessage& message) const {
  if (message.method() != codec::method::kBinding) return false;
  if (message.message_class() == codec::MessageClass::Request) {
    const auto username = codec::string_attribute(message, codec::attr::kUsername);
    if (!username) return false;
    // In a request sent to us the username reads "ours:theirs". Without a colon, find() yields
    // npos and the whole string is compared.
    const auto ours = username->substr(0, username->find(':'));
    return ours == local_.ufrag || (previous_local_ && ours == previous_local_->ufrag);
  }
  // A response carries no username, so the transaction id is what ties it to this agent. Once a
  // transaction is erased, late or repeated responses are no longer accepted.
  return std::any_of(transactions_.begin(), transactions_.end(),
                     [&](const Transaction& t) { return t.id == message.transaction_id(); });
}

void Agent::handle_stun(const Receive& input, const codec::StunMessage& message) {
  if (state_ == IceState::Closed) return;
  // Time never runs backwards here: an input stamped earlier than the last one is handled at the
  // later time, which keeps the deadlines ordered.
  now_ = std::max(now_, input.time);
  if (!codec::verify_fingerprint(message)) return;
  if (message.message_class() == codec::MessageClass::Request) {
    answer_request(input, message);
  } else if (message.message_class() == codec::MessageClass::SuccessResponse ||
             message.message_class() == codec::MessageClass::ErrorResponse) {
    handle_response(input, message);
  }
  drive();
}

void Agent::answer_request(const Receive& input, const codec::StunMessage& message) {
  const auto username = codec::string_attribute(message, codec::attr::kUsername);
  if (!username || message.method() != codec::method::kBinding) return;
  const auto ours = username->substr(0, username->find(':'));
  const Credentials* credentials = nullptr;
  if (ours == local_.ufrag) credentials = &local_;
  else if (previous_local_ && ours == previous_local_->ufrag) credentials = &*previous_local_;
  // RFC 8445 section 7.3: only authenticated checks are answered; the others are dropped unseen.
  if (!credentials || !codec::verify_integrity(message, stun::crypto::short_term_key(credentials->pwd))) return;

  if (message.find(codec::attr::kIceControlling)) {
    // This stack always offers and stays controlling: the peer has to switch (RFC 8445 7.3.1.1).
    transmits_.push_back({input.destination, input.source,
                          build_error(message.transaction_id(), 487, "Role Conflict", credentials->pwd)});
    return;
  }
  transmits_.push_back({input.destination, input.source, build_success(message.transaction_id(), input.source, credentials->pwd)});
  // A check under the previous credentials gets its answer, which keeps the peer's consent on the
  // old pair alive, but must not add candidates to the new session.
  if (credentials != &local_) return;

  // RFC 8445 section 7.3.1.3 and 7.3.1.4: learn a peer-reflexive candidate, trigger a check.
  const auto local = std::find_if(locals_.begin(), locals_.end(), [&](const Candidate& c) { return c.send_from() == input.destination; });
  if (local == locals_.end()) return;
  auto remote = std::find_if(remotes_.begin(), remotes_.end(), [&](const Candidate& c) { return c.addr() == input.source; });
  if (remote == remotes_.end()) {
    const auto priority = codec::u32_attribute(message, codec::attr::kPriority);
    if (!priority || remotes_.size() >= kMaxRemoteCandidates) return;
    remotes_.push_back(Candidate::peer_reflexive(input.source, *priority));
    // push_back() may have moved the elements, so the iterator is taken again.
    remote = remotes_.end() - 1;
  }
  const Path path{local->send_from(), input.source};
  // This also runs before the answer has arrived. The pair and its trigger then wait, and drive()
  // takes them up once remote_ is set.
  if (!find_pair(path)) add_pair(*local, *remote);
  // Still null when add_pair() refused the pair, for mixed address families or a full list. A
  // Failed pair passes the next test and gets another chance as Waiting.
  auto* pair = find_pair(path);
  if (!pair || pair->state == PairState::Succeeded || pair->state == PairState::InProgress) return;
  pair->state = PairState::Waiting;
  if (std::find(triggered_.begin(), triggered_.end(), path) == triggered_.end()) triggered_.push_back(path);
}

void Agent::handle_response(const Receive& input, const codec::StunMessage& message) {
  const auto it = std::find_if(transactions_.begin(), transactions_.end(),
                               [&](const Transaction& t) { return t.id == message.transaction_id(); });
  if (it == transactions_.end()) return;
  // The password was stored with the transaction, so a consent response for the old pair still
  // verifies after a restart. A response that does not verify leaves the transaction running, and
  // its retransmissions go on.
  if (!codec::verify_integrity(message, stun::crypto::short_term_key(it->remote_pwd))) return;
  // Copied because the erase below ends the element's life.
  const auto transaction = *it;
  transactions_.erase(it);

  // RFC 8445 section 7.2.5.2.1: the response must come back on the pair's own addresses.
  const bool symmetric = input.source == transaction.path.remote && input.destination == transaction.path.local;
  const bool success = message.message_class() == codec::MessageClass::SuccessResponse && symmetric;
  // After a retransmission it is unclear which copy was answered, so only a transaction sent once
  // gives a round-trip time.
  if (transaction.sends == 1 && success) rtt_ = now_ - transaction.first_sent;

  if (transaction.purpose == Purpose::Consent) {
    // A refused or asymmetric consent response does nothing by itself; the time since last_consent
    // decides in update_state().
    if (success && selected_ && selected_->path == transaction.path) selected_->last_consent = now_;
    update_state();
    return;
  }
  auto* pair = find_pair(transaction.path);
  if (!pair) return;
  // Error responses and responses on other addresses both fail the pair. If it was being
  // nominated, maybe_nominate() can then turn to the next best succeeded pair.
  if (!success) {
    pair->state = PairState::Failed;
    update_state();
    return;
  }
  pair->state = PairState::Succeeded;
  // Starts the nomination wait; later successes must not extend it.
  if (!first_success_) first_success_ = now_;
  if (transaction.purpose == Purpose::Nomination && remote_) {
    // An outstanding consent request for the old pair would make drive() postpone the first one
    // for the new pair.
    std::erase_if(transactions_, [](const Transaction& t) { return t.purpose == Purpose::Consent; });
    // Both credentials are copied, because consent checks must keep using them after restart() has
    // replaced local_ and emptied remote_.
    selected_ = Selected{pair->path, local_, *remote_, now_, now_ + timing_.consent_interval};
    selected_path_ = pair->path;
    selected_in_this_session_ = true;
    previous_local_.reset();
    consent_lost_ = false;
  }
  update_state();
}

void Agent::on_transaction_timeout(const Transaction& transaction) {
  // Consent is judged by the age of the last response, not by one lost transaction, so the pair's
  // state stays as it is.
  if (transaction.purpose == Purpose::Consent) return;
  if (auto* pair = find_pair(transaction.path)) pair->state = PairState::Failed;
}

void Agent::handle_timeout(Instant now) {
  now_ = std::max(now_, now);
  if (state_ == IceState::Closed) return;
  for (auto it = transactions_.begin(); it != transactions_.end();) {
    if (it->retransmit_at > now_) {
      ++it;
      continue;
    }
    if (it->sends >= kMaxSends) {
      // Copied and erased before the callback, which needs the path but must not depend on the
      // list element.
      const auto transaction = *it;
      it = transactions_.erase(it);
      on_transaction_timeout(transaction);
      continue;
    }
    // The same bytes go out again with the same transaction id, so a response to any copy matches.
    // The count rises before the wait is looked up: the send at 250 ms makes it 2, and the next is
    // due 500 ms later.
    transmits_.push_back({it->path.local, it->path.remote, it->bytes});
    ++it->sends;
    it->retransmit_at = now_ + retransmit_wait(it->sends);
    ++it;
  }
  drive();
}

// Unsent packets are discarded, while queued state changes stay, so poll_state() still delivers
// the final Closed.
void Agent::close() {
  transactions_.clear();
  transmits_.clear();
  triggered_.clear();
  pairs_.clear();
  selected_.reset();
  selected_path_.reset();
  set_state(IceState::Closed);
}

void Agent::drive() {
  if (state_ == IceState::Closed) return;
  // RFC 8445 section 6.1.4.2: one new check per Ta, triggered ones first.
  if (remote_ && now_ >= next_check_) {
    Pair* next = nullptr;
    while (!triggered_.empty() && !next) {
      next = find_pair(triggered_.front());
      triggered_.pop_front();
      // A queued path may have been checked in the ordinary way meanwhile, or lost its pair; both
      // are skipped without using up the pacing slot.
      if (next && next->state != PairState::Waiting) next = nullptr;
    }
    if (!next) {
      for (auto& pair : pairs_) {
        if (pair.state == PairState::Waiting && (!next || pair.priority() > next->priority())) next = &pair;
      }
    }
    if (next) {
      send_check(*next, Purpose::Check);
      // Advances only when a check was sent. After an idle spell the slot is already open, and a
      // new pair is checked at once.
      next_check_ = now_ + timing_.pacing;
    }
  }
  maybe_nominate();
  if (selected_ && now_ >= selected_->next_consent) {
    // One consent transaction runs at a time. While it is unanswered its own retransmissions probe
    // the path, so the next one is put off by an interval.
    if (has_transaction(Purpose::Consent)) selected_->next_consent = now_ + timing_.consent_interval;
    else send_consent();
  }
  update_state();
}

void Agent::maybe_nominate() {
  // One nomination per session. When consent expires the flag stays set, so a new selection then
  // needs restart().
  if (!remote_ || selected_in_this_session_ || has_transaction(Purpose::Nomination)) return;
  const Pair* best = nullptr;
  for (const auto& pair : pairs_) {
    if (pair.state == PairState::Succeeded && (!best || pair.priority() > best->priority())) best = &pair;
  }
  if (!best) return;
  const bool better_pending = std::any_of(pairs_.begin(), pairs_.end(), [&](const Pair& p) {
    return (p.state == PairState::Waiting || p.state == PairState::InProgress) && p.priority() > best->priority();
  });
  // Waits only for a pair that could still win. With the default 200 ms and a first success at
  // 1000 ms, the best pair is nominated at 1200 ms, or sooner if every better one has finished.
  // first_success_ is set here, as a pair reaches Succeeded in the same step that records it.
  if (better_pending && now_ < *first_success_ + timing_.nomination_wait) return;
  send_check(*find_pair(best->path), Purpose::Nomination);
}

// Callers must have checked that remote_ is set, unless this is a consent check, which takes the
// credentials saved in selected_.
void Agent::send_check(Pair& pair, Purpose purpose) {
  const Credentials& remote = (purpose == Purpose::Consent && selected_) ? selected_->remote : *remote_;
  const Credentials& local = (purpose == Purpose::Consent && selected_) ? selected_->local : local_;
  const auto id = stun::crypto::random_transaction_id();
  // The peer expects its own ufrag first. A local priority of 0x7EFFFFFF is announced as
  // 0x6EFFFFFF, the value the peer would give a peer-reflexive candidate learned from this check.
  CheckRequest request{remote.ufrag + ":" + local.ufrag, prflx_priority(pair.local_priority), tie_breaker_,
                       purpose == Purpose::Nomination};
  auto bytes = build_check(id, request, remote.pwd);
  transmits_.push_back({pair.path.local, pair.path.remote, bytes});
  transactions_.push_back({id, purpose, pair.path, std::move(bytes), remote.pwd, now_, now_ + retransmit_wait(1), 1});
  // A nomination repeats the check on a succeeded pair. Keeping that state lets data_path() go on
  // using the pair meanwhile.
  if (purpose != Purpose::Consent && pair.state != PairState::Succeeded) pair.state = PairState::InProgress;
}

void Agent::send_consent() {
  // The selected pair may belong to the previous session, whose pair list is gone.
  Pair pair{selected_->path, {}, 0, 0, PairState::Succeeded};
  if (const auto* known = find_pair(selected_->path)) pair.local_priority = known->local_priority;
  send_check(pair, Purpose::Consent);
  selected_->next_consent = now_ + timing_.consent_interval;
}

bool Agent::has_transaction(Purpose purpose) const {
  return std::any_of(transactions_.begin(), transactions_.end(), [&](const Transaction& t) { return t.purpose == purpose; });
}

// Can be repeated after every change: add_pair() merges a path it already has, so running checks
// are not reset.
void Agent::form_pairs() {
  for (const auto& local : locals_) {
    // A server-reflexive candidate sends from its base: the host candidate's pair covers it.
    const bool redundant = local.kind() == CandidateKind::ServerReflexive &&
                           std::any_of(locals_.begin(), locals_.end(), [&](const Candidate& c) {
                             return c.kind() == CandidateKind::Host && c.addr() == local.base();
                           });
    if (redundant) continue;
    for (const auto& remote : remotes_) add_pair(local, remote);
  }
}

void Agent::add_pair(const Candidate& local, const Candidate& remote) {
  if (local.addr().ip.is_v4() != remote.addr().ip.is_v4()) return;
  Pair pair{{local.send_from(), remote.addr()}, local.addr(), local.priority(), remote.priority(), PairState::Waiting};
  // Pairs are unique by path, and candidates sharing a sending address meet here. The higher
  // priorities win, and local_addr follows the winning local candidate, which is what
  // invalidate_local_candidate() compares.
  if (auto* existing = find_pair(pair.path)) {
    existing->remote_priority = std::max(existing->remote_priority, remote.priority());
    if (local.priority() > existing->local_priority) {
      existing->local_addr = local.addr();
      existing->local_priority = local.priority();
    }
    return;
  }
  if (pairs_.size() >= kMaxPairs) return;
  pairs_.push_back(pair);
}

// The pointer holds until pairs_ next grows or shrinks, so callers look up again after add_pair().
Agent::Pair* Agent::find_pair(const Path& path) {
  const auto it = std::find_if(pairs_.begin(), pairs_.end(), [&](const Pair& p) { return p.path == path; });
  return it == pairs_.end() ? nullptr : &*it;
}

// Before nomination the best succeeded pair already carries data. After a restart the old selected
// path takes precedence until a new nomination replaces it.
std::optional<Path> Agent::data_path() const {
  if (selected_path_) return selected_path_;
  const Pair* best = nullptr;
  for (const auto& pair : pairs_) {
    if (pair.state == PairState::Succeeded && (!best || pair.priority() > best->priority())) best = &pair;
  }
  if (!best) return std::nullopt;
  return best->path;
}

bool Agent::knows_remote(const SocketAddress& address) const {
  // Tested separately because restart() empties pairs_ while the selected path is still in use.
  if (selected_path_ && selected_path_->remote == address) return true;
  return std::any_of(pairs_.begin(), pairs_.end(), [&](const Pair& p) { return p.path.remote == address; });
}

void Agent::update_state() {
  if (state_ == IceState::Closed) return;
  // Expiry is handled before the state is chosen, so the branches below see the pair as gone. By
  // default the pair turns Disconnected after 5 s without a response and is dropped after 30 s.
  if (selected_ && now_ - selected_->last_consent >= timing_.consent_lifetime) {
    // RFC 7675 section 5.1: consent expired; nothing more may be sent on that pair.
    std::erase_if(transactions_, [](const Transaction& t) { return t.purpose == Purpose::Consent; });
    selected_.reset();
    selected_path_.reset();
    consent_lost_ = true;
  }
  const bool checking_left =
      !triggered_.empty() || std::any_of(pairs_.begin(), pairs_.end(), [](const Pair& p) {
        return p.state == PairState::Waiting || p.state == PairState::InProgress;
      });
  // RFC 8445 section 8.1.2: the check list has failed once every pair in it has.
  const bool all_failed = !pairs_.empty() && !checking_left &&
                          std::all_of(pairs_.begin(), pairs_.end(), [](const Pair& p) { return p.state == PairState::Failed; });
  if (selected_) {
    if (now_ - selected_->last_consent >= timing_.disconnected_after) set_state(IceState::Disconnected);
    // After a restart the old pair carries the data until the new session nominates, or fails.
    else if (!selected_in_this_session_) set_state(!remote_ ? state_ : all_failed ? IceState::Failed : IceState::Checking);
    else set_state(checking_left ? IceState::Connected : IceState::Completed);
  } else if (consent_lost_) {
    // The flag holds the agent in Failed until a later nomination succeeds.
    set_state(IceState::Failed);
  } else if (remote_) {
    // An empty pair list does not count as failed, since candidates may still arrive. After a
    // disconnected pair was removed, the state stays Disconnected until there is something to
    // check.
    if (all_failed) set_state(IceState::Failed);
    else if (state_ != IceState::Disconnected || checking_left) set_state(IceState::Checking);
  }
}

void Agent::set_state(IceState state) {
  // update_state() runs after nearly every input; this test keeps repeated results out of the
  // queue, so the caller sees transitions only.
  if (state == state_) return;
  state_ = state;
  state_changes_.push_back(state);
}

std::optional<Transmit> Agent::poll_transmit() {
  if (transmits_.empty()) return std::nullopt;
  auto transmit = std::move(transmits_.front());
  transmits_.pop_front();
  return transmit;
}

std::optional<IceState> Agent::poll_state() {
  if (state_changes_.empty()) return std::nullopt;
  const auto state = state_changes_.front();
  state_changes_.pop_front();
  return state;
}

Instant Agent::next_timeout() const {
  if (state_ == IceState::Closed) return Instant::max();
  Instant next = Instant::max();
  for (const auto& transaction : transactions_) next = std::min(next, transaction.retransmit_at);
  const bool waiting = !triggered_.empty() ||
                       std::any_of(pairs_.begin(), pairs_.end(), [](const Pair& p) { return p.state == PairState::Waiting; });
  if (remote_ && waiting) next = std::min(next, next_check_);
  // Wakes the agent when the wait for a better pair ends, even if no packet arrives.
  if (remote_ && first_success_ && !selected_in_this_session_ && !has_transaction(Purpose::Nomination))
    next = std::min(next, *first_success_ + timing_.nomination_wait);
  if (selected_) {
    next = std::min(next, selected_->next_consent);
    const auto quiet_until = selected_->last_consent + timing_.disconnected_after;
    // Aims at the next consent threshold still ahead. With the last response at 10 s it gives 15 s
    // for the disconnect, and from then on 40 s for the expiry.
    next = std::min(next, quiet_until > now_ ? quiet_until : selected_->last_consent + timing_.consent_lifetime);
  }
  // An overdue deadline is reported as now_, not as a time in the past.
  return std::max(next, now_);
}

}  // namespace ovindra::rtc::ice
