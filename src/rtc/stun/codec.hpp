#pragma once
// STUN messages (RFC 5389), the TURN attributes and ChannelData frames (RFC 5766).
// Pure: no I/O, no clock; reading refers to the caller's bytes and copies nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/stun/address.hpp"
#include "rtc/stun/crypto.hpp"

namespace ovindra::rtc::stun::codec {

using Bytes = std::vector<std::uint8_t>;
using crypto::TransactionId;

inline constexpr std::uint32_t kMagicCookie = 0x2112A442;
inline constexpr std::size_t kHeaderSize = 20;

namespace method {
inline constexpr std::uint16_t kBinding = 0x001;
inline constexpr std::uint16_t kAllocate = 0x003;
inline constexpr std::uint16_t kRefresh = 0x004;
inline constexpr std::uint16_t kSend = 0x006;
inline constexpr std::uint16_t kData = 0x007;
inline constexpr std::uint16_t kCreatePermission = 0x008;
inline constexpr std::uint16_t kChannelBind = 0x009;
}  // namespace method

enum class MessageClass : std::uint8_t { Request = 0, Indication = 1, SuccessResponse = 2, ErrorResponse = 3 };

namespace attr {
inline constexpr std::uint16_t kMappedAddress = 0x0001;
inline constexpr std::uint16_t kUsername = 0x0006;
inline constexpr std::uint16_t kMessageIntegrity = 0x0008;
inline constexpr std::uint16_t kErrorCode = 0x0009;
inline constexpr std::uint16_t kChannelNumber = 0x000C;
inline constexpr std::uint16_t kLifetime = 0x000D;
inline constexpr std::uint16_t kXorPeerAddress = 0x0012;
inline constexpr std::uint16_t kData = 0x0013;
inline constexpr std::uint16_t kRealm = 0x0014;
inline constexpr std::uint16_t kNonce = 0x0015;
inline constexpr std::uint16_t kXorRelayedAddress = 0x0016;
inline constexpr std::uint16_t kRequestedTransport = 0x0019;
inline constexpr std::uint16_t kXorMappedAddress = 0x0020;
inline constexpr std::uint16_t kPriority = 0x0024;
inline constexpr std::uint16_t kUseCandidate = 0x0025;
inline constexpr std::uint16_t kSoftware = 0x8022;
inline constexpr std::uint16_t kFingerprint = 0x8028;
inline constexpr std::uint16_t kIceControlled = 0x8029;
inline constexpr std::uint16_t kIceControlling = 0x802A;
}  // namespace attr

// Method and class interleaved into the 14-bit type (RFC 5389, section 6).
std::uint16_t message_type(std::uint16_t method, MessageClass message_class);

struct StunAttribute {
  std::size_t offset;  // of the attribute's header within the message
  std::uint16_t length;
  std::uint16_t type;
};

// A parsed view of one received message: offsets into the bytes it was parsed from,
// which must outlive it.
class StunMessage {
 public:
  std::uint16_t method() const { return method_; }
  MessageClass message_class() const { return class_; }
  const TransactionId& transaction_id() const { return transaction_id_; }
  std::size_t total_length() const { return bytes_.size(); }
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  const std::vector<StunAttribute>& attributes() const { return attributes_; }

  // The first attribute of that type; later duplicates are ignored.
  const StunAttribute* find(std::uint16_t type) const;
  std::span<const std::uint8_t> value(const StunAttribute& attribute) const;
  std::optional<std::span<const std::uint8_t>> value_of(std::uint16_t type) const;

 private:
  friend std::optional<StunMessage> parse_message(std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> bytes_;
  std::uint16_t method_ = 0;
  MessageClass class_ = MessageClass::Request;
  TransactionId transaction_id_{};
  std::vector<StunAttribute> attributes_;
};

// Nothing when the bytes are not a well-formed message; bytes after it are ignored.
std::optional<StunMessage> parse_message(std::span<const std::uint8_t> bytes);

// XOR-MAPPED-ADDRESS, else MAPPED-ADDRESS.
std::optional<SocketAddress> mapped_address(const StunMessage& message);
// A plain address value without a transaction id, the XOR form with one.
std::optional<SocketAddress> decode_xor_address(std::span<const std::uint8_t> value,
                                                const TransactionId* transaction_id);
std::optional<SocketAddress> xor_address_attribute(const StunMessage& message, std::uint16_t type);
// Invalid UTF-8 becomes U+FFFD.
std::optional<std::string> string_attribute(const StunMessage& message, std::uint16_t type);
// (class & 7) * 100 + number, from an ERROR-CODE of at least 4 bytes.
std::optional<int> error_code(const StunMessage& message);
// A 32-bit attribute such as LIFETIME, from a value of at least 4 bytes.
std::optional<std::uint32_t> u32_attribute(const StunMessage& message, std::uint16_t type);

// The first MESSAGE-INTEGRITY matches HMAC-SHA1 under the key (long-term or short-term).
bool verify_integrity(const StunMessage& message, std::span<const std::uint8_t> key);
bool has_fingerprint(const StunMessage& message);
// The first FINGERPRINT is 4 bytes, last, and matches; a message without one passes.
bool verify_fingerprint(const StunMessage& message);

// Building: a buffer that starts with the header and grows attribute by attribute.
Bytes start_message(std::uint16_t type, const TransactionId& transaction_id);
void append_attribute(Bytes& buffer, std::uint16_t type, std::span<const std::uint8_t> value);
void append_u32_attribute(Bytes& buffer, std::uint16_t type, std::uint32_t value);
void append_string_attribute(Bytes& buffer, std::uint16_t type, std::string_view value);
// The XOR form under the buffer's own transaction id.
void append_xor_address(Bytes& buffer, std::uint16_t type, const SocketAddress& address);
void append_message_integrity(Bytes& buffer, std::span<const std::uint8_t> key);
// Always the last attribute.
void append_fingerprint(Bytes& buffer);

// ChannelData: a TURN channel number lies in 0x4000-0x7FFF.
inline bool is_channel_number(std::uint16_t channel) { return channel >= 0x4000 && channel <= 0x7FFF; }
// On a stream the frame is padded to 4; over UDP it is not.
Bytes channel_data(std::uint16_t channel, std::span<const std::uint8_t> data, bool stream);
struct ChannelData {
  std::uint16_t channel;
  std::span<const std::uint8_t> data;
};
// Nothing unless the first byte is 0x40-0x7F and the data fit; padding after it is ignored.
std::optional<ChannelData> parse_channel_data(std::span<const std::uint8_t> bytes);

}  // namespace ovindra::rtc::stun::codec
