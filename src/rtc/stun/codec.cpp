/*
 * Reads and writes STUN messages and TURN ChannelData frames as plain bytes. parse_message checks
 * the framing and indexes the attributes, and the lookup and verify functions then work from that
 * index on the same bytes. Writing starts with start_message, after which each append call adds
 * one attribute and brings the header's length up to date. Order matters at the end: the integrity
 * attribute covers what precedes it, and the fingerprint has to be the final one.
 */
#include "rtc/stun/codec.hpp"

#include <algorithm>

#include "utils/text/utf8.hpp"

namespace ovindra::rtc::stun::codec {
namespace {

constexpr std::uint32_t kFingerprintXor = 0x5354554E;

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

void write_u16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 8);
  out[1] = static_cast<std::uint8_t>(value);
}

void write_u32(std::uint8_t* out, std::uint32_t value) {
  write_u16(out, static_cast<std::uint16_t>(value >> 16));
  write_u16(out + 2, static_cast<std::uint16_t>(value));
}

void push_u16(Bytes& buffer, std::uint16_t value) {
  buffer.push_back(static_cast<std::uint8_t>(value >> 8));
  buffer.push_back(static_cast<std::uint8_t>(value));
}

// The length sits at bytes 2 and 3 of the header and does not count the header itself.
void set_length_field(Bytes& buffer, std::size_t length) { write_u16(buffer.data() + 2, static_cast<std::uint16_t>(length)); }

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
std::size_t padded(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// The 16-byte XOR mask of an address: the cookie, then the transaction id.
std::array<std::uint8_t, 16> xor_mask(const TransactionId& transaction_id) {
  std::array<std::uint8_t, 16> mask{};
  write_u32(mask.data(), kMagicCookie);
  std::copy(transaction_id.begin(), transaction_id.end(), mask.begin() + 4);
  return mask;
}

}  // namespace

// STUN weaves the two class bits in between the method bits, at positions 4 and 8, so the upper
// method bits move up by one or two places. Method 0x003 with class value 2 gives 0x0103.
std::uint16_t message_type(std::uint16_t method, MessageClass message_class) {
  const auto c = static_cast<std::uint16_t>(message_class);
  return static_cast<std::uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) |
                                    ((c & 1) << 4) | ((c & 2) << 7));
}

const StunAttribute* StunMessage::find(std::uint16_t type) const {
  // With duplicates the first one wins. The pointer refers into this message's own list, so it
  // lasts no longer than that.
  const auto it = std::find_if(attributes_.begin(), attributes_.end(),
                               [type](const StunAttribute& attribute) { return attribute.type == type; });
  return it == attributes_.end() ? nullptr : &*it;
}

std::span<const std::uint8_t> StunMessage::value(const StunAttribute& attribute) const {
  // offset marks the attribute's 4-byte header, not its value.
  return bytes_.subspan(attribute.offset + 4, attribute.length);
}

std::optional<std::span<const std::uint8_t>> StunMessage::value_of(std::uint16_t type) const {
  const auto* attribute = find(type);
  if (!attribute) return std::nullopt;
  return value(*attribute);
}

std::optional<StunMessage> parse_message(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize || bytes[0] > 63 || read_u32(bytes, 4) != kMagicCookie) return std::nullopt;
  const std::size_t length = read_u16(bytes, 2);
  // Attributes are padded to four bytes, so another length cannot be valid. Bytes beyond the
  // stated length are tolerated and cut off just below.
  if (length % 4 != 0 || bytes.size() < kHeaderSize + length) return std::nullopt;

  StunMessage message;
  // A view, not a copy: the caller's buffer must outlive the message and the values taken from it.
  message.bytes_ = bytes.first(kHeaderSize + length);
  const auto total = message.bytes_.size();
  // Both at and total are multiples of four, so a value that fits still fits with its padding.
  // That keeps at from passing total, where the unsigned subtraction would wrap.
  for (std::size_t at = kHeaderSize; total - at >= 4;) {
    const auto type = read_u16(bytes, at);
    const auto value_length = read_u16(bytes, at + 2);
    if (at + 4 + value_length > total) return std::nullopt;
    message.attributes_.push_back({at, value_length, type});
    at += 4 + padded(value_length);
    if (at >= total) break;
  }
  const auto type = read_u16(bytes, 0);
  // Undoes message_type: 0x0103 splits back into method 0x003 and class value 2.
  message.method_ = static_cast<std::uint16_t>((type & 0x000F) | ((type >> 1) & 0x0070) | ((type >> 2) & 0x0F80));
  message.class_ = static_cast<MessageClass>(((type >> 4) & 1) | ((type >> 7) & 2));
  std::copy_n(bytes.begin() + 8, 12, message.transaction_id_.begin());
  return message;
}

std::optional<SocketAddress> decode_xor_address(std::span<const std::uint8_t> value,
                                                const TransactionId* transaction_id) {
  if (value.size() < 4) return std::nullopt;
  const auto family = value[1];
  const std::size_t size = family == 1 ? 4 : family == 2 ? 16 : 0;
  if (size == 0 || value.size() < 4 + size) return std::nullopt;
  // A null transaction id means the plain, unmasked form; a zero mask lets both forms share the
  // loop below.
  const auto mask = transaction_id ? xor_mask(*transaction_id) : std::array<std::uint8_t, 16>{};
  // The port is masked with the cookie's upper half, 0x2112: port 5000 (0x1388) travels as 0x329A.
  const auto port = static_cast<std::uint16_t>(read_u16(value, 2) ^ (transaction_id ? kMagicCookie >> 16 : 0));
  std::array<std::uint8_t, 16> octets{};
  for (std::size_t i = 0; i < size; ++i) octets[i] = value[4 + i] ^ mask[i];
  const auto ip = family == 1 ? IpAddress::v4({octets[0], octets[1], octets[2], octets[3]}) : IpAddress::v6(octets);
  return SocketAddress{ip, port};
}

std::optional<SocketAddress> xor_address_attribute(const StunMessage& message, std::uint16_t type) {
  const auto value = message.value_of(type);
  if (!value) return std::nullopt;
  return decode_xor_address(*value, &message.transaction_id());
}

std::optional<SocketAddress> mapped_address(const StunMessage& message) {
  // The plain attribute is also tried when the XOR one is there but cannot be decoded.
  if (auto address = xor_address_attribute(message, attr::kXorMappedAddress)) return address;
  if (const auto value = message.value_of(attr::kMappedAddress)) return decode_xor_address(*value, nullptr);
  return std::nullopt;
}

std::optional<std::string> string_attribute(const StunMessage& message, std::uint16_t type) {
  const auto value = message.value_of(type);
  if (!value) return std::nullopt;
  return utils::text::to_valid_utf8({reinterpret_cast<const char*>(value->data()), value->size()});
}

std::optional<int> error_code(const StunMessage& message) {
  const auto value = message.value_of(attr::kErrorCode);
  if (!value || value->size() < 4) return std::nullopt;
  // The hundreds digit is in the low three bits of the third byte and the rest in the fourth: 4
  // and 1 make 401.
  return ((*value)[2] & 7) * 100 + (*value)[3];
}

std::optional<std::uint32_t> u32_attribute(const StunMessage& message, std::uint16_t type) {
  const auto value = message.value_of(type);
  if (!value || value->size() < 4) return std::nullopt;
  return read_u32(*value, 0);
}

bool verify_integrity(const StunMessage& message, std::span<const std::uint8_t> key) {
  const auto* attribute = message.find(attr::kMessageIntegrity);
  if (!attribute || attribute->length != 20) return false;
  // The digest covers the message up to the attribute, its length field counting the attribute.
  Bytes covered(message.bytes().begin(), message.bytes().begin() + static_cast<std::ptrdiff_t>(attribute->offset));
  // The received length may also count a fingerprint behind this attribute, so it is rewritten in
  // the copy. The 24 is a 4-byte header plus the 20-byte digest: at offset 60 the length becomes
  // 60 + 24 - 20 = 64.
  set_length_field(covered, attribute->offset + 24 - kHeaderSize);
  const auto expected = crypto::hmac_sha1(key, covered);
  const auto received = message.value(*attribute);
  return std::equal(expected.begin(), expected.end(), received.begin(), received.end());
}

bool has_fingerprint(const StunMessage& message) { return message.find(attr::kFingerprint) != nullptr; }

bool verify_fingerprint(const StunMessage& message) {
  const auto* attribute = message.find(attr::kFingerprint);
  // A missing fingerprint passes; a caller that requires one has to ask has_fingerprint as well.
  if (!attribute) return true;
  // Header and value take 8 bytes, so this insists that the fingerprint ends the message.
  if (attribute->length != 4 || attribute->offset + 8 != message.total_length()) return false;
  // No length rewrite is needed here: as the last attribute, it is already counted in the received
  // length, just as when the CRC was made.
  const auto expected = crypto::crc32(message.bytes().first(attribute->offset)) ^ kFingerprintXor;
  return read_u32(message.value(*attribute), 0) == expected;
}

Bytes start_message(std::uint16_t type, const TransactionId& transaction_id) {
  Bytes buffer;
  buffer.reserve(128);
  // Leaves the length field zero, which is right for a message without attributes.
  buffer.resize(kHeaderSize);
  write_u16(buffer.data(), type);
  write_u32(buffer.data() + 4, kMagicCookie);
  std::copy(transaction_id.begin(), transaction_id.end(), buffer.begin() + 8);
  return buffer;
}

void append_attribute(Bytes& buffer, std::uint16_t type, std::span<const std::uint8_t> value) {
  push_u16(buffer, type);
  // The attribute records its unpadded size, while the message length counts the padding: a 5-byte
  // value is recorded as 5 but adds 4 + 8 = 12 bytes.
  push_u16(buffer, static_cast<std::uint16_t>(value.size()));
  buffer.insert(buffer.end(), value.begin(), value.end());
  // Padding the whole buffer pads the value, because the header and each earlier attribute end on
  // a multiple of four.
  buffer.resize(padded(buffer.size()), 0);
  set_length_field(buffer, buffer.size() - kHeaderSize);
}

void append_u32_attribute(Bytes& buffer, std::uint16_t type, std::uint32_t value) {
  std::uint8_t bytes[4];
  write_u32(bytes, value);
  append_attribute(buffer, type, bytes);
}

void append_string_attribute(Bytes& buffer, std::uint16_t type, std::string_view value) {
  append_attribute(buffer, type, {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
}

void append_xor_address(Bytes& buffer, std::uint16_t type, const SocketAddress& address) {
  TransactionId transaction_id{};
  // The mask depends on the transaction id, which is read back from the header, so the buffer must
  // have come from start_message.
  std::copy_n(buffer.begin() + 8, 12, transaction_id.begin());
  const auto mask = xor_mask(transaction_id);
  const auto octets = address.ip.octets();
  std::array<std::uint8_t, 20> value{};
  value[1] = static_cast<std::uint8_t>(address.ip.family());
  write_u16(value.data() + 2, static_cast<std::uint16_t>(address.port ^ (kMagicCookie >> 16)));
  for (std::size_t i = 0; i < octets.size(); ++i) value[4 + i] = octets[i] ^ mask[i];
  // IPv4 uses 8 of the 20 bytes, IPv6 the full 20.
  append_attribute(buffer, type, std::span(value).first(4 + octets.size()));
}

void append_message_integrity(Bytes& buffer, std::span<const std::uint8_t> key) {
  // The digest covers the header, so the length must already count the 24 bytes about to be added;
  // append_attribute then writes the same length again. Only a fingerprint may follow, since
  // verify_integrity does not cover anything after this attribute.
  set_length_field(buffer, buffer.size() + 24 - kHeaderSize);
  const auto digest = crypto::hmac_sha1(key, buffer);
  append_attribute(buffer, attr::kMessageIntegrity, digest);
}

void append_fingerprint(Bytes& buffer) {
  // As with the integrity attribute, the 8 bytes to come are counted before the CRC is taken.
  // Appending anything afterwards would change the length and make verify_fingerprint fail.
  set_length_field(buffer, buffer.size() + 8 - kHeaderSize);
  std::uint8_t value[4];
  write_u32(value, crypto::crc32(buffer) ^ kFingerprintXor);
  append_attribute(buffer, attr::kFingerprint, value);
}

Bytes channel_data(std::uint16_t channel, std::span<const std::uint8_t> data, bool stream) {
  Bytes frame;
  const auto size = 4 + data.size();
  frame.reserve(stream ? padded(size) : size);
  push_u16(frame, channel);
  push_u16(frame, static_cast<std::uint16_t>(data.size()));
  frame.insert(frame.end(), data.begin(), data.end());
  // On a stream the frame is padded so the next one starts on a 4-byte boundary, but the length
  // field leaves the padding out: 5 data bytes make a 12-byte frame on a stream and a 9-byte one
  // otherwise, both with length 5.
  if (stream) frame.resize(padded(size), 0);
  return frame;
}

std::optional<ChannelData> parse_channel_data(std::span<const std::uint8_t> bytes) {
  // First bytes 0x40 to 0x7F do not overlap with STUN, where parse_message accepts at most 63
  // (0x3F).
  if (bytes.size() < 4 || bytes[0] < 0x40 || bytes[0] > 0x7F) return std::nullopt;
  const std::size_t length = read_u16(bytes, 2);
  // Extra bytes after the data, such as stream padding, are allowed and left out of the result.
  if (bytes.size() < 4 + length) return std::nullopt;
  return ChannelData{read_u16(bytes, 0), bytes.subspan(4, length)};
}

}  // namespace ovindra::rtc::stun::codec
