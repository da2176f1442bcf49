// Feeds arbitrary bytes to every reader of network bytes in the STUN and TURN client: the
// message parser and its accessors, ChannelData, the stream framer and the allocation.

#include <cstddef>
#include <cstdint>
#include <span>

#include "rtc/stun/codec.hpp"
#include "webrtc/turn/allocation.hpp"
#include "webrtc/turn/binding.hpp"
#include "webrtc/turn/framing.hpp"

using namespace ovindra::webrtc::turn;

namespace {

// Runs the accessors on whatever parses, whether or not the integrity or fingerprint check would
// hold. It serves both the whole input and the frames cut from the stream.
void read_message(std::span<const std::uint8_t> bytes) {
  const auto message = ovindra::rtc::stun::codec::parse_message(bytes);
  if (!message) return;
  for (const auto& attribute : message->attributes()) {
    // Each value is decoded as an address with and without the transaction id, whatever the
    // attribute's type, so lengths that do not fit an address are tried too.
    const auto value = message->value(attribute);
    (void)ovindra::rtc::stun::codec::decode_xor_address(value, &message->transaction_id());
    (void)ovindra::rtc::stun::codec::decode_xor_address(value, nullptr);
  }
  (void)ovindra::rtc::stun::codec::mapped_address(*message);
  (void)ovindra::rtc::stun::codec::string_attribute(*message, ovindra::rtc::stun::codec::attr::kRealm);
  (void)ovindra::rtc::stun::codec::error_code(*message);
  (void)ovindra::rtc::stun::codec::u32_attribute(*message, ovindra::rtc::stun::codec::attr::kLifetime);
  (void)ovindra::rtc::stun::codec::verify_integrity(*message, ovindra::rtc::stun::crypto::short_term_key("password"));
  (void)ovindra::rtc::stun::codec::verify_fingerprint(*message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  read_message(bytes);
  (void)ovindra::rtc::stun::codec::parse_channel_data(bytes);
  // A STUN header is 20 bytes with the transaction id from byte 8. Taking the id from the input
  // itself lets a response get past the id comparison.
  if (size >= 20) {
    ovindra::rtc::stun::codec::TransactionId id{};
    std::copy_n(data + 8, id.size(), id.begin());
    (void)parse_binding_response(bytes, id);
  }

  // The first byte chooses where the stream is cut into reads.
  framing::StreamFramer framer;
  // Steps are 1 to 64 bytes: a first byte of 70 gives 7. Empty input has no first byte to look at.
  const std::size_t step = size ? 1 + data[0] % 64 : 1;
  for (std::size_t at = 0; at < size; at += step) {
    // The last piece is cut to what remains, because subspan must not reach past the end.
    framer.append(bytes.subspan(at, std::min(step, size - at)));
    // One append can complete several frames, so they are taken until something other than a frame
    // comes back. The frame pointer looks into next and is valid only until next is assigned
    // again.
    for (auto next = framer.next(); auto* frame = std::get_if<framing::StreamFramer::Frame>(&next); next = framer.next())
      read_message(frame->bytes);
  }

  TurnAllocation allocation(false, *ovindra::rtc::SocketAddress::parse("192.0.0.1:3478"), "user", "secret");
  const Instant now{};
  allocation.start(now);
  allocation.handle_message(bytes, now);
  // Output is drained until the allocation has nothing left but a time to wait for.
  while (!std::holds_alternative<Timeout>(allocation.poll_output())) {
  }
  return 0;
}
