/*
 * Runs STUN Binding exchanges: it encodes requests, keeps the unanswered ones in a shared list and
 * reads the mapped address out of replies. Starting a request queues its first send; incoming
 * bytes are matched to the list by transaction id, and the timeout handler resends or gives up
 * what is due. Sends and results wait in two queues that the owner drains after each call, sends
 * first, until it is told when to call the timeout handler next.
 */
#include "webrtc/turn/binding.hpp"

#include <algorithm>

namespace ovindra::webrtc::turn {
namespace {

using namespace std::chrono_literals;

// Big-endian, as on the wire. The caller must already know that at + 1 lies inside the bytes.
std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// The wait after the n-th send (1-based); after the last one the request waits for its final time.
std::optional<std::chrono::milliseconds> wait_after_send(int sends) {
  switch (sends) {
    case 1: return 500ms;
    case 2: return 1000ms;
    case 3: return 2000ms;
    default: return std::nullopt;
  }
}

}  // namespace

rtc::stun::codec::Bytes binding_request(const rtc::stun::codec::TransactionId& transaction_id) {
  return rtc::stun::codec::start_message(rtc::stun::codec::message_type(rtc::stun::codec::method::kBinding, rtc::stun::codec::MessageClass::Request),
                              transaction_id);
}

std::optional<rtc::SocketAddress> parse_binding_response(std::span<const std::uint8_t> bytes,
                                                    const rtc::stun::codec::TransactionId& transaction_id) {
  // The size test comes first because the header reads below use fixed offsets. 0x0101 is a
  // Binding success; a Binding error (0x0111) is refused here.
  if (bytes.size() < rtc::stun::codec::kHeaderSize || read_u16(bytes, 0) != 0x0101) return std::nullopt;
  if (read_u16(bytes, 4) != rtc::stun::codec::kMagicCookie >> 16 || read_u16(bytes, 6) != (rtc::stun::codec::kMagicCookie & 0xFFFF))
    return std::nullopt;
  if (!std::equal(transaction_id.begin(), transaction_id.end(), bytes.begin() + 8)) return std::nullopt;
  // Bytes after the declared length are ignored, while a message shorter than it is refused.
  const std::size_t end = rtc::stun::codec::kHeaderSize + read_u16(bytes, 2);
  if (bytes.size() < end) return std::nullopt;

  std::optional<rtc::SocketAddress> plain;
  for (std::size_t at = rtc::stun::codec::kHeaderSize; at + 4 <= end;) {
    const auto type = read_u16(bytes, at);
    const std::size_t length = read_u16(bytes, at + 2);
    // An attribute that overruns the message discards the whole answer, even if a plain address
    // was already found.
    if (at + 4 + length > end) return std::nullopt;
    const auto value = bytes.subspan(at + 4, length);
    const bool usable_v4 = length >= 8 && value[1] == 1;
    // Returns at once, so the XOR form wins even when a plain address came earlier; of several
    // plain ones the first is kept.
    if (usable_v4 && type == rtc::stun::codec::attr::kXorMappedAddress) return rtc::stun::codec::decode_xor_address(value, &transaction_id);
    if (usable_v4 && type == rtc::stun::codec::attr::kMappedAddress && !plain) plain = rtc::stun::codec::decode_xor_address(value, nullptr);
    // Values are padded to 4 bytes: a length of 5 advances by 4 + 8 = 12. If padding is absent at
    // the end, this steps past the end and the loop stops.
    at += 4 + ((length + 3) & ~std::size_t{3});
  }
  return plain;
}

BindingClient::BindingClient(bool stream, std::chrono::milliseconds give_up_after)
    : stream_(stream), give_up_after_(give_up_after) {}

void BindingClient::start(const rtc::SocketAddress& server, Instant now) {
  const auto id = rtc::stun::crypto::random_transaction_id();
  const auto final = now + give_up_after_;
  const auto wait = stream_ ? std::nullopt : wait_after_send(1);
  // On a stream the first due time is already the final one, so the request is never resent. Over
  // UDP a short limit cuts the wait: with 300 ms the request ends before the 500 ms resend.
  requests_.push_back({id, server, wait ? std::min(final, now + *wait) : final, final, 1});
  outgoing_.push_back({server, binding_request(id)});
}

// Matches by transaction id alone, so an error answer to a pending request also returns true,
// without an event.
bool BindingClient::handle_message(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < rtc::stun::codec::kHeaderSize) return false;
  const auto found = std::find_if(requests_.begin(), requests_.end(), [&](const Request& request) {
    return std::equal(request.id.begin(), request.id.end(), bytes.begin() + 8);
  });
  if (found == requests_.end()) return false;
  // An error or a malformed answer leaves the request pending until it is given up.
  if (const auto mapped = parse_binding_response(bytes, found->id)) {
    // The event copies the server before the erase destroys the request it comes from.
    events_.push_back(Succeeded{found->server, *mapped});
    requests_.erase(found);
  }
  return true;
}

void BindingClient::handle_timeout(Instant now) {
  for (auto it = requests_.begin(); it != requests_.end();) {
    if (it->next_send > now) {
      ++it;
      continue;
    }
    // Tested before resending, so a call that comes late gives the request up instead of sending
    // it again.
    if (now >= it->final) {
      events_.push_back(TimedOut{it->server});
      it = requests_.erase(it);
      continue;
    }
    // Looks up the wait for the send about to happen: at 0.5 s sends is 1, so the second send
    // waits 1000 ms and the next is due at 1.5 s.
    const auto wait = stream_ ? std::nullopt : wait_after_send(it->sends + 1);
    if (!stream_ && it->sends < 4) {
      // The resend keeps its transaction id, so an answer to any of the copies settles the
      // request.
      outgoing_.push_back({it->server, binding_request(it->id)});
      it->sends += 1;
    }
    // Counted from now, not from the planned time, so a late call shifts the later resends but not
    // the final time.
    it->next_send = wait ? std::min(it->final, now + *wait) : it->final;
    ++it;
  }
}

std::optional<Instant> BindingClient::next_deadline() const {
  if (requests_.empty()) return std::nullopt;
  return std::min_element(requests_.begin(), requests_.end(), [](const Request& a, const Request& b) {
           return a.next_send < b.next_send;
         })->next_send;
}

BindingClient::Output BindingClient::poll_output() {
  if (!outgoing_.empty()) {
    auto send = std::move(outgoing_.front());
    outgoing_.erase(outgoing_.begin());
    return send;
  }
  if (!events_.empty()) {
    auto event = std::move(events_.front());
    events_.erase(events_.begin());
    return event;
  }
  return Timeout{next_deadline().value_or(Instant::max())};
}

}  // namespace ovindra::webrtc::turn
