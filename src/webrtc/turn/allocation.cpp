#include "webrtc/turn/allocation.hpp"
#include "webrtc/turn/public_ipv4.hpp"

#include <algorithm>
#include <vector>

namespace ovindra::webrtc::turn {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kUdpRto = 500ms;
constexpr std::chrono::milliseconds kStreamRto = 10s;
constexpr int kUdpMaxSends = 6;
constexpr int kStaleNonceRetries = 3;
constexpr std::uint32_t kDefaultLifetimeS = 600;
constexpr auto kPermissionRefresh = 240s;  // permissions last 300 s on the server
constexpr auto kChannelRefresh = 540s;     // channels last 600 s
constexpr auto kRefreshRetry = 5s;
constexpr auto kReleaseWait = 2s;
constexpr std::uint16_t kChannelLimit = 0x5000;
constexpr std::uint8_t kUdpProtocol = 17;

const char* const kRefused = "refused by the TURN server";

}  // namespace

std::size_t TurnAllocation::TransactionIdHash::operator()(const rtc::stun::codec::TransactionId& id) const noexcept {
  std::size_t seed = 0;
  for (const auto byte : id) seed = seed * 131 + byte;
  return seed;
}

TurnAllocation::TurnAllocation(bool stream, rtc::SocketAddress server, std::string username, std::string credential)
    : stream_(stream), server_(server), username_(std::move(username)), credential_(std::move(credential)) {}

void TurnAllocation::start(Instant now) {
  if (state_ != AllocationState::New) return;
  state_ = AllocationState::Allocating;
  send_request(Allocate{}, 0, now);
}

rtc::stun::codec::Bytes TurnAllocation::encode_request(const Request& request) const {
  using namespace rtc::stun::codec;
  const auto method = std::visit(
      [](const auto& r) -> std::uint16_t {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Allocate>) return method::kAllocate;
        if constexpr (std::is_same_v<R, Refresh>) return method::kRefresh;
        if constexpr (std::is_same_v<R, CreatePermission>) return method::kCreatePermission;
        if constexpr (std::is_same_v<R, ChannelBind>) return method::kChannelBind;
      },
      request);
  auto buffer = start_message(message_type(method, MessageClass::Request), rtc::stun::crypto::random_transaction_id());
  std::visit(
      [&buffer](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Allocate>) {
          const std::uint8_t transport[4] = {kUdpProtocol, 0, 0, 0};
          append_attribute(buffer, attr::kRequestedTransport, transport);
        } else if constexpr (std::is_same_v<R, Refresh>) {
          append_u32_attribute(buffer, attr::kLifetime, r.lifetime_s);
        } else if constexpr (std::is_same_v<R, CreatePermission>) {
          append_xor_address(buffer, attr::kXorPeerAddress, rtc::SocketAddress{r.peer, 0});
        } else {
          const std::uint8_t number[4] = {static_cast<std::uint8_t>(r.channel >> 8),
                                          static_cast<std::uint8_t>(r.channel), 0, 0};
          append_attribute(buffer, attr::kChannelNumber, number);
          append_xor_address(buffer, attr::kXorPeerAddress, r.peer);
        }
      },
      request);
  if (key_ && realm_ && nonce_) {
    append_string_attribute(buffer, attr::kUsername, username_);
    append_string_attribute(buffer, attr::kRealm, *realm_);
    append_string_attribute(buffer, attr::kNonce, *nonce_);
    append_message_integrity(buffer, *key_);
  }
  append_fingerprint(buffer);
  return buffer;
}

void TurnAllocation::send_request(Request request, int stale_nonce_retries, Instant now) {
  auto message = encode_request(request);
  rtc::stun::codec::TransactionId id{};
  std::copy_n(message.begin() + 8, id.size(), id.begin());
  const Duration rto = stream_ ? kStreamRto : kUdpRto;
  outgoing_.push_back(message);
  transactions_.insert_or_assign(id, Transaction{std::move(message), rto, now + rto, 1, stale_nonce_retries,
                                                 std::move(request)});
}

void TurnAllocation::handle_message(std::span<const std::uint8_t> bytes, Instant now) {
  if (is_final()) return;
  if (bytes.size() >= 4 && bytes[0] >= 0x40 && bytes[0] <= 0x4F) {
    on_channel_data(bytes);
    return;
  }
  const auto message = rtc::stun::codec::parse_message(bytes);
  if (!message || !rtc::stun::codec::verify_fingerprint(*message)) return;
  const auto message_class = message->message_class();
  if (message_class == rtc::stun::codec::MessageClass::Indication) {
    if (message->method() == rtc::stun::codec::method::kData) on_data_indication(*message);
    return;
  }
  if (message_class == rtc::stun::codec::MessageClass::Request) return;

  const auto found = transactions_.find(message->transaction_id());
  if (found == transactions_.end()) return;  // late, duplicate or foreign
  if (message_class == rtc::stun::codec::MessageClass::SuccessResponse) {
    // Once we hold the key, only an answer the server signed counts; the transaction keeps running.
    if (key_ && !rtc::stun::codec::verify_integrity(*message, *key_)) return;
    const auto transaction = std::move(found->second);
    transactions_.erase(found);
    on_success(*message, transaction, now);
  } else {
    auto transaction = std::move(found->second);
    transactions_.erase(found);
    on_error_response(*message, std::move(transaction), now);
  }
}

void TurnAllocation::on_channel_data(std::span<const std::uint8_t> bytes) {
  const auto frame = rtc::stun::codec::parse_channel_data(bytes);
  if (!frame) return;
  const auto peer = channel_peers_.find(frame->channel);
  if (peer == channel_peers_.end()) return;
  events_.push_back(PeerData{peer->second, rtc::stun::codec::Bytes(frame->data.begin(), frame->data.end())});
}

void TurnAllocation::on_data_indication(const rtc::stun::codec::StunMessage& message) {
  const auto peer = rtc::stun::codec::xor_address_attribute(message, rtc::stun::codec::attr::kXorPeerAddress);
  const auto data = message.value_of(rtc::stun::codec::attr::kData);
  if (!peer || !data) return;
  events_.push_back(PeerData{*peer, rtc::stun::codec::Bytes(data->begin(), data->end())});
}

void TurnAllocation::on_success(const rtc::stun::codec::StunMessage& message, const Transaction& transaction, Instant now) {
  std::visit(
      [&](const auto& request) {
        using R = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<R, Allocate>) {
          const auto relay = rtc::stun::codec::xor_address_attribute(message, rtc::stun::codec::attr::kXorRelayedAddress);
          if (!relay) {
            fail("the TURN server sent no relay address", std::nullopt);
            return;
          }
          const auto lifetime = rtc::stun::codec::u32_attribute(message, rtc::stun::codec::attr::kLifetime).value_or(kDefaultLifetimeS);
          state_ = AllocationState::Ready;
          relay_ = relay;
          set_refresh_deadline(lifetime, now);
          events_.push_back(RelayReady{*relay, rtc::stun::codec::mapped_address(message), lifetime});
          for (auto& [peer, permission] : permissions_)
            if (permission.state == PermissionState::Pending) send_request(CreatePermission{peer}, 0, now);
        } else if constexpr (std::is_same_v<R, Refresh>) {
          if (request.lifetime_s == 0) {
            finish_release();
          } else {
            set_refresh_deadline(rtc::stun::codec::u32_attribute(message, rtc::stun::codec::attr::kLifetime).value_or(kDefaultLifetimeS),
                                 now);
          }
        } else if constexpr (std::is_same_v<R, CreatePermission>) {
          if (const auto found = permissions_.find(request.peer); found != permissions_.end())
            found->second = Permission{PermissionState::Installed, now + kPermissionRefresh};
        } else {
          if (const auto found = channels_.find(request.peer); found != channels_.end()) {
            found->second.bound = true;
            found->second.deadline = now + kChannelRefresh;
          }
        }
      },
      transaction.request);
}

void TurnAllocation::remember_realm(const std::string& realm) {
  realm_ = realm;
  key_ = rtc::stun::crypto::long_term_key(username_, realm, credential_);
}

void TurnAllocation::on_error_response(const rtc::stun::codec::StunMessage& message, Transaction transaction, Instant now) {
  const auto code = rtc::stun::codec::error_code(message);
  if (!code) {
    fail_request(transaction.request, kRefused, std::nullopt, now);
    return;
  }
  if (*code == 401) {
    if (key_) {
      fail_request(transaction.request, kRefused, 401, now);
      return;
    }
    auto realm = rtc::stun::codec::string_attribute(message, rtc::stun::codec::attr::kRealm);
    auto nonce = rtc::stun::codec::string_attribute(message, rtc::stun::codec::attr::kNonce);
    if (!realm || !nonce) {
      fail_request(transaction.request, "401 without realm", 401, now);
      return;
    }
    remember_realm(*realm);
    nonce_ = std::move(nonce);
    send_request(std::move(transaction.request), transaction.stale_nonce_retries, now);
    return;
  }
  if (*code == 438) {
    if (transaction.stale_nonce_retries >= kStaleNonceRetries) {
      fail_request(transaction.request, kRefused, 438, now);
      return;
    }
    if (auto nonce = rtc::stun::codec::string_attribute(message, rtc::stun::codec::attr::kNonce)) nonce_ = std::move(nonce);
    if (const auto realm = rtc::stun::codec::string_attribute(message, rtc::stun::codec::attr::kRealm); realm && realm != realm_)
      remember_realm(*realm);
    send_request(std::move(transaction.request), transaction.stale_nonce_retries + 1, now);
    return;
  }
  fail_request(transaction.request, kRefused, code, now);
}

void TurnAllocation::fail_request(const Request& request, const std::string& message, std::optional<int> code,
                                  Instant now) {
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Allocate>) {
          fail(message, code);
        } else if constexpr (std::is_same_v<R, Refresh>) {
          if (r.lifetime_s == 0) {
            finish_release();
          } else if (!code && state_ == AllocationState::Ready) {
            refresh_deadline_ = now + kRefreshRetry;
          } else {
            fail("the TURN server refused to extend the relay", code);
          }
        } else if constexpr (std::is_same_v<R, CreatePermission>) {
          if (code) {
            if (const auto found = permissions_.find(r.peer); found != permissions_.end())
              found->second.state = PermissionState::Refused;
            events_.push_back(PermissionRefused{r.peer, *code});
          } else {
            permissions_.erase(r.peer);  // asked again with the next data for that peer
          }
        } else {
          if (const auto found = channels_.find(r.peer); found != channels_.end()) {
            found->second.bound = false;
            found->second.failed = true;
          }
        }
      },
      request);
}

void TurnAllocation::fail(std::string message, std::optional<int> code) {
  if (is_final()) return;
  state_ = AllocationState::Failed;
  transactions_.clear();
  refresh_deadline_.reset();
  release_deadline_.reset();
  events_.push_back(AllocationFailed{std::move(message), code});
}

void TurnAllocation::finish_release() {
  if (is_final()) return;
  state_ = AllocationState::Released;
  transactions_.clear();
  refresh_deadline_.reset();
  release_deadline_.reset();
  events_.push_back(Released{});
}

void TurnAllocation::set_refresh_deadline(std::uint32_t lifetime_s, Instant now) {
  const Duration lifetime = std::chrono::seconds(lifetime_s);
  const Duration margin = std::min<Duration>(lifetime, std::chrono::seconds(120)) / 2;
  refresh_deadline_ = now + lifetime - margin;
}

void TurnAllocation::handle_timeout(Instant now) {
  if (is_final()) return;
  if (release_deadline_ && *release_deadline_ <= now) {
    finish_release();
    return;
  }
  std::vector<rtc::stun::codec::TransactionId> expired;
  for (const auto& [id, transaction] : transactions_)
    if (transaction.deadline <= now) expired.push_back(id);
  for (const auto& id : expired) retransmit_or_fail(id, now);
  if (state_ == AllocationState::Ready) refresh_due_records(now);
}

void TurnAllocation::retransmit_or_fail(const rtc::stun::codec::TransactionId& id, Instant now) {
  const auto found = transactions_.find(id);
  if (found == transactions_.end()) return;  // an earlier failure dropped it
  auto& transaction = found->second;
  if (!stream_ && transaction.sends < kUdpMaxSends) {
    transaction.rto *= 2;
    transaction.deadline = now + transaction.rto;
    transaction.sends += 1;
    outgoing_.push_back(transaction.message);
    return;
  }
  const auto request = std::move(transaction.request);
  transactions_.erase(found);
  fail_request(request, "no answer from the TURN server", std::nullopt, now);
}

void TurnAllocation::refresh_due_records(Instant now) {
  if (refresh_deadline_ && *refresh_deadline_ <= now) {
    refresh_deadline_.reset();
    send_request(Refresh{kDefaultLifetimeS}, 0, now);
  }
  for (auto& [peer, permission] : permissions_) {
    if (permission.state == PermissionState::Installed && permission.deadline <= now) {
      permission.state = PermissionState::Pending;
      send_request(CreatePermission{peer}, 0, now);
    }
  }
  for (auto& [peer, channel] : channels_) {
    if (channel.bound && !channel.failed && channel.deadline <= now) {
      channel.deadline = now + kChannelRefresh;
      send_request(ChannelBind{peer, channel.number}, 0, now);  // stays bound meanwhile
    }
  }
}

std::optional<Instant> TurnAllocation::next_deadline() const {
  if (is_final()) return std::nullopt;
  std::optional<Instant> earliest;
  const auto consider = [&earliest](Instant at) {
    if (!earliest || at < *earliest) earliest = at;
  };
  for (const auto& [id, transaction] : transactions_) consider(transaction.deadline);
  if (release_deadline_) consider(*release_deadline_);
  // Records are only refreshed while ready; elsewhere their deadlines would only wake us for nothing.
  if (state_ == AllocationState::Ready) {
    if (refresh_deadline_) consider(*refresh_deadline_);
    for (const auto& [peer, permission] : permissions_)
      if (permission.state == PermissionState::Installed) consider(permission.deadline);
    for (const auto& [peer, channel] : channels_)
      if (channel.bound && !channel.failed) consider(channel.deadline);
  }
  return earliest;
}

AllocationOutput TurnAllocation::poll_output() {
  if (!outgoing_.empty()) {
    Transmit transmit{std::move(outgoing_.front())};
    outgoing_.pop_front();
    return transmit;
  }
  if (!events_.empty()) {
    TurnEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  return Timeout{next_deadline().value_or(Instant::max())};
}

void TurnAllocation::add_permission(const rtc::IpAddress& peer, Instant now) {
  if (!is_public_ipv4(peer) || peer == server_.ip || permissions_.contains(peer)) return;
  permissions_.emplace(peer, Permission{PermissionState::Pending, now + kPermissionRefresh});
  if (state_ == AllocationState::Ready) send_request(CreatePermission{peer}, 0, now);
}

std::optional<rtc::stun::codec::Bytes> TurnAllocation::send_to_peer(const rtc::SocketAddress& peer,
                                                         std::span<const std::uint8_t> data, Instant now) {
  using namespace rtc::stun::codec;
  if (state_ != AllocationState::Ready) return std::nullopt;
  add_permission(peer.ip, now);
  const auto found = channels_.find(peer);
  if (found != channels_.end() && found->second.bound && !found->second.failed)
    return channel_data(found->second.number, data, stream_);
  if (found == channels_.end() && next_channel_ < kChannelLimit) {
    const auto number = next_channel_++;
    channels_.emplace(peer, Channel{number, now + kChannelRefresh});
    channel_peers_.emplace(number, peer);
    send_request(ChannelBind{peer, number}, 0, now);
  }
  auto indication = start_message(message_type(method::kSend, MessageClass::Indication), rtc::stun::crypto::random_transaction_id());
  append_xor_address(indication, attr::kXorPeerAddress, peer);
  append_attribute(indication, attr::kData, data);
  append_fingerprint(indication);
  return indication;
}

void TurnAllocation::release(Instant now) {
  switch (state_) {
    case AllocationState::New:
    case AllocationState::Allocating:
      finish_release();
      return;
    case AllocationState::Ready:
      state_ = AllocationState::Releasing;
      transactions_.clear();
      refresh_deadline_.reset();
      release_deadline_ = now + kReleaseWait;
      send_request(Refresh{0}, 0, now);
      return;
    case AllocationState::Releasing:
    case AllocationState::Released:
    case AllocationState::Failed:
      return;
  }
}

}  // namespace ovindra::webrtc::turn
